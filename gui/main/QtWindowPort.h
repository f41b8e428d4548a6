#pragma once
// The window port of the Qt main window. Harvest threads never touch a
// widget: a posted event travels by value in a queued invocation to the GUI
// thread, where PanelFormatter gives its texts and each text goes into the
// control whose object name is "ctl<id>" of the target window (its title for
// UM_SET_TITLE). Sends, tree edits and settings edits are blocking queued
// invocations; a call already on the GUI thread runs at once.
//
// Threads: any thread may call the WindowPort functions; everything else
// belongs to the GUI thread. The port must outlive every harvest thread that
// may still call it (the program leaks it when threads are left behind).

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>

#include "harvester/port/WindowPort.h"

namespace ql {

class QtWindowPort : public QObject, public WindowPort {
    Q_OBJECT

  public:
    // Lives on the thread that creates it: the GUI thread.
    explicit QtWindowPort(QObject* parent = nullptr);
    ~QtWindowPort() override;

    // The window whose controls and title the texts set.
    void setTarget(QWidget* window);
    QWidget* target() const { return target_; }
    // The main window's handling of messages without text (UM_RUN_DONE ...).
    void setMessageHandler(std::function<void(int message)> handler);
    // Replaces the message box (tests); by default a warning box titled
    // "Quarlen  v1.7" with an OK button.
    void setMessageBox(std::function<void(const QString& text)> box);
    // The icon of showMessage's box: information for the texts that report a
    // switch or give a hint, the warning icon for every other.
    static QMessageBox::Icon iconFor(const QString& text);
    // Replaces the sound (tests); called on the GUI thread with the beep's values.
    void setSound(std::function<void(int hz, int ms)> sound);
    // Called with every text as it is set (GUI thread), for tests and tools.
    void setTextObserver(std::function<void(int message, const QString& text)> observer);

    void postEvent(PanelEvent event) override;
    void post(int message) override;
    void send(int message) override;
    NodePtr editTree(ServerTree& tree, TreeEdit edit) override;
    void editSettings(SettingsOwner& owner, SettingsEdit edit) override;
    // QApplication::beep() on the GUI thread (or the sound set for tests).
    void beep(int hz, int ms) override;
    // On the GUI thread the box is shown at once (and returns when it is
    // closed); from another thread it is posted and the caller goes on.
    void showMessageBox(const std::string& text) override;

    // Shows an event's texts now (GUI thread).
    void showEvent(const PanelEvent& event);
    // The control of dialog 5000 with this id in the target, null when none.
    QWidget* control(int id);

  private:
    bool onGuiThread() const;
    void handle(int message);
    void setText(int message, const std::string& text);

    QPointer<QWidget> target_;
    std::function<void(int)> handler_;
    std::function<void(const QString&)> box_;
    std::function<void(int, int)> sound_;
    std::function<void(int, const QString&)> observer_;
    std::map<int, QPointer<QWidget>> controls_;
};

// The main window's title, also the title of its message boxes.
inline constexpr const char* kProgramTitle = "Quarlen  v1.7";

}  // namespace ql
