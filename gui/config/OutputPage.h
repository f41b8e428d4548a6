#pragma once
// Page "Output" ("Output Files"): the directory of harvested files, tested
// whenever the page is left, and the download limit.

#include "gui/config/NotebookPage.h"

namespace ql {

class OutputPage : public NotebookPage {
    Q_OBJECT

  public:
    explicit OutputPage(QWidget* parent = nullptr);

    void initialise(const Config& config) override;
    bool validate() override;
    void store(Config& config) const override;
    void setDefaults() override;

  private:
    QLineEdit* path_ = nullptr;
    QLineEdit* maxMegabytes_ = nullptr;
};

}  // namespace ql
