#pragma once
// The harvester in the desktop's tray: an icon that shows whether a run is
// going, its tooltip the run's progress, its menu Go/Stop, Show and Quit,
// and a desktop notification when a run ends. Where the desktop has no tray
// the icon stays hidden; the menu and the texts exist all the same, and the
// notification goes to the desktop's notification service directly.
//
// Threads: the GUI thread only.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace ql {

class TrayIcon : public QObject {
    Q_OBJECT

  public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // What the menu's items do.
    std::function<void()> goOrStop;
    std::function<void()> showWindow;
    std::function<void()> quit;

    // Idle or running: the icon, the Go/Stop item's text and the tooltip.
    void setRunning(bool running);
    bool running() const { return running_; }
    void setProgress(const QString& text);
    QString toolTip() const;
    QMenu* menu() const { return menu_.get(); }
    QAction* goAction() const { return go_; }
    bool shown() const;

    // The end of a run on the desktop; replaceable for tests.
    std::function<void(const QString& title, const QString& text)> notify;
    // The text of the notification at a run's end.
    // unusable: servers the run could not reach or log in to.
    static QString endText(int files, bool stopped, int unusable = 0);

  private:
    void sendNotification(const QString& title, const QString& text);

    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_ = nullptr;
    QAction* go_ = nullptr;
    bool running_ = false;
    QString progress_;
};

}  // namespace ql
