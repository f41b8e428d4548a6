/*
 * Decodes Base64 slowly and plainly, as a yardstick for the fast loops. Each round collects four
 * characters through nextBase64Char, which passes over what does not count, and packs their 6-bit
 * values into up to three bytes. It stops at the end of the text or at an "=" where a group would
 * start.
 */
#include "tests/harvester/decoder/Base64Reference.h"

#include "harvester/decoder/Base64Decoder.h"

namespace ql::test {

std::string base64Reference(std::string_view text) {
    std::string out;
    const char* p = text.data();
    const char* end = p + text.size();
    if (p == end || *p == '=') return out;
    for (;;) {
        int v[4];
        const char* at[4];
        const char* q = p;
        for (int k = 0; k < 4; ++k) {
            at[k] = base64::nextBase64Char(q, end, v[k]);
            // A group cut short by the end yields nothing.
            if (k < 3 && (at[k] >= end || at[k] + 1 >= end)) return out;
            q = at[k] + 1;
        }
        // "QQ==" has "=" in third place and gives one byte, 16 << 2 | 16 >> 4 = 65; "QUI=" gives
        // two.
        int produced = *at[2] == '=' ? 1 : (at[3] < end && *at[3] == '=') ? 2 : 3;
        const char bytes[3] = {static_cast<char>(v[0] << 2 | v[1] >> 4),
                               static_cast<char>(v[1] << 4 | v[2] >> 2),
                               static_cast<char>(v[2] << 6 | v[3])};
        out.append(bytes, static_cast<size_t>(produced));
        if (at[3] >= end || at[3] + 1 >= end || at[3][1] == '=') return out;
        p = at[3] + 1;
    }
}

}  // namespace ql::test
