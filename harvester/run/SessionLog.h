#pragma once
// The activity log's lines of a program's start and close, shared by the
// harvester's window and qlharvest.

namespace ql {

struct Config;

// The start banner (an empty line, the program and version, an empty line,
// the date and time), the option dump, then the log file is closed.
void writeStartBanner(const Config& config);

// "Window Closed" with the date and time, the 65-character separator between
// empty lines, then the log file is closed.
void writeClosingLines();

}  // namespace ql
