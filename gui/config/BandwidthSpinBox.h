#pragma once
// The spin button "Limit bandwidth to": 0 to 2000000000 bytes a second, at most ten characters,
// and arrows that step by a quarter of the value (0, 512, 640, 800, ...).

#include <QSpinBox>

namespace ql {

class BandwidthSpinBox : public QSpinBox {
    Q_OBJECT

  public:
    explicit BandwidthSpinBox(QWidget* parent = nullptr);

    void stepBy(int steps) override;

  protected:
    StepEnabled stepEnabled() const override;
};

}  // namespace ql
