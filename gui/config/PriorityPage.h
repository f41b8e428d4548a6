#pragma once
// Page "Priority": the priority class and relative priority of the harvest
// threads, and the bandwidth limit.

#include "gui/config/NotebookPage.h"

class QDial;
class QGroupBox;
class QRadioButton;

namespace ql {

class BandwidthSpinBox;

class PriorityPage : public NotebookPage {
    Q_OBJECT

  public:
    explicit PriorityPage(QWidget* parent = nullptr);

    void initialise(const Config& config) override;
    void store(Config& config) const override;
    void setDefaults() override;

  private:
    void showTitle(int slider);

    QRadioButton* normal_ = nullptr;
    QRadioButton* idle_ = nullptr;
    QDial* slider_ = nullptr;
    QGroupBox* sliderBox_ = nullptr;
    BandwidthSpinBox* bandwidth_ = nullptr;
};

}  // namespace ql
