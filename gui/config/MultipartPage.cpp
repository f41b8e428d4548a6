#include "gui/config/MultipartPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "gui/config/ConfigMessage.h"
#include "gui/config/EntryFilter.h"
#include "harvester/forms/NotebookPages.h"
#include "harvester/forms/NotebookRules.h"

namespace ql {

MultipartPage::MultipartPage(QWidget* parent) : NotebookPage(QStringLiteral("Multipart"), parent) {
    auto* grid = new QGridLayout(this);
    auto* pathLabel = new QLabel(QStringLiteral("&Path to store part-articles:"), this);
    path_ = makeEntry("ctl1001", 1024, QStringLiteral("Path to store part-articles"));
    pathLabel->setBuddy(path_);
    grid->addWidget(pathLabel, 0, 0, 1, 3);
    grid->addWidget(withBrowse(path_, Browse::folder), 1, 0, 1, 3);

    struct Row {
        const char* text;
        QLineEdit** field;
        const char* name;
        int max;
    };
    const Row rows[] = {
        {"How many da&ys to keep unused parts:", &maxAge_, "ctl1002", 4},
        {"Ignore articles that have more p&arts than:", &maxParts_, "ctl1003", 4},
        {"Ignore parts that have more &lines than:", &maxLines_, "ctl1008", 6},
    };
    int r = 2;
    for (const Row& row : rows) {
        auto* label = new QLabel(QString::fromLatin1(row.text), this);
        QString accessible = label->text();
        accessible.remove(QLatin1Char('&'));
        *row.field = makeEntry(row.name, row.max, accessible);
        (*row.field)
            ->setMaximumWidth(
                (*row.field)->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 16);
        EntryFilter::attach(*row.field, keepDigits);
        label->setBuddy(*row.field);
        grid->addWidget(label, r, 0);
        grid->addWidget(*row.field, r, 1);
        ++r;
    }

    auto* full = new QGroupBox(QStringLiteral("When parts disk is full:"), this);
    auto* fullLayout = new QVBoxLayout(full);
    stopAll_ = new QRadioButton(QStringLiteral("&Stop all downloading"), full);
    stopAll_->setObjectName(QStringLiteral("ctl1005"));
    disable_ = new QRadioButton(QStringLiteral("D&isable multipart processing"), full);
    disable_->setObjectName(QStringLiteral("ctl1006"));
    removeOldest_ = new QRadioButton(QStringLiteral("&Remove oldest 25% of parts"), full);
    removeOldest_->setObjectName(QStringLiteral("ctl1007"));
    for (QRadioButton* button : {stopAll_, disable_, removeOldest_}) fullLayout->addWidget(button);
    grid->addWidget(full, r++, 0, 1, 3);

    enabled_ = new QCheckBox(QStringLiteral("&Enable Multipart Processing"), this);
    enabled_->setObjectName(QStringLiteral("ctl1004"));
    grid->addWidget(enabled_, r++, 0, 1, 3);
    grid->setRowStretch(r, 1);
    grid->setColumnStretch(2, 1);
}

// Any disk-full value besides StopAll and DisableMultipart, None included, selects "Remove
// oldest", so one button is checked after loading.
void MultipartPage::initialise(const Config& config) {
    const MultipartValues v = multipartValues(config);
    setFieldText(path_, v.path);
    setFieldText(maxAge_, v.maxAge);
    setFieldText(maxParts_, v.maxParts);
    setFieldText(maxLines_, v.maxLines);
    enabled_->setChecked(v.enabled);
    (v.full == PartsDiskFull::StopAll            ? stopAll_
     : v.full == PartsDiskFull::DisableMultipart ? disable_
                                                 : removeOldest_)
        ->setChecked(true);
}

bool MultipartPage::validate() {
    if (!enabled_->isChecked()) return true;
    if (directoryUsable(path_)) return true;
    showConfigMessage(this, QStringLiteral("Part path is not a valid directory"));
    path_->setFocus();
    return false;
}

void MultipartPage::store(Config& config) const {
    MultipartValues v;
    v.path = fieldText(path_);
    v.maxAge = fieldText(maxAge_);
    v.maxParts = fieldText(maxParts_);
    v.maxLines = fieldText(maxLines_);
    v.enabled = enabled_->isChecked();
    // None results only when no button is checked, as on a page that neither initialise nor
    // setDefaults has filled.
    v.full = stopAll_->isChecked()        ? PartsDiskFull::StopAll
             : disable_->isChecked()      ? PartsDiskFull::DisableMultipart
             : removeOldest_->isChecked() ? PartsDiskFull::RemoveOldest
                                          : PartsDiskFull::None;
    storeMultipart(v, config);
}

void MultipartPage::setDefaults() {
    // The line limit goes in as an argument and its field is not set below, so the user's entry
    // there outlives "~Default".
    const MultipartValues v = multipartDefaults(fieldText(maxLines_));
    setFieldText(path_, v.path);
    setFieldText(maxAge_, v.maxAge);
    setFieldText(maxParts_, v.maxParts);
    enabled_->setChecked(v.enabled);
    removeOldest_->setChecked(true);
}

}  // namespace ql
