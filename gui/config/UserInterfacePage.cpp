/*
 * Lays out the unattended, display and loop settings and moves them between the widgets and a
 * UserInterfaceValues. initialise() fills the widgets from a Config and setDefaults() from the
 * built-in values, both in the same way. Until store() is called the widgets alone hold the user's
 * choices.
 */
#include "gui/config/UserInterfacePage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "gui/config/EntryFilter.h"
#include "harvester/forms/NotebookPages.h"
#include "harvester/forms/NotebookRules.h"

namespace ql {

UserInterfacePage::UserInterfacePage(QWidget* parent)
    : NotebookPage(QStringLiteral("User Interface"), parent) {
    auto* layout = new QVBoxLayout(this);
    unattended_ = new QCheckBox(QStringLiteral("Run in &Unattended Mode"), this);
    unattended_->setObjectName(QStringLiteral("ctl5001"));
    layout->addWidget(unattended_);

    auto* display = new QGroupBox(QStringLiteral("Display of Harvested Files:"), this);
    auto* displayLayout = new QVBoxLayout(display);
    // Both radio buttons have the same parent, which makes Qt treat them as exclusive: checking
    // one clears the other.
    showNew_ = new QRadioButton(QStringLiteral("Show &New Files"), display);
    showNew_->setObjectName(QStringLiteral("ctl5006"));
    showAll_ = new QRadioButton(QStringLiteral("Show &All Files"), display);
    showAll_->setObjectName(QStringLiteral("ctl5004"));
    smallIcons_ = new QCheckBox(QStringLiteral("Use &Small Icons"), display);
    smallIcons_->setObjectName(QStringLiteral("ctl5005"));
    displayLayout->addWidget(showNew_);
    displayLayout->addWidget(showAll_);
    displayLayout->addWidget(smallIcons_);
    layout->addWidget(display);

    auto* restart = new QGroupBox(QStringLiteral("Restarting:"), this);
    auto* grid = new QGridLayout(restart);
    auto* loopLabel = new QLabel(QStringLiteral("&Loop"), restart);
    loops_ = makeEntry("ctl5002", 4, QStringLiteral("Loop"));
    auto* waitLabel = new QLabel(QStringLiteral("&Wait"), restart);
    wait_ = makeEntry("ctl5003", 4, QStringLiteral("Wait"));
    for (QLineEdit* field : {loops_, wait_}) {
        // makeEntry() is given no parent, so the group box takes ownership here.
        field->setParent(restart);
        // The width follows the field's own font: room for six zeros plus 16 pixels for the frame
        // and margins.
        field->setMaximumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("000000")) +
                               16);
        EntryFilter::attach(field, keepDigits);
    }
    // The buddy link makes the label's mnemonic, such as Alt+L for "Loop", move the focus to the
    // field.
    loopLabel->setBuddy(loops_);
    waitLabel->setBuddy(wait_);
    grid->addWidget(loopLabel, 0, 0);
    grid->addWidget(loops_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("times before finishing"), restart), 0, 2);
    grid->addWidget(waitLabel, 1, 0);
    grid->addWidget(wait_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("seconds between each loop"), restart), 1, 2);
    // Column 3 is empty and takes the spare width, which keeps labels, fields and units together
    // at the left.
    grid->setColumnStretch(3, 1);
    layout->addWidget(restart);
    layout->addStretch();
}

void UserInterfacePage::initialise(const Config& config) {
    const UserInterfaceValues v = userInterfaceValues(config);
    unattended_->setChecked(v.unattended);
    (v.showAll ? showAll_ : showNew_)->setChecked(true);
    smallIcons_->setChecked(v.smallIcons);
    setFieldText(loops_, v.loops);
    setFieldText(wait_, v.wait);
}

// The values are given by position, so their order must match the struct: swapping two of the
// three flags would still compile. Only showAll_ is read, as showNew_ is its opposite.
void UserInterfacePage::store(Config& config) const {
    storeUserInterface({unattended_->isChecked(), showAll_->isChecked(), smallIcons_->isChecked(),
                        fieldText(loops_), fieldText(wait_)},
                       config);
}

// Changes the widgets only; a Config sees the defaults when store() is next called.
void UserInterfacePage::setDefaults() {
    const UserInterfaceValues v = userInterfaceDefaults();
    unattended_->setChecked(v.unattended);
    (v.showAll ? showAll_ : showNew_)->setChecked(true);
    smallIcons_->setChecked(v.smallIcons);
    setFieldText(loops_, v.loops);
    setFieldText(wait_, v.wait);
}

}  // namespace ql
