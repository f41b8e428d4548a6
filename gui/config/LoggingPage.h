#pragma once
// Page "Logging": the activity log's file and switches. Leaving the page
// switches the log at once (after testing that the file takes new lines).

#include "gui/config/NotebookPage.h"

class QCheckBox;

namespace ql {

class LoggingPage : public NotebookPage {
    Q_OBJECT

  public:
    explicit LoggingPage(QWidget* parent = nullptr);

    void initialise(const Config& config) override;
    bool validate() override;
    void store(Config& config) const override;
    void setDefaults() override;

  private:
    QLineEdit* path_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QCheckBox* spawns_ = nullptr;
    int configLoggingEnabled_ = 1;
};

}  // namespace ql
