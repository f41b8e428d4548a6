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

void SpareBuffer::keep(std::string& text) {
    const size_t capacity = text.capacity();
    if (capacity < kMinKept || capacity > kMaxKept || capacity <= spare.capacity()) return;
    spare = std::move(text);
    spare.clear();
    text = std::string();
}

size_t SpareBuffer::keptCapacity() {
    return spare.capacity() >= kMinKept ? spare.capacity() : 0;
}

}  // namespace ql
