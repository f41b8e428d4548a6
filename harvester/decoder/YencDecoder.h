#pragma once
// yEnc: one file, single-part or the parts of a joined post, into a byte queue.

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/ByteQueue.h"

namespace ql {

class YencDecoder {
  public:
    // Which byte loop decodes: the fastest the processor has (AVX2), or the
    // portable one. Both give the same bytes; tests compare them.
    enum class Loop { Fastest, Portable };

    // From cursor: decodes from the first "=ybegin " to the end marker (the
    // last "=yend" when the text holds "=ypart", else the first "=yend" after
    // the start) into out, logging "   YEnc Decoding... " and, when the size
    // of the first =ybegin line differs from the count, the size warning.
    // Nothing is decoded without an end marker. cursor ends where reading
    // stopped. Returns the bytes decoded, counting those the queue had no
    // room for.
    //
    // The pcrc32 of each part and the crc32 of the whole file, where an =yend
    // line gives them, are checked against the bytes decoded; each mismatch
    // logs a warning naming `name` and both values and sets *crcMismatch
    // (when given). The bytes are kept either way.
    static int32_t decodeFile(const char*& cursor, const char* end, ByteQueue& out,
                              std::string_view name = {}, bool* crcMismatch = nullptr,
                              Loop loop = Loop::Fastest);

    // Where one part ended: the output count at its =yend line, and the
    // part's CRC-32 when the byte loop computed it on the way.
    struct PartEnd {
        int32_t count;
        const char* yend;
        uint32_t crc = 0;
        bool crcDone = false;
    };

    // CRC-32 (the zip and yEnc polynomial) of [data, data + length) continued
    // from crc (0 to start).
    static uint32_t crc32(uint32_t crc, const void* data, size_t length);
};

}  // namespace ql
