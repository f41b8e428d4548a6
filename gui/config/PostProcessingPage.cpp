#include "gui/config/PostProcessingPage.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "harvester/forms/NotebookPages.h"

namespace ql {

PostProcessingPage::PostProcessingPage(QWidget* parent)
    : NotebookPage(QStringLiteral("Post Processing"), parent) {
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Post Processing C&ommand:"), this);
    command_ = makeEntry("ctl1001", 1024, QStringLiteral("Post Processing Command"));
    label->setBuddy(command_);
    enabled_ = new QCheckBox(QStringLiteral("&Enable Post Download Processing"), this);
    enabled_->setObjectName(QStringLiteral("ctl1002"));
    layout->addWidget(label);
    layout->addWidget(command_);
    layout->addWidget(enabled_);
    layout->addStretch();
}

void PostProcessingPage::initialise(const Config& config) {
    const PostProcessingValues v = postProcessingValues(config);
    setFieldText(command_, v.command);
    enabled_->setChecked(v.enabled);
}

void PostProcessingPage::store(Config& config) const {
    storePostProcessing({fieldText(command_), enabled_->isChecked()}, config);
}

void PostProcessingPage::setDefaults() {
    // The command now in the field is an argument, so the defaults can depend on what the user has
    // typed; both results then replace what the widgets show.
    const PostProcessingValues v = postProcessingDefaults(fieldText(command_));
    setFieldText(command_, v.command);
    enabled_->setChecked(v.enabled);
}

}  // namespace ql
