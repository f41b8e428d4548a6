#pragma once
// An ordered array of owned elements that grows on demand. Indexing at or
// past the capacity grows it to the larger of twice the capacity and the
// index + 1; reading an empty slot creates a default element there.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace ql {

template <class T>
class PointerArray {
public:
    static constexpr size_t kInitialCapacity = 4;

    PointerArray() : slots_(kInitialCapacity) {}

    size_t capacity() const { return slots_.size(); }

    // The element at index, created (default) when the slot is empty.
    T& at(size_t index) {
        ensure(index);
        if (!slots_[index]) slots_[index] = std::make_unique<T>();
        return *slots_[index];
    }

    // The element at index, or null when the slot is empty or beyond the capacity.
    T* find(size_t index) const { return index < slots_.size() ? slots_[index].get() : nullptr; }

    void set(size_t index, std::unique_ptr<T> element) {
        ensure(index);
        slots_[index] = std::move(element);
    }

    void reset(size_t index) {
        if (index < slots_.size()) slots_[index].reset();
    }

    void clear() {
        slots_.clear();
        slots_.resize(kInitialCapacity);
    }

private:
    void ensure(size_t index) {
        if (index >= slots_.size()) slots_.resize(std::max(slots_.size() * 2, index + 1));
    }

    std::vector<std::unique_ptr<T>> slots_;
};

}  // namespace ql
