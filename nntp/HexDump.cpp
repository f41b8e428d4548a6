/*
 * Formats a block of bytes as hex and text rows for reading; a length of 0 gives an empty string.
 */
#include "nntp/HexDump.h"

#include <cstdint>

namespace ql {

std::string hexDump(const void* data, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    // A row takes 71 characters: 48 for the hex, 4 group blanks, 2 separators, 16 for the text and
    // the line end.
    out.reserve((length / 16 + 1) * 72);
    for (size_t row = 0; row < length; row += 16) {
        for (size_t col = 0; col < 16; ++col) {
            if (row + col < length) {
                uint8_t b = bytes[row + col];
                out += kDigits[b >> 4];
                out += kDigits[b & 15];
                out += ' ';
            } else {
                out += "   ";
            }
            if (col % 4 == 3) out += ' ';
        }
        out += "  ";
        for (size_t col = 0; col < 16; ++col) {
            if (row + col < length) {
                uint8_t b = bytes[row + col];
                // The byte is unsigned, so values from 0x80 up fail the upper test and show as
                // dots.
                out += (b >= 0x20 && b < 0x7f) ? static_cast<char>(b) : '.';
            } else {
                out += ' ';
            }
        }
        out += '\n';
    }
    return out;
}

}  // namespace ql
