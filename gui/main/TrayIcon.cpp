/*
 * Turns a run's state into what the desktop shows: the icon, the Go/Stop item and the tooltip.
 * setRunning and setProgress store that state, and toolTip builds its text afresh from both.
 * Clicks travel the other way, through hooks the owner sets. The end notification leaves through
 * notify, which calls sendNotification unless replaced.
 */
#include "gui/main/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include "gui/main/StatusPanel.h"

namespace ql {
namespace {

constexpr int kNotificationMs = 8000;

// The program's logo, with a green dot while a run is going.
QIcon stateIcon(bool running) {
    QPixmap logo = StatusPanel::builtInLogo(QSize(64, 64), 1.0);
    if (running) {
        QPainter painter(&logo);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 3));
        painter.setBrush(QColor(0x2e, 0xa0, 0x43));
        // At a pixel ratio of 1.0 these are plain pixels: the dot ends at 34 + 28 = 62, and half
        // the 3-pixel outline takes it to 63.5, inside the 64-pixel logo.
        painter.drawEllipse(QRect(34, 34, 28, 28));
    }
    return QIcon(logo);
}

}  // namespace

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), menu_(std::make_unique<QMenu>()) {
    // The hook is tested at the click, not here, so it may be set after construction or stay
    // empty.
    go_ = menu_->addAction(QStringLiteral("Go"), this, [this] {
        if (goOrStop) goOrStop();
    });
    menu_->addAction(QStringLiteral("Show"), this, [this] {
        if (showWindow) showWindow();
    });
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Quit"), this, [this] {
        if (quit) quit();
    });
    notify = [this](const QString& title, const QString& text) { sendNotification(title, text); };
    icon_ = new QSystemTrayIcon(stateIcon(false), this);
    // The icon does not take ownership of the menu; menu_ keeps it.
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger && showWindow) showWindow();
    });
    icon_->setToolTip(toolTip());
    if (QSystemTrayIcon::isSystemTrayAvailable()) icon_->show();
}

// Defined here because unique_ptr must see the complete QMenu to delete it.
TrayIcon::~TrayIcon() = default;

void TrayIcon::setRunning(bool running) {
    if (running != running_) {
        running_ = running;
        icon_->setIcon(stateIcon(running));
        go_->setText(running ? QStringLiteral("Stop") : QStringLiteral("Go"));
    }
    // Otherwise the next run would start with the last one's progress in its tooltip.
    if (!running) progress_.clear();
    icon_->setToolTip(toolTip());
}

void TrayIcon::setProgress(const QString& text) {
    progress_ = text;
    icon_->setToolTip(toolTip());
}

QString TrayIcon::toolTip() const {
    if (!running_) return QStringLiteral("Quarlen: idle");
    if (progress_.isEmpty()) return QStringLiteral("Quarlen: harvesting");
    return QStringLiteral("Quarlen: harvesting, %1").arg(progress_);
}

bool TrayIcon::shown() const {
    return icon_->isVisible();
}

// For example, endText(1, true, 2) gives "The harvest was stopped: 1 file harvested. 2 servers
// could not be used (see the log)."
QString TrayIcon::endText(int files, bool stopped, int unusable) {
    const QString harvested = files == 1 ? QStringLiteral("1 file harvested")
                                         : QStringLiteral("%1 files harvested").arg(files);
    QString text = stopped ? QStringLiteral("The harvest was stopped: %1.").arg(harvested)
                           : QStringLiteral("The harvest has ended: %1.").arg(harvested);
    if (unusable == 1) text += QStringLiteral(" 1 server could not be used (see the log).");
    if (unusable > 1)
        text += QStringLiteral(" %1 servers could not be used (see the log).").arg(unusable);
    return text;
}

// Through the tray where there is one, otherwise straight to the desktop's
// notification service (none: nothing is shown).
void TrayIcon::sendNotification(const QString& title, const QString& text) {
    if (icon_->isVisible()) {
        icon_->showMessage(title, text, QSystemTrayIcon::Information, kNotificationMs);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The 0u must go out as an unsigned integer; zero asks for a new notification instead of
    // replacing one.
    call << QStringLiteral("Quarlen") << 0u << QStringLiteral("quarlen") << title << text
         << QStringList() << QVariantMap() << kNotificationMs;
    // Does not wait for the reply, so a slow service cannot hold up the GUI thread.
    QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
}

}  // namespace ql
