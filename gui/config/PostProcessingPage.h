#pragma once
// Page "Post Processing": the command run for each harvested file.

#include "gui/config/NotebookPage.h"

class QCheckBox;

namespace ql {

class PostProcessingPage : public NotebookPage {
    Q_OBJECT

  public:
    explicit PostProcessingPage(QWidget* parent = nullptr);

    void initialise(const Config& config) override;
    void store(Config& config) const override;
    void setDefaults() override;

  private:
    QLineEdit* command_ = nullptr;
    QCheckBox* enabled_ = nullptr;
};

}  // namespace ql
