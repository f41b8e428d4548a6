#include "common/SpareBuffer.h"

#include <utility>

namespace ql {
namespace {

thread_local std::string spare;

}  // namespace

std::string SpareBuffer::take(size_t capacity) {
    std::string out;
    out.swap(spare);
    out.clear();
    if (out.capacity() < capacity) {
        // The kept storage goes as the new is taken, never both held; some
        // room spare, so that a post a little larger than this one fits too.
        out.reserve(capacity + capacity / 16);
    }
    return out;
}

std::string SpareBuffer::takeSized(size_t size) {
    std::string out;
    if (spare.capacity() >= size) {
        out.swap(spare);
    } else {
        out = take(size);
    }
    out.resize(size);
    return out;
}

// The kept text keeps its size: a later takeSized then zeroes none of it.
void SpareBuffer::keep(std::string& text) {
    const size_t capacity = text.capacity();
    if (capacity < kMinKept || capacity > kMaxKept || capacity <= spare.capacity()) return;
    spare = std::move(text);
    text = std::string();
}

size_t SpareBuffer::keptCapacity() {
    return spare.capacity() >= kMinKept ? spare.capacity() : 0;
}

}  // namespace ql
