/*
 * Shrinks a window to the room its screen leaves and then shifts it inside, by a direct call or
 * through an event filter that repeats this at each show.
 */
#include "gui/app/ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace ql {
namespace {

class ShowWatch : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched == parent())
            fitToScreen(static_cast<QWidget*>(watched));
        return false;
    }
};

}  // namespace

void fitToScreen(QWidget* window) {
    QScreen* screen =
        window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    // The frame is known only once the window manager has framed the window.
    const QSize frame = window->frameGeometry().size() - window->geometry().size();
    const QSize room = area.size() - frame;
    // The minimum size is applied last and so wins over the room: such a window may stay larger
    // than the screen.
    const QSize fitted = window->size().boundedTo(room).expandedTo(window->minimumSize());
    if (fitted != window->size()) window->resize(fitted);
    const QRect outer = window->frameGeometry();
    // On an area 1920 wide from 0, a window 800 wide at x 1500 moves to 1120. The inner max keeps
    // clamp's upper bound from falling below its lower one when the window is wider than the area.
    const int x =
        std::clamp(outer.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width()));
    const int y =
        std::clamp(outer.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height()));
    if (x != outer.x() || y != outer.y()) window->move(x, y);
}

}  // namespace ql

namespace ql {

void keepOnScreen(QWidget* window) {
    // The window is the watch's parent and deletes it.
    window->installEventFilter(new ShowWatch(window));
}

}  // namespace ql
