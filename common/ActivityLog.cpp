/*
 * Formats each line into a shared buffer and appends it to a file, with all state in one object
 * behind one lock. The first line written opens the file, which then stays open until it is
 * closed, renamed or logging is switched off. Lines appear only once a name is set and logging is
 * on, in either order.
 */
#include "common/ActivityLog.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace ql {
namespace {

constexpr size_t kLineBufferSize = 4096;
constexpr size_t kMaxFileName = 2047;

struct LogState {
    std::mutex lock;
    bool enabled = false;
    std::string fileName;
    FILE* file = nullptr;
    std::unique_ptr<char[]> buffer;

    void closeFile() {
        if (file != nullptr) {
            std::fclose(file);
            file = nullptr;
        }
    }
};

// Built on first use, so logging also works from the constructors of other static objects.
LogState& state() {
    static LogState s;
    return s;
}

// The caller must hold s.lock.
void vwriteLocked(LogState& s, const char* format, va_list args) {
    if (!s.enabled || s.fileName.empty()) return;
    if (!s.buffer) s.buffer = std::make_unique<char[]>(kLineBufferSize);
    if (format == nullptr) {
        s.closeFile();
        return;
    }
    std::vsnprintf(s.buffer.get(), kLineBufferSize, format, args);
    if (s.file == nullptr) {
        s.file = std::fopen(s.fileName.c_str(), "ae");  // not inherited by started programs
        // This line is lost, but the next one tries to open the file again.
        if (s.file == nullptr) return;
    }
    // Printed through %s because the finished text may itself contain percent signs.
    std::fprintf(s.file, "%s\n", s.buffer.get());
    std::fflush(s.file);
}

}  // namespace

void writeLog(const char* format, ...) {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    va_list args;
    va_start(args, format);
    vwriteLocked(s, format, args);
    va_end(args);
}

void closeLog() {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.enabled || s.fileName.empty()) return;
    s.closeFile();
}

void setLogEnabled(int enabled) {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.enabled = enabled != 0;
    if (!s.enabled) {
        s.closeFile();
        s.buffer.reset();
    }
}

void setLogFile(const char* name) {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.closeFile();
    s.buffer.reset();
    s.fileName = name != nullptr ? std::string(name).substr(0, kMaxFileName) : std::string();
}

}  // namespace ql
