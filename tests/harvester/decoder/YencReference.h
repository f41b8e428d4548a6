#pragma once
// The yEnc rules read literally, one character at a time, with the end
// marker searched for in the whole text before decoding: what the decoder's
// fast loops are compared with.

#include <cstdint>
#include <string>
#include <string_view>

namespace ql::test {

struct YencOutcome {
    int32_t count = 0;
    std::string bytes;
    const char* cursor = nullptr;  // where reading stopped
    std::string log;               // the lines logged, each with its LF
    bool crcMismatch = false;
};

// decodeFile's result for [cursor, end) into an empty queue.
YencOutcome yencReference(const char* cursor, const char* end, std::string_view name);

}  // namespace ql::test
