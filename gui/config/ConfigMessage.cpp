#include "gui/config/ConfigMessage.h"

#include <QApplication>
#include <QMessageBox>

#include "gui/app/MessageBox.h"

namespace ql {
namespace {

ConfigMessageHandler& handlerSlot() {
    static ConfigMessageHandler handler;
    return handler;
}

}  // namespace

void showConfigMessage(QWidget* parent, const QString& text) {
    if (handlerSlot()) {
        handlerSlot()(parent, text);
        return;
    }
    MessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), text,
                   QMessageBox::Ok, parent);
    box.exec();
}

ConfigMessageHandler setConfigMessageHandler(ConfigMessageHandler handler) {
    ConfigMessageHandler previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

}  // namespace ql
