/*
 * Passes a message to the one installed handler or, when there is none, to a warning box or
 * standard error, depending on the platform.
 */
#include "gui/fetcher/FetchMessageBox.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

#include "gui/app/MessageBox.h"

namespace ql {
namespace {

// A function-local static is built on first use, so a handler can be installed even during static
// initialisation.
FetchMessageHandler& installed() {
    static FetchMessageHandler handler;
    return handler;
}

void defaultMessage(const QString& text) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fprintf(stderr, "%s: %s\n", kFetchMessageTitle, text.toLocal8Bit().constData());
        return;
    }
    MessageBox box(QMessageBox::Warning, QString::fromLatin1(kFetchMessageTitle), text,
                   QMessageBox::Ok);
    box.exec();
}

}  // namespace

void showFetchMessage(const QString& text) {
    if (installed()) {
        installed()(text);
    } else {
        defaultMessage(text);
    }
}

FetchMessageHandler setFetchMessageHandler(FetchMessageHandler handler) {
    // A moved-from std::function has an unspecified value, so the assignment that follows is
    // needed even when handler is empty.
    FetchMessageHandler previous = std::move(installed());
    installed() = std::move(handler);
    return previous;
}

}  // namespace ql
