/*
 * Names the folders for a start from the desktop's menu and makes the work folder the process's
 * current directory, so relative paths opened after enter() resolve there.
 */
#include "gui/app/DesktopStart.h"

#include <QDir>
#include <QStandardPaths>

namespace ql {

bool DesktopStart::requested() {
    return qEnvironmentVariable(kVariable) == QStringLiteral("1");
}

QString DesktopStart::workFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/quarlen");
}

QString DesktopStart::outputFolder() {
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Qt gives an empty path when it cannot determine the location.
    if (downloads.isEmpty()) downloads = QDir::homePath() + QStringLiteral("/Downloads");
    return downloads + QStringLiteral("/Quarlen/");
}

bool DesktopStart::enter(QString* error) {
    const QString folder = workFolder();
    // mkpath also makes missing parents and succeeds when the folder already exists, so later
    // starts pass here.
    if (!QDir().mkpath(folder)) {
        if (error != nullptr) *error = QStringLiteral("cannot make the folder %1").arg(folder);
        return false;
    }
    if (!QDir::setCurrent(folder)) {
        if (error != nullptr) *error = QStringLiteral("cannot work in the folder %1").arg(folder);
        return false;
    }
    return true;
}

}  // namespace ql
