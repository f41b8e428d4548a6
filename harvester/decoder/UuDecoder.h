#pragma once
// uuencode and xxencode: one file from the article text into a byte queue.

#include <cstdint>
#include <string_view>

#include "common/ByteQueue.h"

namespace ql {

class UuDecoder {
  public:
    // kind 0 uuencode, 1 xxencode.
    explicit UuDecoder(int32_t kind);

    // From cursor: finds a line that starts with "begin ", logs
    // "   UUDecoding... " and decodes the data lines up to the zero-length
    // line (or the end of the text) into out. Damaged lines are logged and
    // skipped or padded. cursor ends after the last line read. Returns the
    // number of bytes decoded, counting those the queue had no room for.
    int32_t decodeFile(const char*& cursor, const char* end, ByteQueue& out) const;

    // The value of one character (0..63).
    uint8_t value(char c) const { return values_[static_cast<unsigned char>(c)]; }
    // Data characters a line of n bytes needs: ((n + 2) / 3) * 4.
    static int expectedLength(int n) { return ((n + 2) / 3) * 4; }
    // Decodes n bytes from the data characters of a line (the length
    // character already removed); chars holds at least expectedLength(n)
    // characters. Writes n bytes to out, which must have room for n + 1
    // (whole groups are stored four bytes at a time).
    void decodeLine(const char* chars, int n, uint8_t* out) const;
    // The same for a line that is short: missing characters count as blanks.
    void decodePadded(std::string_view chars, int n, uint8_t* out) const;

    // How a data line fits the byte count n its first character gives.
    enum class LineFit { Whole, Padded, Damaged };
    // Whose warnings checkLine logs: the plain decoder's or the MIME part's.
    enum class Warnings { Plain, Mime };
    // line holds the count character and the data characters. A line of the
    // expected length is whole, even when its data spells "CUT". Of any
    // other length, a longer line or one that holds "CUT" (a cut mark
    // between parts) is damaged and logged; a shorter one is padded, and
    // logged when three or more characters are missing (one or two are
    // trailing blanks lost in transport).
    static LineFit checkLine(std::string_view line, int n, Warnings warnings) {
        int expected = expectedLength(n);
        int actual = static_cast<int>(line.size()) - 1;
        if (actual == expected) [[likely]]
            return LineFit::Whole;
        return checkOddLine(line, actual, expected, warnings);
    }

    // uuenview writes "_=_ Part 001 of 009 of file NAME" and similar lines
    // around its parts; such a line, unless it has the length of a data line,
    // is no data.
    static bool isSeparatorLine(std::string_view line, int n) {
        return line.size() >= 3 && line[0] == '_' && line[1] == '=' && line[2] == '_' &&
               static_cast<int>(line.size()) - 1 != expectedLength(n);
    }

  private:
    [[gnu::cold]] static LineFit checkOddLine(std::string_view line, int actual, int expected,
                                              Warnings warnings);

    uint8_t values_[256];
    // Per position in a group, each character's value already shifted into
    // place for a four-byte store of the group's three bytes.
    uint32_t placed_[4][256];
};

}  // namespace ql
