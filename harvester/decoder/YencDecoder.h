#pragma once
// yEnc: one file, single-part or the parts of a joined post, into a byte queue.

#include <cstdint>

#include "common/ByteQueue.h"

namespace ql {

class YencDecoder {
  public:
    // From cursor: decodes from the first "=ybegin " to the end marker (the
    // last "=yend" when the text holds "=ypart", else the first "=yend" after
    // the start) into out, logging "   YEnc Decoding... " and, when the size
    // of the first =ybegin line differs from the count, the size warning.
    // Nothing is decoded without an end marker. cursor ends where reading
    // stopped. Returns the bytes decoded, counting those the queue had no
    // room for.
    static int32_t decodeFile(const char*& cursor, const char* end, ByteQueue& out);

    // The byte loop over [p, stop): skips CR and LF and the keyword lines
    // (an =yend line together with everything up to the next =ybegin line),
    // undoes escapes and dot-stuffing. Returns where reading stopped.
    static const char* decodeRange(const char* p, const char* stop, const char* end, ByteQueue& out,
                                   int32_t& count);
};

}  // namespace ql
