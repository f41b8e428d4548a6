/*
 * Moves calls that may arrive on another thread onto the thread this object belongs to. An entry
 * point either runs at once, when it is already there, or wraps its work in a queued or blocking
 * invocation on this object. Events end in showEvent, which formats them and hands each text to
 * setText; plain messages end in the installed handler. The target, the callbacks and the control
 * cache have no lock, so they are to be set and read on the GUI thread.
 */
#include "gui/main/QtWindowPort.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "gui/app/MessageBox.h"
#include "gui/main/MainWindow.h"
#include "harvester/port/PanelFormatter.h"
#include "harvester/port/WindowMessages.h"

namespace ql {

QtWindowPort::QtWindowPort(QObject* parent) : QObject(parent) {
    // The lambda reads target_ when a box is shown, not here, so a window set later with setTarget
    // still becomes the box's parent.
    box_ = [this](const QString& text) {
        MessageBox box(iconFor(text), QString::fromUtf8(kProgramTitle), text, QMessageBox::Ok,
                       target_);
        box.exec();
    };
}

QMessageBox::Icon QtWindowPort::iconFor(const QString& text) {
    static const char* const informations[] = {
        "Transmission log enabled", "Transmission log disabled", MainWindow::kNoServerYet};
    for (const char* info : informations) {
        // The whole text must match; one differing character gives the warning icon.
        if (text == QString::fromUtf8(info)) return QMessageBox::Information;
    }
    return QMessageBox::Warning;
}

QtWindowPort::~QtWindowPort() = default;

void QtWindowPort::setTarget(QWidget* window) {
    target_ = window;
    // The cache is keyed by id alone, so entries kept from the former window would send texts to
    // its widgets.
    controls_.clear();
}

void QtWindowPort::setMessageHandler(std::function<void(int message)> handler) {
    handler_ = std::move(handler);
}

void QtWindowPort::setMessageBox(std::function<void(const QString& text)> box) {
    box_ = std::move(box);
}

void QtWindowPort::setTextObserver(std::function<void(int message, const QString& text)> observer) {
    observer_ = std::move(observer);
}

bool QtWindowPort::onGuiThread() const {
    return QThread::currentThread() == thread();
}

void QtWindowPort::postEvent(PanelEvent event) {
    // Queued even when called on the GUI thread, so the texts appear only once control is back in
    // the event loop. The event is moved into the lambda because the caller does not wait.
    QMetaObject::invokeMethod(
        this, [this, event = std::move(event)] { showEvent(event); }, Qt::QueuedConnection);
}

void QtWindowPort::post(int message) {
    QMetaObject::invokeMethod(
        this, [this, message] { handle(message); }, Qt::QueuedConnection);
}

void QtWindowPort::send(int message) {
    // A blocking queued invocation to the caller's own thread would wait for itself forever, hence
    // the direct call.
    if (onGuiThread()) {
        handle(message);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, message] { handle(message); }, Qt::BlockingQueuedConnection);
}

NodePtr QtWindowPort::editTree(ServerTree& tree, TreeEdit edit) {
    if (onGuiThread()) return applyTreeEdit(tree, edit);
    NodePtr made;
    // Capturing by reference works because the caller sleeps until the lambda has run; made is
    // filled in before the caller wakes.
    QMetaObject::invokeMethod(
        this, [&] { made = applyTreeEdit(tree, edit); }, Qt::BlockingQueuedConnection);
    return made;
}

void QtWindowPort::editSettings(SettingsOwner& owner, SettingsEdit edit) {
    if (onGuiThread()) {
        owner.editSettings(edit);
        return;
    }
    QMetaObject::invokeMethod(
        this, [&owner, edit] { owner.editSettings(edit); }, Qt::BlockingQueuedConnection);
}

void QtWindowPort::beep(int hz, int ms) {
    auto sound = [this, hz, ms] {
        if (sound_) {
            sound_(hz, ms);
        } else {
            QApplication::beep();
        }
    };
    if (onGuiThread()) {
        sound();
        return;
    }
    // Does not wait for the sound. sound_ is looked up inside the lambda, so it is read on the GUI
    // thread in both cases.
    QMetaObject::invokeMethod(this, sound, Qt::QueuedConnection);
}

void QtWindowPort::setSound(std::function<void(int hz, int ms)> sound) {
    sound_ = std::move(sound);
}

void QtWindowPort::showMessageBox(const std::string& text) {
    QString shown = QString::fromStdString(text);
    if (onGuiThread()) {
        if (box_) box_(shown);
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, shown] {
            if (box_) box_(shown);
        },
        Qt::QueuedConnection);
}

void QtWindowPort::handle(int message) {
    if (handler_) handler_(message);
}

void QtWindowPort::showEvent(const PanelEvent& event) {
    for (const PanelText& text : panelTexts(event)) setText(text.message, text.text);
}

QWidget* QtWindowPort::control(int id) {
    if (target_ == nullptr) return nullptr;
    auto found = controls_.find(id);
    // The QPointer turns null when its widget is destroyed, and a failed search is stored as null
    // too. Both are searched for again next time, so a control created later is still found.
    if (found != controls_.end() && found->second != nullptr) return found->second;
    QWidget* widget = target_->findChild<QWidget*>(QStringLiteral("ctl%1").arg(id));
    controls_[id] = widget;
    return widget;
}

void QtWindowPort::setText(int message, const std::string& text) {
    const int id = controlForMessage(message);
    // A negative id means the message has no control; 0 stands for the window title.
    if (id < 0 || target_ == nullptr) return;
    const QString shown = QString::fromStdString(text);
    if (id == 0) {
        target_->setWindowTitle(shown);
    } else {
        QWidget* widget = control(id);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            label->setText(shown);
        } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
            box->setTitle(shown);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            button->setText(shown);
        }
    }
    // Reached even when no matching widget was found, but not when the message has no control or
    // there is no target.
    if (observer_) observer_(message, shown);
}

}  // namespace ql
