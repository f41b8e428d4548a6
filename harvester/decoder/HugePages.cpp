#include "harvester/decoder/HugePages.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace ql {

void HugePages::advise(ByteQueue& out) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    size_t room = 0;
    char* span = out.writeSpan(room);
    if (room < 4 * kHuge) return;
    uintptr_t from = (reinterpret_cast<uintptr_t>(span) + kHuge - 1) & ~(kHuge - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(span) + room) & ~(kHuge - 1);
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // Faulted in up front, in one call: cheaper than one fault per page, and
    // steadier than leaving the huge pages to the first writes.
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
#else
    (void)out;
#endif
}

}  // namespace ql
