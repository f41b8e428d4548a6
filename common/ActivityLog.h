#pragma once
// The activity log: one plain text file that every subsystem of the
// harvester writes one line per event to. Process-wide, thread-safe: one lock
// guards formatting, writing, closing and both switches, so lines from
// several threads never mix.

namespace ql {

// Appends one line (formatted as printf, cut to 4095 characters) followed by
// a line feed, and flushes. Nothing happens while logging is off or the file
// name is empty. A null format closes the file; the next line reopens it.
void writeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Same as writeLog(nullptr).
void closeLog();

// Switches logging; switching off closes the file and drops the line buffer.
void setLogEnabled(int enabled);

// Closes the file, drops the line buffer and takes the new name (at most
// 2047 characters; null makes it empty).
void setLogFile(const char* name);

}  // namespace ql
