#pragma once
// A growable circular byte buffer: the NNTP receive queue and line buffer,
// and the output buffer of the UU/XX and yEnc decoders.
//
// It holds at most capacity - 1 bytes. When full it grows to twice its
// capacity (262144 bytes from nothing); when that allocation fails the target
// is lowered halfway towards the capacity and retried until it succeeds or
// equals the capacity. A growth that fails for good logs
// "    Error: can not resize queue from %d.  Data lost." once (until a later
// growth succeeds) and the bytes that do not fit are dropped. After a growth
// the bytes lie oldest first at the start of the new storage.
//
// Not thread-safe: one owner at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ql {

class ByteQueue {
  public:
    static constexpr size_t kInitialGrowth = 262144;
    static constexpr size_t npos = static_cast<size_t>(-1);

    // maxAllocation caps a single allocation (tests use it to make growth fail).
    explicit ByteQueue(size_t maxAllocation = static_cast<size_t>(-1));
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;
    // A moved-from queue is empty, without storage, and usable again.
    ByteQueue(ByteQueue&& other) noexcept;
    ByteQueue& operator=(ByteQueue&& other) noexcept;

    size_t capacity() const { return capacity_; }
    size_t size() const { return write_ >= read_ ? write_ - read_ : capacity_ - read_ + write_; }
    bool empty() const { return read_ == write_; }
    // Bytes that fit before the queue must grow.
    size_t freeSpace() const { return capacity_ == 0 ? 0 : capacity_ - 1 - size(); }
    // True when a growth failed and has not yet succeeded since.
    bool growthFailed() const { return growthFailed_; }

    // Appends n bytes, growing as needed; returns how many were stored (fewer
    // only when growth failed).
    size_t append(const void* data, size_t n);
    size_t append(std::string_view s) { return append(s.data(), s.size()); }

    // Grows the storage to target bytes by the growth rule (lowering the
    // target on failure) when it is smaller; false when that failed.
    bool reserve(size_t target);

    // In-place writing (for recv): a contiguous free span at the write end,
    // growing first when the queue is full. len is 0 when nothing fits.
    char* writeSpan(size_t& len);
    // Makes n bytes written into the last writeSpan part of the queue.
    void commit(size_t n);

    // The oldest bytes that lie contiguously in storage (all of them unless wrapped).
    std::string_view frontSpan() const;
    // Byte at offset from the oldest byte; offset must be below size().
    uint8_t at(size_t offset) const {
        size_t i = read_ + offset;
        if (i >= capacity_) i -= capacity_;
        return static_cast<uint8_t>(storage_[i]);
    }
    // Offset (from the oldest byte) of the first c at or after from, or npos.
    size_t find(char c, size_t from = 0) const;

    // Copies up to n of the oldest bytes to dst without removing them.
    size_t peek(void* dst, size_t n) const;
    // Removes up to n of the oldest bytes, copying them to dst.
    size_t take(void* dst, size_t n);
    // Removes n of the oldest bytes and appends them to out.
    size_t takeAppend(std::string& out, size_t n);
    // Removes up to n of the oldest bytes.
    void drop(size_t n);
    void clear() { read_ = write_ = 0; }

    // Output of any size in bounded memory: once the queue holds `bytes`, the
    // next write that finds it full first hands everything to drain (oldest
    // first, one or two calls) and empties it, instead of growing; reserve
    // never goes beyond `bytes`. A drain that returns false is remembered
    // (drainFailed) until the next setDrain; the bytes are dropped all the same.
    void setDrain(std::function<bool(std::string_view)> drain, size_t bytes);
    bool drainFailed() const { return drainFailed_; }

  private:
    void drainAll();

    bool grow();
    bool growTo(size_t target);

    std::unique_ptr<char[]> storage_;
    size_t capacity_ = 0;
    size_t read_ = 0;
    size_t write_ = 0;
    size_t maxAllocation_;
    bool growthFailed_ = false;
    std::function<bool(std::string_view)> drain_;
    size_t drainBytes_ = 0;
    bool drainFailed_ = false;
};

}  // namespace ql
