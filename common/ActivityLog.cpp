#include "common/ActivityLog.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace ql {
namespace {

constexpr size_t kLineBufferSize = 4096;
constexpr size_t kFlushSize = 64 * 1024;
constexpr auto kFlushDelay = std::chrono::milliseconds(100);
constexpr size_t kMaxFileName = 2047;

// Never destroyed: the flusher thread and threads abandoned at exit may still
// use it while the process ends.
//
// A flush (flushLog, the flusher) lets the lines' lock go while it writes, so
// that other threads go on adding lines: it swaps the buffer for the spare
// and writes that. The file's lock, taken while the lines' lock is held and
// kept through the write, makes the pieces reach the file in the order they
// were taken and keeps the spare and the file untouched meanwhile; nothing
// takes the lines' lock while holding the file's.
struct LogState {
    std::mutex lock;
    std::mutex fileLock;
    std::condition_variable wake;  // the flusher's
    bool enabled = false;
    std::string fileName;
    int fd = -1;
    // kFlushSize + one line: a line is formatted in place behind the waiting ones.
    std::unique_ptr<char[]> buffer;
    std::unique_ptr<char[]> spare;
    size_t used = 0;
    std::atomic<bool> pending{false};
    bool flusherStarted = false;
    bool flusherIdle = false;
    bool exiting = false;  // after the exit handler every line is written at once

    static void writeAll(int target, const char* data, size_t size) {
        size_t done = 0;
        while (done < size && target >= 0) {
            ssize_t n = ::write(target, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // a full disk: those lines are lost, as a failed write was
            done += static_cast<size_t>(n);
        }
    }

    // With the lines' lock held, written before it is let go.
    void writePending() {
        std::lock_guard<std::mutex> file(fileLock);
        writeAll(fd, buffer.get(), used);
        used = 0;
        pending.store(false, std::memory_order_relaxed);
    }

    // With the lines' lock held (by held); let go during the write.
    void writePendingOutside(std::unique_lock<std::mutex>& held) {
        // A piece another flush took is on the file before this one returns.
        std::unique_lock<std::mutex> file(fileLock);
        if (used == 0) return;
        if (!spare) spare.reset(new (std::nothrow) char[kFlushSize + kLineBufferSize]);
        if (!spare) {  // no memory for a second buffer: written with the lines' lock held
            writeAll(fd, buffer.get(), used);
            used = 0;
            pending.store(false, std::memory_order_relaxed);
            return;
        }
        std::swap(buffer, spare);
        const size_t size = used;
        const int target = fd;
        used = 0;
        pending.store(false, std::memory_order_relaxed);
        held.unlock();
        writeAll(target, spare.get(), size);
        file.unlock();
        held.lock();
    }

    void closeFile() {
        writePending();
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    void dropBuffers() {
        buffer.reset();
        spare.reset();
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
    static LogState* s = new LogState;
    return *s;
}

void flushAtExit() {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.writePending();
    s.exiting = true;
}

void flusherLoop(LogState& s) {
    std::unique_lock<std::mutex> lock(s.lock);
    while (true) {
        s.flusherIdle = true;
        s.wake.wait(lock, [&] { return s.used != 0; });
        s.flusherIdle = false;
        s.wake.wait_for(lock, kFlushDelay);
        s.writePendingOutside(lock);
    }
}

// A forked child has no flusher: the lock is taken across the fork so that
// the child's is free, and the child writes each line at once (signalling
// the parent's flusher there could wait for a thread that is not there).
void lockBeforeFork() {
    state().lock.lock();
    state().fileLock.lock();
}
void unlockInParent() {
    state().fileLock.unlock();
    state().lock.unlock();
}
void unlockInChild() {
    LogState& s = state();
    s.exiting = true;
    s.fileLock.unlock();
    s.lock.unlock();
}

// With the lock held, when a line has just been added to an empty buffer.
void scheduleFlush(LogState& s) {
    if (!s.flusherStarted) {
        s.flusherStarted = true;
        std::atexit(flushAtExit);
        ::pthread_atfork(lockBeforeFork, unlockInParent, unlockInChild);
        try {
            std::thread([&s] { flusherLoop(s); }).detach();
        } catch (const std::system_error&) {
            s.exiting = true;  // no thread: every line is written at once
            s.writePending();
            return;
        }
    }
    if (s.flusherIdle) s.wake.notify_one();
}

// The place for one more line in the buffer, with the file open; null when
// nothing is to be written (logging off, no name, the file will not open).
char* lineSlot(LogState& s) {
    if (!s.enabled || s.fileName.empty()) return nullptr;
    if (s.fd < 0) {
        // Not inherited by started programs.
        s.fd = ::open(s.fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (s.fd < 0) return nullptr;
    }
    if (!s.buffer) s.buffer = std::make_unique<char[]>(kFlushSize + kLineBufferSize);
    return s.buffer.get() + s.used;
}

// The line of length characters just put into the slot, ended by a line feed.
void commitLine(LogState& s, size_t length) {
    s.buffer[s.used + length] = '\n';
    const bool wasEmpty = s.used == 0;
    s.used += length + 1;
    if (s.used >= kFlushSize || s.exiting) {
        s.writePending();
    } else if (wasEmpty) {
        s.pending.store(true, std::memory_order_relaxed);
        scheduleFlush(s);
    }
}

void vwriteLocked(LogState& s, const char* format, va_list args) {
    if (format == nullptr) {
        if (s.enabled && !s.fileName.empty()) s.closeFile();
        return;
    }
    char* line = lineSlot(s);
    if (line == nullptr) return;
    if (std::vsnprintf(line, kLineBufferSize, format, args) >= static_cast<int>(kLineBufferSize))
        cutAtCharacter(line);
    // The line ends at its first NUL, as when it was printed with "%s".
    commitLine(s, ::strnlen(line, kLineBufferSize - 1));
}

void writeLineLocked(LogState& s, std::string_view text) {
    text = text.substr(0, text.find('\0'));
    const bool cut = text.size() >= kLineBufferSize;
    text = text.substr(0, kLineBufferSize - 1);
    char* line = lineSlot(s);
    if (line == nullptr) return;
    std::memcpy(line, text.data(), text.size());
    if (!cut) {
        commitLine(s, text.size());
        return;
    }
    line[text.size()] = '\0';
    cutAtCharacter(line);
    commitLine(s, ::strnlen(line, kLineBufferSize - 1));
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

void writeLogLine(std::string_view text) {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    writeLineLocked(s, text);
}

void writeLogLines(std::span<const std::string_view> lines) {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (std::string_view text : lines) writeLineLocked(s, text);
}

void flushLog() {
    LogState& s = state();
    std::unique_lock<std::mutex> lock(s.lock);
    s.writePendingOutside(lock);
}

bool logPending() {
    return state().pending.load(std::memory_order_relaxed);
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
        s.dropBuffers();
    }
}

void setLogFile(const char* name) {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.closeFile();
    s.dropBuffers();
    s.fileName = name != nullptr ? std::string(name).substr(0, kMaxFileName) : std::string();
}

}  // namespace ql
