/*
 * Turns a UTF-8 path into a file URL for the desktop service, and bundles that opener with a
 * message function and the spawn log setting into a LaunchEnvironment.
 */
#include "gui/launch/DesktopOpener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <utility>

namespace ql {

bool openWithDesktop(const std::string& path) {
    return QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromUtf8(path.data(), qsizetype(path.size()))));
}

LaunchEnvironment desktopLaunchEnvironment(int logSpawn,
                                           std::function<void(const std::string&)> showMessage) {
    LaunchEnvironment env;
    env.openWithDesktop = openWithDesktop;
    env.showMessage = std::move(showMessage);
    env.logSpawn = logSpawn;
    return env;
}

}  // namespace ql
