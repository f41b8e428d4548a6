#pragma once
// The message boxes of the notebook and of the server and group dialogs.
// The main window installs a handler that goes through its showMessage
// (silent in unattended mode); without one a warning box owned by parent is
// shown. Tests install a handler to see the texts.
//
// Threads: the GUI thread only.

#include <QString>

#include <functional>

class QWidget;

namespace ql {

using ConfigMessageHandler = std::function<void(QWidget* parent, const QString& text)>;

void showConfigMessage(QWidget* parent, const QString& text);

// Installs handler (empty: the default box) and returns the previous one.
ConfigMessageHandler setConfigMessageHandler(ConfigMessageHandler handler);

// A yes/no question of the notebook (Yes is the default answer); tests
// install a handler that answers.
using ConfigQuestionHandler = std::function<bool(QWidget* parent, const QString& text)>;
bool askConfigQuestion(QWidget* parent, const QString& text);
ConfigQuestionHandler setConfigQuestionHandler(ConfigQuestionHandler handler);

// The help hook of the notebook and the dialogs: the help panel to show.
using HelpHook = std::function<void(int panel)>;

}  // namespace ql
