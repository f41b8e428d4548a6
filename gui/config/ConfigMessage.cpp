/*
 * Routes the notebook's warnings and questions either to an installed handler or to a modal box.
 * The two handlers are kept in separate process-wide slots, so replacing one leaves the other as
 * it was; a caller that installs one temporarily puts back the previous one it was given.
 */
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

ConfigQuestionHandler& questionSlot() {
    static ConfigQuestionHandler handler;
    return handler;
}

}  // namespace

bool askConfigQuestion(QWidget* parent, const QString& text) {
    if (questionSlot()) return questionSlot()(parent, text);
    MessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), text,
                   QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    // Closing the box without choosing counts as No.
    return box.exec() == QMessageBox::Yes;
}

ConfigQuestionHandler setConfigQuestionHandler(ConfigQuestionHandler handler) {
    // The old handler is moved out before the slot is overwritten, since a moved-from
    // std::function has no specified content.
    ConfigQuestionHandler previous = std::move(questionSlot());
    questionSlot() = std::move(handler);
    return previous;
}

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
