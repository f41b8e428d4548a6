#include "gui/config/FilteringPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "harvester/forms/NotebookPages.h"
#include "harvester/forms/NotebookRules.h"

namespace ql {

FilteringPage::FilteringPage(QWidget* parent) : NotebookPage(QStringLiteral("Filtering"), parent) {
    auto* grid = new QGridLayout(this);
    auto* fileLabel = new QLabel(QStringLiteral("Filter &File:"), this);
    file_ = makeEntry("ctl4465", 255, QStringLiteral("Filter File"));
    fileLabel->setBuddy(file_);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(fileLabel);
    fileRow->addWidget(withBrowse(file_, Browse::fileToWrite), 1);
    grid->addLayout(fileRow, 0, 0, 1, 3);

    auto* listLabel = new QLabel(QStringLiteral("Filter&s:"), this);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("ctl4469"));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setAccessibleName(QStringLiteral("Filters"));
    listLabel->setBuddy(list_);
    grid->addWidget(listLabel, 1, 0, 1, 3);
    grid->addWidget(list_, 2, 0, 1, 3);

    line_ = makeEntry("ctl4466", 1024, QStringLiteral("Filter line"));
    add_ = new QPushButton(QStringLiteral("&Add"), this);
    add_->setObjectName(QStringLiteral("ctl4467"));
    remove_ = new QPushButton(QStringLiteral("&Remove"), this);
    remove_->setObjectName(QStringLiteral("ctl4468"));
    for (QPushButton* button : {add_, remove_}) button->setAutoDefault(false);
    grid->addWidget(line_, 3, 0);
    grid->addWidget(add_, 3, 1);
    grid->addWidget(remove_, 3, 2);

    enabled_ = new QCheckBox(QStringLiteral("&Enable Filtering"), this);
    enabled_->setObjectName(QStringLiteral("ctl4470"));
    fastNames_ = new QCheckBox(QStringLiteral("Fast Filename Fil&ter"), this);
    fastNames_->setObjectName(QStringLiteral("ctl4471"));
    grid->addWidget(enabled_, 4, 0, 1, 3);
    grid->addWidget(fastNames_, 5, 0, 1, 3);
    grid->setColumnStretch(0, 1);

    connect(file_, &QLineEdit::textChanged, this, &FilteringPage::fileNameChanged);
    connect(add_, &QPushButton::clicked, this, &FilteringPage::addLine);
    connect(line_, &QLineEdit::returnPressed, this, &FilteringPage::addLine);
    connect(remove_, &QPushButton::clicked, this, &FilteringPage::removeLines);
    connect(list_, &QListWidget::itemSelectionChanged, this, &FilteringPage::lineSelected);
}

void FilteringPage::initialise(const Config& config) {
    const FilteringValues v = filteringValues(config);
    setFieldText(file_, v.file);
    enabled_->setChecked(v.enabled);
    fastNames_->setChecked(v.fastNames);
}

// Runs on every change of the text, so also for half-typed names and for the name initialise sets;
// when load returns false the list keeps the lines it shows.
void FilteringPage::fileNameChanged() {
    if (lines_.load(fieldText(file_))) showLines();
}

void FilteringPage::showLines() {
    list_->clear();
    for (const std::string& line : lines_.lines()) list_->addItem(QString::fromStdString(line));
}

void FilteringPage::addLine() {
    // A negative row means that the line was not taken. The text is read back from lines_ so that
    // the list shows what lines_ holds.
    const int row = lines_.insert(fieldText(line_));
    if (row < 0) return;
    list_->insertItem(row, QString::fromStdString(lines_.lines()[static_cast<size_t>(row)]));
}

void FilteringPage::removeLines() {
    // The rows are collected before anything changes, because showLines deletes the items that
    // selectedItems points to.
    std::vector<int> rows;
    for (const QListWidgetItem* item : list_->selectedItems()) rows.push_back(list_->row(item));
    lines_.remove(rows);
    showLines();
}

void FilteringPage::lineSelected() {
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    // With several lines selected one of them goes to the entry field; an empty selection leaves
    // what was typed there.
    if (selected.isEmpty()) return;
    line_->setText(selected.front()->text().left(1023));
}

// Never refuses to let the page go. With filtering off or a blank name nothing is written, and
// edits to the lines then stay in lines_.
bool FilteringPage::validate() {
    const std::string name = trimmedText(fieldText(file_));
    if (enabled_->isChecked() && !name.empty()) lines_.write(name);
    return true;
}

void FilteringPage::store(Config& config) const {
    storeFiltering({fieldText(file_), enabled_->isChecked(), fastNames_->isChecked()}, config);
}

void FilteringPage::setDefaults() {
    const FilteringValues v = filteringDefaults();
    setFieldText(file_, v.file);  // may load that file: the default lines come after it
    lines_.setDefaults();
    showLines();
    enabled_->setChecked(v.enabled);
    fastNames_->setChecked(v.fastNames);
}

}  // namespace ql
