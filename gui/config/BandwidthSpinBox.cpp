/*
 * A spin box whose arrows follow the bandwidth rules of NotebookRules instead of a fixed
 * increment, within the limits set in the constructor.
 */
#include "gui/config/BandwidthSpinBox.h"

#include <QLineEdit>

#include "harvester/forms/NotebookRules.h"

namespace ql {

BandwidthSpinBox::BandwidthSpinBox(QWidget* parent) : QSpinBox(parent) {
    setRange(static_cast<int>(kBandwidthMin), static_cast<int>(kBandwidthMax));
    lineEdit()->setMaxLength(kBandwidthDigits);
}

void BandwidthSpinBox::stepBy(int steps) {
    long value = this->value();
    // Each step starts from the value the last one reached: three steps up from 0 pass 512 and 640
    // and end at 800.
    for (; steps > 0; --steps) value = bandwidthStepUp(value);
    for (; steps < 0; ++steps) value = bandwidthStepDown(value);
    setValue(static_cast<int>(value));
    selectAll();
}

QAbstractSpinBox::StepEnabled BandwidthSpinBox::stepEnabled() const {
    StepEnabled enabled = StepNone;
    if (value() < maximum()) enabled |= StepUpEnabled;
    if (value() > minimum()) enabled |= StepDownEnabled;
    return enabled;
}

}  // namespace ql
