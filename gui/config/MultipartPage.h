#pragma once
// Page "Multipart": the parts directory (tested when the page is left with
// multipart processing on), the limits and what to do when its disk is full.

#include "gui/config/NotebookPage.h"

class QCheckBox;
class QRadioButton;

namespace ql {

class MultipartPage : public NotebookPage {
    Q_OBJECT

  public:
    explicit MultipartPage(QWidget* parent = nullptr);

    void initialise(const Config& config) override;
    bool validate() override;
    void store(Config& config) const override;
    void setDefaults() override;

  private:
    QLineEdit* path_ = nullptr;
    QLineEdit* maxAge_ = nullptr;
    QLineEdit* maxParts_ = nullptr;
    QLineEdit* maxLines_ = nullptr;
    QRadioButton* stopAll_ = nullptr;
    QRadioButton* disable_ = nullptr;
    QRadioButton* removeOldest_ = nullptr;
    QCheckBox* enabled_ = nullptr;
};

}  // namespace ql
