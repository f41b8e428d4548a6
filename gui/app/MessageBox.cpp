#include "gui/app/MessageBox.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>

namespace ql {
namespace {

// Room for the frame's icon and its three buttons beside the title text.
constexpr int kFrameButtons = 160;

}  // namespace

MessageBox::MessageBox(Icon icon, const QString& title, const QString& text,
                       StandardButtons buttons, QWidget* parent)
    : QMessageBox(icon, title, text, buttons, parent) {
    // QMessageBox sizes itself by its text alone; a spacer across its grid
    // is the one width it keeps.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->addItem(new QSpacerItem(titleWidth(), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

int MessageBox::titleWidth() const {
    return QFontMetrics(font()).horizontalAdvance(windowTitle()) + kFrameButtons;
}

}  // namespace ql
