#include "common/ActivityLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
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

// A line cut at the buffer's end loses a UTF-8 character cut in two as well.
void cutAtCharacter(char* line) {
    size_t n = std::strlen(line);
    size_t start = n;
    while (start > 0 && start + 4 > n &&
           (static_cast<unsigned char>(line[start - 1]) & 0xc0) == 0x80)
        --start;
    if (start == 0) return;
    auto lead = static_cast<unsigned char>(line[start - 1]);
    size_t need = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    if (start - 1 + need > n) line[start - 1] = '\0';
}

LogState& state() {
    static LogState s;
    return s;
}

void vwriteLocked(LogState& s, const char* format, va_list args) {
    if (!s.enabled || s.fileName.empty()) return;
    if (!s.buffer) s.buffer = std::make_unique<char[]>(kLineBufferSize);
    if (format == nullptr) {
        s.closeFile();
        return;
    }
    int length = std::vsnprintf(s.buffer.get(), kLineBufferSize, format, args);
    if (length >= static_cast<int>(kLineBufferSize)) cutAtCharacter(s.buffer.get());
    if (s.file == nullptr) {
        s.file = std::fopen(s.fileName.c_str(), "ae");  // not inherited by started programs
        if (s.file == nullptr) return;
    }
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
