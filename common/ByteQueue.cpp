/*
 * Keeps bytes in a ring between a read and a write index, both offsets into one allocation.
 * Writers ask writeSpan for room and then commit what they filled, which append does in a loop;
 * readers look with peek, find or frontSpan and remove with drop. A full ring is either handed to
 * the drain or moved into larger storage, so pointers and views into it do not survive a write.
 */
#include "common/ByteQueue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "common/ActivityLog.h"

namespace ql {

ByteQueue::ByteQueue(size_t maxAllocation) : maxAllocation_(maxAllocation) {}

ByteQueue::ByteQueue(ByteQueue&& other) noexcept
    : storage_(std::move(other.storage_)),
      capacity_(std::exchange(other.capacity_, 0)),
      read_(std::exchange(other.read_, 0)),
      write_(std::exchange(other.write_, 0)),
      maxAllocation_(other.maxAllocation_),
      growthFailed_(std::exchange(other.growthFailed_, false)),
      drain_(std::move(other.drain_)),
      drainBytes_(std::exchange(other.drainBytes_, 0)),
      drainFailed_(std::exchange(other.drainFailed_, false)) {}

ByteQueue& ByteQueue::operator=(ByteQueue&& other) noexcept {
    if (this != &other) {
        storage_ = std::move(other.storage_);
        capacity_ = std::exchange(other.capacity_, 0);
        read_ = std::exchange(other.read_, 0);
        write_ = std::exchange(other.write_, 0);
        maxAllocation_ = other.maxAllocation_;
        growthFailed_ = std::exchange(other.growthFailed_, false);
        drain_ = std::move(other.drain_);
        drainBytes_ = std::exchange(other.drainBytes_, 0);
        drainFailed_ = std::exchange(other.drainFailed_, false);
    }
    return *this;
}

void ByteQueue::setDrain(std::function<bool(std::string_view)> drain, size_t bytes) {
    drain_ = std::move(drain);
    drainBytes_ = bytes;
    drainFailed_ = false;  // a failure of the drain before
}

void ByteQueue::drainAll() {
    while (!empty()) {
        std::string_view front = frontSpan();
        // A failure does not stop the loop: the bytes are dropped anyway, so the writer always
        // gets its room.
        if (!drain_(front)) drainFailed_ = true;
        drop(front.size());
    }
    clear();
}

bool ByteQueue::grow() {
    return growTo(capacity_ == 0 ? kInitialGrowth : capacity_ * 2);
}

bool ByteQueue::reserve(size_t target) {
    if (drain_ && target > drainBytes_) target = drainBytes_;
    return target <= capacity_ || growTo(target);
}

// Expects a target above the capacity. With capacity 100 and target 200, failed attempts go on to
// 150, 125, 112, 106, 103 and 101, then stop at 100. The old storage is untouched until a new one
// exists, so failure loses nothing already queued.
bool ByteQueue::growTo(size_t target) {
    std::unique_ptr<char[]> fresh;
    while (target > capacity_) {
        if (target <= maxAllocation_) fresh.reset(new (std::nothrow) char[target]);
        if (fresh) break;
        target = capacity_ + (target - capacity_) / 2;
    }
    if (!fresh) {
        if (!growthFailed_) {
            writeLog("    Error: can not resize queue from %d.  Data lost.",
                     static_cast<int>(capacity_));
            growthFailed_ = true;
        }
        return false;
    }
    // Size and copy must come before capacity_ and the indexes change, since both are worked out
    // from the old ones.
    size_t n = size();
    peek(fresh.get(), n);
    storage_ = std::move(fresh);
    capacity_ = target;
    read_ = 0;
    write_ = n;
    growthFailed_ = false;
    return true;
}

size_t ByteQueue::append(const void* data, size_t n) {
    const char* src = static_cast<const char*>(data);
    size_t stored = 0;
    // Free space may lie in two pieces around the end of storage, so one call can take several
    // spans.
    while (stored < n) {
        size_t len = 0;
        char* dst = writeSpan(len);
        if (len == 0) break;
        len = std::min(len, n - stored);
        std::memcpy(dst, src + stored, len);
        commit(len);
        stored += len;
    }
    return stored;
}

char* ByteQueue::writeSpan(size_t& len) {
    // Draining from half the limit keeps doubling within it. With a limit of 1000000, a full
    // 262144 byte queue still grows to 524288, but when that is full it drains rather than going
    // to 1048576.
    if (freeSpace() == 0 && drain_ && size() >= drainBytes_ / 2) drainAll();
    if (freeSpace() == 0 && !grow()) {
        len = 0;
        return nullptr;
    }
    // One slot stays empty so that full and empty differ.
    if (write_ >= read_) {
        // With capacity 8, read 3 and write 5 this gives 3 bytes up to the end; the write index
        // then wraps to 0 and the branch below gives 2 more. With read at 0 the last slot must
        // stay empty, or the write index would wrap onto it.
        len = capacity_ - write_ - (read_ == 0 ? 1 : 0);
    } else {
        len = read_ - write_ - 1;
    }
    return storage_.get() + write_;
}

void ByteQueue::commit(size_t n) {
    write_ += n;
    // One subtraction is enough because n may not exceed the span length.
    if (write_ >= capacity_) write_ -= capacity_;
}

std::string_view ByteQueue::frontSpan() const {
    if (write_ >= read_) return {storage_.get() + read_, write_ - read_};
    return {storage_.get() + read_, capacity_ - read_};
}

size_t ByteQueue::find(char c, size_t from) const {
    size_t n = size();
    if (from >= n) return npos;
    // Length of the run before the wrap. With capacity 8, read 6 and write 2 it is 2, so a hit at
    // storage index 1 is returned as offset 3.
    size_t first = write_ >= read_ ? n : capacity_ - read_;
    if (from < first) {
        const char* base = storage_.get() + read_;
        const void* hit = std::memchr(base + from, c, first - from);
        if (hit != nullptr) return static_cast<size_t>(static_cast<const char*>(hit) - base);
        from = first;
    }
    if (from < n) {
        const char* base = storage_.get();
        size_t off = from - first;
        const void* hit = std::memchr(base + off, c, n - from);
        if (hit != nullptr)
            return first + static_cast<size_t>(static_cast<const char*>(hit) - base);
    }
    return npos;
}

size_t ByteQueue::peek(void* dst, size_t n) const {
    n = std::min(n, size());
    char* out = static_cast<char*>(dst);
    size_t first = std::min(n, capacity_ - read_);
    if (first > 0) std::memcpy(out, storage_.get() + read_, first);
    if (n > first) std::memcpy(out + first, storage_.get(), n - first);
    return n;
}

size_t ByteQueue::take(void* dst, size_t n) {
    n = peek(dst, n);
    drop(n);
    return n;
}

size_t ByteQueue::takeAppend(std::string& out, size_t n) {
    n = std::min(n, size());
    size_t old = out.size();
    out.resize(old + n);
    return take(out.data() + old, n);
}

void ByteQueue::drop(size_t n) {
    n = std::min(n, size());
    read_ += n;
    if (read_ >= capacity_ && capacity_ != 0) read_ -= capacity_;
    // An emptied queue starts again at the front, so the next span is as long as possible.
    if (read_ == write_) read_ = write_ = 0;
}

}  // namespace ql
