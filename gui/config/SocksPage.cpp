/*
 * Shows the text of socksServerText() in a single read-only field; the configuration handed to
 * initialise() is not consulted.
 */
#include "gui/config/SocksPage.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "harvester/forms/NotebookPages.h"

namespace ql {

SocksPage::SocksPage(QWidget* parent) : NotebookPage(QStringLiteral("Socks v5"), parent) {
    auto* layout = new QVBoxLayout(this);
    auto* box = new QGroupBox(QStringLiteral("Socks Server"), this);
    auto* boxLayout = new QVBoxLayout(box);
    auto* label = new QLabel(QStringLiteral("SOCKS_SERVER &Address:"), box);
    address_ = makeEntry("ctl7701", 79, QStringLiteral("SOCKS_SERVER Address"));
    address_->setParent(box);
    // Read-only because the page stores nothing, so an edit here would be lost; the text can still
    // be selected and copied.
    address_->setReadOnly(true);
    label->setBuddy(address_);
    boxLayout->addWidget(label);
    boxLayout->addWidget(address_);
    layout->addWidget(box);
    layout->addStretch();
}

void SocksPage::initialise(const Config&) {
    setFieldText(address_, socksServerText());
}

}  // namespace ql
