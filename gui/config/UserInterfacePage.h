#pragma once
// Page "User Interface": unattended mode, the display of harvested files and
// the loop settings.

#include "gui/config/NotebookPage.h"

class QCheckBox;
class QRadioButton;

namespace ql {

class UserInterfacePage : public NotebookPage {
    Q_OBJECT

  public:
    explicit UserInterfacePage(QWidget* parent = nullptr);

    void initialise(const Config& config) override;
    void store(Config& config) const override;
    void setDefaults() override;

  private:
    QCheckBox* unattended_ = nullptr;
    QRadioButton* showNew_ = nullptr;
    QRadioButton* showAll_ = nullptr;
    QCheckBox* smallIcons_ = nullptr;
    QLineEdit* loops_ = nullptr;
    QLineEdit* wait_ = nullptr;
};

}  // namespace ql
