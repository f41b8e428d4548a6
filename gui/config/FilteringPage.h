#pragma once
// Page "Filtering": the filter file, its lines (read when the file name
// changes, written back when the page is left with filtering on) and the
// two filter switches.

#include "gui/config/NotebookPage.h"
#include "harvester/forms/FilterLines.h"

class QCheckBox;
class QListWidget;
class QPushButton;

namespace ql {

class FilteringPage : public NotebookPage {
    Q_OBJECT

  public:
    explicit FilteringPage(QWidget* parent = nullptr);

    void initialise(const Config& config) override;
    bool validate() override;
    void store(Config& config) const override;
    void setDefaults() override;

    const FilterLines& lines() const { return lines_; }

  private:
    void fileNameChanged();
    void addLine();
    void removeLines();
    void lineSelected();
    void showLines();

    QLineEdit* file_ = nullptr;
    QListWidget* list_ = nullptr;
    QLineEdit* line_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QCheckBox* fastNames_ = nullptr;
    FilterLines lines_;
};

}  // namespace ql
