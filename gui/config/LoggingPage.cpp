#include "gui/config/LoggingPage.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "gui/config/ConfigMessage.h"
#include "harvester/forms/NotebookPages.h"

namespace ql {

LoggingPage::LoggingPage(QWidget* parent) : NotebookPage(QStringLiteral("Logging"), parent) {
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("&Path to store logfile:"), this);
    path_ = makeEntry("ctl1001", 1024, QStringLiteral("Path to store logfile"));
    label->setBuddy(path_);
    enabled_ = new QCheckBox(QStringLiteral("&Enable Logging"), this);
    enabled_->setObjectName(QStringLiteral("ctl1002"));
    spawns_ = new QCheckBox(QStringLiteral("&Log File-Open Spawns"), this);
    spawns_->setObjectName(QStringLiteral("ctl1003"));
    layout->addWidget(label);
    layout->addWidget(withBrowse(path_, Browse::fileToWrite));
    layout->addWidget(enabled_);
    layout->addWidget(spawns_);
    layout->addStretch();
}

void LoggingPage::initialise(const Config& config) {
    const LoggingValues v = loggingValues(config);
    setFieldText(path_, v.path);
    enabled_->setChecked(v.enabled);
    spawns_->setChecked(v.spawns);
    // Taken from the Config and not from the check box, so later clicks do not alter what validate
    // passes on.
    configLoggingEnabled_ = config.LoggingEnabled;
}

// Works on the widgets' present values, ahead of store; when applyLogging returns false the user
// gets the message and the page stays on top.
bool LoggingPage::validate() {
    if (applyLogging({fieldText(path_), enabled_->isChecked(), spawns_->isChecked()},
                     configLoggingEnabled_)) {
        return true;
    }
    showConfigMessage(this, QStringLiteral("Can not append to requested log file "));
    return false;
}

void LoggingPage::store(Config& config) const {
    storeLogging({fieldText(path_), enabled_->isChecked(), spawns_->isChecked()}, config);
}

void LoggingPage::setDefaults() {
    const LoggingValues v = loggingDefaults();
    setFieldText(path_, v.path);
    enabled_->setChecked(v.enabled);
    spawns_->setChecked(v.spawns);
}

}  // namespace ql
