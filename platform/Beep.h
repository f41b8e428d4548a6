#pragma once
// The beep hook. Headless programs make no sound; the GUI installs a handler.

namespace ql {

using BeepHandler = void (*)(int hz, int ms);

// Calls the installed handler, if any.
void beep(int hz, int ms);

// Installs handler (null: silence) and returns the previous one. Thread-safe.
BeepHandler setBeepHandler(BeepHandler handler);

}  // namespace ql
