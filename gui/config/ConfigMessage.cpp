/*
 * Passes a message to the one handler shared by the process, or shows a warning box when that is
 * empty.
 */
#include "gui/config/ConfigMessage.h"

#include <QApplication>
#include <QMessageBox>

namespace ql {
namespace {

ConfigMessageHandler& handlerSlot() {
    // Built on first use, so it exists whenever a handler is installed.
    static ConfigMessageHandler handler;
    return handler;
}

}  // namespace

void showConfigMessage(QWidget* parent, const QString& text) {
    if (handlerSlot()) {
        handlerSlot()(parent, text);
        return;
    }
    QMessageBox::warning(parent, QApplication::applicationDisplayName(), text);
}

// The caller can restore the returned handler later.
ConfigMessageHandler setConfigMessageHandler(ConfigMessageHandler handler) {
    ConfigMessageHandler previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

}  // namespace ql
