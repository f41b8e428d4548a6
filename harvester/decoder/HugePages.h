#pragma once
// Output queues of large files in huge pages.

#include "common/ByteQueue.h"

namespace ql {

class HugePages {
  public:
    // Asks for huge pages for the free span of out when it is large (several
    // megabytes) and faults the span in at once: fresh memory of that size
    // otherwise costs more in page faults (and in unmapping) than decoding
    // into it. Only advice: nothing else changes when the system has none.
    static void advise(ByteQueue& out);
};

}  // namespace ql
