#include "gui/config/PriorityPage.h"

#include <QDial>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "gui/config/BandwidthSpinBox.h"
#include "harvester/forms/NotebookPages.h"
#include "harvester/forms/NotebookRules.h"

namespace ql {

PriorityPage::PriorityPage(QWidget* parent) : NotebookPage(QStringLiteral("Priority"), parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Downloading Engine:"), this));

    auto* row = new QHBoxLayout;
    auto* classBox = new QGroupBox(QStringLiteral("Priority Class"), this);
    auto* classLayout = new QVBoxLayout(classBox);
    // Both buttons have classBox as parent and so exclude each other, which lets store read
    // normal_ alone.
    normal_ = new QRadioButton(QStringLiteral("&Normal"), classBox);
    normal_->setObjectName(QStringLiteral("ctl101"));
    idle_ = new QRadioButton(QStringLiteral("&Idle Time"), classBox);
    idle_->setObjectName(QStringLiteral("ctl102"));
    classLayout->addWidget(normal_);
    classLayout->addWidget(idle_);
    classLayout->addStretch();
    row->addWidget(classBox);

    sliderBox_ = new QGroupBox(this);
    sliderBox_->setObjectName(QStringLiteral("ctl104"));
    auto* dialLayout = new QGridLayout(sliderBox_);
    slider_ = new QDial(sliderBox_);
    slider_->setObjectName(QStringLiteral("ctl103"));
    slider_->setAccessibleName(QStringLiteral("Relative Priority"));
    slider_->setRange(0, kPrioritySliderMax);
    slider_->setSingleStep(kPrioritySliderStep);
    // Equal to the single step, so Page Up moves the dial as far as an arrow key does.
    slider_->setPageStep(kPrioritySliderStep);
    slider_->setNotchTarget(kPrioritySliderStep);
    slider_->setNotchesVisible(true);
    // Without wrapping the two ends stay apart: turning on past "high" does not jump to "low".
    slider_->setWrapping(false);
    slider_->setFocusPolicy(Qt::StrongFocus);
    slider_->setMinimumSize(96, 96);
    dialLayout->addWidget(new QLabel(QStringLiteral("normal"), sliderBox_), 0, 1, 1, 3,
                          Qt::AlignHCenter);
    dialLayout->addWidget(new QLabel(QStringLiteral("low"), sliderBox_), 1, 1,
                          Qt::AlignRight | Qt::AlignBottom);
    dialLayout->addWidget(slider_, 1, 2);
    dialLayout->addWidget(new QLabel(QStringLiteral("high"), sliderBox_), 1, 3,
                          Qt::AlignLeft | Qt::AlignBottom);
    // The empty outer columns 0 and 4 share the spare width and keep the dial with its labels in
    // the middle.
    dialLayout->setColumnStretch(0, 1);
    dialLayout->setColumnStretch(4, 1);
    row->addWidget(sliderBox_, 1);
    layout->addLayout(row);

    auto* limit = new QHBoxLayout;
    auto* limitLabel = new QLabel(QStringLiteral("&Limit bandwidth to"), this);
    bandwidth_ = new BandwidthSpinBox(this);
    bandwidth_->setObjectName(QStringLiteral("ctl105"));
    limitLabel->setBuddy(bandwidth_);
    limit->addWidget(limitLabel);
    limit->addWidget(bandwidth_);
    limit->addWidget(new QLabel(QStringLiteral("bytes / second (average)"), this));
    limit->addStretch();
    layout->addLayout(limit);
    layout->addStretch();

    connect(slider_, &QDial::valueChanged, this, &PriorityPage::showTitle);
    // The dial has sent no signal since the connection was made, so the first title is set by
    // hand.
    showTitle(slider_->value());
}

void PriorityPage::showTitle(int slider) {
    sliderBox_->setTitle(QString::fromStdString(relativePriorityTitle(slider)));
}

void PriorityPage::initialise(const Config& config) {
    const PriorityValues v = priorityValues(config);
    (v.normal ? normal_ : idle_)->setChecked(true);
    slider_->setValue(v.slider);
    // setValue sends nothing if the dial already stands at this value; the direct call gives the
    // right title in either case.
    showTitle(slider_->value());
    bandwidth_->setValue(static_cast<int>(v.bandwidth));
}

void PriorityPage::store(Config& config) const {
    PriorityValues v;
    v.normal = normal_->isChecked();
    v.slider = slider_->value();
    v.bandwidth = bandwidth_->value();
    storePriority(v, config);
}

void PriorityPage::setDefaults() {
    const PriorityValues v = priorityDefaults();
    normal_->setChecked(v.normal);
    slider_->setValue(v.slider);
    showTitle(slider_->value());
    bandwidth_->setValue(static_cast<int>(v.bandwidth));
}

}  // namespace ql
