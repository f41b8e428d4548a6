#pragma once
// The activity log: one plain text file that every subsystem of the
// harvester writes one line per event to. Process-wide, thread-safe: one lock
// guards formatting, closing and both switches, so lines from several
// threads never mix; a flush writes with that lock let go, so that a thread
// about to wait on the network flushes without holding up one that logs.
//
// Lines are gathered in memory and written in large pieces: when 64 KB are
// waiting, when flushLog() is called (before the harvest waits on the
// network, when a group ends), when the file is closed or switched, at exit,
// and at the latest 100 ms after the first waiting line (a flusher thread,
// started with the first line). A process killed outright loses at most the
// lines of its last 100 ms.

#include <span>
#include <string_view>

namespace ql {

// Appends one line (formatted as printf, cut to 4095 characters) followed by
// a line feed. Nothing happens while logging is off or the file name is
// empty. A null format closes the file; the next line reopens it (the file
// is opened by the line that finds it closed, as when every line was written
// at once).
void writeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Same as writeLog("%s", text) without formatting: text up to its first NUL,
// cut to 4095 characters.
void writeLogLine(std::string_view text);
// The lines one after the other, each as writeLogLine writes it, with no
// other thread's line between them.
void writeLogLines(std::span<const std::string_view> lines);

// Writes the lines waiting in memory to the file.
void flushLog();

// True when lines are waiting; a hint without the lock, for a thread about
// to wait (it then calls flushLog()).
bool logPending();

// Flushes and closes the file; same as writeLog(nullptr).
void closeLog();

// Switches logging; switching off flushes, closes the file and drops the
// line buffer.
void setLogEnabled(int enabled);

// Flushes, closes the file, drops the line buffer and takes the new name (at
// most 2047 characters; null makes it empty).
void setLogFile(const char* name);

}  // namespace ql
