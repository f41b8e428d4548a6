#pragma once
// The fetcher's message boxes: title "Group Download", warning icon, an OK
// button, owned by the desktop. Without a display (the offscreen platform)
// nobody could press OK, so the text goes to standard error instead.
// Tests replace the handler to see the texts.

#include <QString>

#include <functional>

namespace ql {

using FetchMessageHandler = std::function<void(const QString& text)>;

inline constexpr const char* kFetchMessageTitle = "Group Download";

// Shows text with the installed handler (GUI thread only).
void showFetchMessage(const QString& text);

// Installs handler (empty: the default) and returns the previous one.
FetchMessageHandler setFetchMessageHandler(FetchMessageHandler handler);

}  // namespace ql
