#include "gui/config/OutputPage.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "gui/config/ConfigMessage.h"
#include "gui/config/EntryFilter.h"
#include "harvester/forms/NotebookPages.h"
#include "harvester/forms/NotebookRules.h"

namespace ql {

OutputPage::OutputPage(QWidget* parent) : NotebookPage(QStringLiteral("Output"), parent) {
    auto* layout = new QVBoxLayout(this);
    auto* box = new QGroupBox(QStringLiteral("Output Files"), this);
    auto* grid = new QGridLayout(box);
    auto* pathLabel = new QLabel(QStringLiteral("&Path to store binaries:"), box);
    path_ = makeEntry("ctl1001", 1024, QStringLiteral("Path to store binaries"));
    path_->setParent(box);
    pathLabel->setBuddy(path_);
    auto* stopLabel = new QLabel(QStringLiteral("&Stop after downloading:"), box);
    maxMegabytes_ = makeEntry("ctl1002", 6, QStringLiteral("Stop after downloading"));
    maxMegabytes_->setParent(box);
    maxMegabytes_->setMaximumWidth(
        maxMegabytes_->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 16);
    EntryFilter::attach(maxMegabytes_, keepDigits);
    stopLabel->setBuddy(maxMegabytes_);
    grid->addWidget(pathLabel, 0, 0, 1, 3);
    grid->addWidget(withBrowse(path_, Browse::folder), 1, 0, 1, 3);
    grid->addWidget(stopLabel, 2, 0);
    grid->addWidget(maxMegabytes_, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Megabytes    (0 = full disk)"), box), 2, 2);
    grid->setColumnStretch(2, 1);
    layout->addWidget(box);
    layout->addStretch();
}

void OutputPage::initialise(const Config& config) {
    const OutputValues v = outputValues(config);
    setFieldText(path_, v.path);
    setFieldText(maxMegabytes_, v.maxMegabytes);
}

bool OutputPage::validate() {
    if (directoryUsable(path_)) return true;
    showConfigMessage(
        this, QStringLiteral("Output path is not a valid directory.\nPath was:  ") + path_->text());
    path_->setFocus();
    return false;
}

void OutputPage::store(Config& config) const {
    storeOutput({fieldText(path_), fieldText(maxMegabytes_)}, config);
}

void OutputPage::setDefaults() {
    const OutputValues v = outputDefaults();
    setFieldText(path_, v.path);
    setFieldText(maxMegabytes_, v.maxMegabytes);
}

}  // namespace ql
