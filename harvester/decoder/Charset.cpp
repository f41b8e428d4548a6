/*
 * Strict UTF-8 recognition comes first, and a byte that fits no valid sequence is read as
 * Windows-1252, so converting raw bytes never fails. The conversion from a named charset sends
 * UTF-8 and the Latin family through this file's own code and leaves the rest to iconv, falling
 * back to the raw-byte reading when iconv refuses. The encoded-word decoder scans a header value,
 * unpacks each well-formed word to bytes and passes those through the charset conversion.
 * Replacing controls is a separate step on text that is already UTF-8; no other function here
 * calls it.
 */
#include "harvester/decoder/Charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "common/TextUtil.h"

namespace ql::charset {
namespace {

// Windows-1252's characters for 0x80..0x9F; the five unassigned bytes keep
// their C1 code points (replaceControls turns those into '_').
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Writes at most three bytes, which is enough because the callers' values come from a single byte
// or the 16-bit table. 0x20AC becomes E2 82 AC. A value above 0xFFFF would need a fourth branch.
void appendCodePoint(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Outside 0x80..0x9F the byte value is itself the code point: 0xE9 becomes C3 A9, while 0x80 goes
// through the table to U+20AC.
void appendCp1252(std::string& out, unsigned char byte) {
    uint32_t cp = byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte;
    appendCodePoint(out, cp);
}

// Length of the valid UTF-8 sequence at s[i] (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF), 0 when there is none.
size_t utf8Sequence(std::string_view s, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = at(i);
    if (b < 0x80) return 1;
    size_t n = 0;
    // These bounds apply to the second byte only. Narrowing them for E0 and F0 rejects overlong
    // forms, for ED the surrogates, and for F4 anything above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end counts as invalid, and this test must precede the reads of the
    // following bytes.
    if (i + n > s.size()) return 0;
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return n;
}

bool isOneOf(std::string_view charset, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (equalsIgnoreCase(charset, n)) return true;
    return false;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool decodeB(std::string_view text, std::string& out) {
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        int v = base64Value(c);
        if (v < 0) return false;
        bits = bits << 6 | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return true;
}

bool decodeQ(std::string_view text, std::string& out) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            out.push_back(' ');
        } else if (c == '=') {
            // Both hex digits must lie inside the text; a '=' with fewer than two characters after
            // it makes the word malformed.
            if (i + 2 >= text.size()) return false;
            int h = hexValue(text[i + 1]), l = hexValue(text[i + 2]);
            if (h < 0 || l < 0) return false;
            out.push_back(static_cast<char>(h << 4 | l));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

// The encoded word at value[at] ("=?" there): its decoded UTF-8 and its
// length; false when it is malformed.
bool encodedWord(std::string_view value, size_t at, std::string& decoded, size_t& length) {
    size_t q1 = value.find('?', at + 2);
    // The encoding must be exactly one character between two question marks. In "=?utf-8?Q?a?=",
    // q1 is 7, the mode is at 8 and the text starts at 10.
    if (q1 == std::string_view::npos || q1 + 2 >= value.size() || value[q1 + 2] != '?')
        return false;
    // The search starts past the question mark before the text; otherwise Q text beginning with an
    // escape, as in "?Q?=E9", would look like the closing "?=".
    size_t close = value.find("?=", q1 + 3);
    if (close == std::string_view::npos) return false;
    std::string_view charsetName = value.substr(at + 2, q1 - at - 2);
    // RFC 2231 allows a language after '*' in the charset of an encoded word.
    charsetName = charsetName.substr(0, charsetName.find('*'));
    if (charsetName.empty()) return false;
    std::string_view text = value.substr(q1 + 3, close - q1 - 3);
    std::string bytes;
    char mode = value[q1 + 1];
    bool ok = mode == 'B' || mode == 'b'   ? decodeB(text, bytes)
              : mode == 'Q' || mode == 'q' ? decodeQ(text, bytes)
                                           : false;
    if (!ok) return false;
    decoded = fromCharset(charsetName, bytes);
    // Counted from the opening "=?" through the closing "?=", so the caller can step over the
    // whole word.
    length = close + 2 - at;
    return true;
}

}  // namespace

std::string toUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t n = utf8Sequence(bytes, i);
        if (n == 0) {
            appendCp1252(out, static_cast<unsigned char>(bytes[i]));
            // Only one byte is consumed, so a valid sequence starting at the very next byte is
            // still recognized.
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string fromCharset(std::string_view charset, std::string_view bytes) {
    if (charset.empty() || isOneOf(charset, {"utf-8", "utf8"})) return toUtf8(bytes);
    if (isOneOf(charset, {"us-ascii", "ascii", "iso-8859-1", "iso8859-1", "latin1", "l1",
                          "iso_8859-1", "windows-1252", "cp1252"})) {
        std::string out;
        out.reserve(bytes.size());
        for (char c : bytes) appendCp1252(out, static_cast<unsigned char>(c));
        return out;
    }
    // iconv_open needs a terminated string, which a string_view does not promise.
    const std::string name(charset);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return toUtf8(bytes);
    std::string in(bytes);
    std::string out(in.size() * 4 + 16, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // Invalid or incomplete input and too little output room all end here. The original bytes are
    // then converted afresh, and the partial output is discarded.
    if (rc == static_cast<size_t>(-1) || inLeft != 0) return toUtf8(bytes);
    out.resize(out.size() - outLeft);
    return toUtf8(out);  // iconv's output is UTF-8; this only guards against a faulty table
}

std::string decodeEncodedWords(std::string_view value) {
    if (value.find("=?") == std::string_view::npos) return std::string(value);
    std::string out;
    size_t i = 0;
    // Holds the length of out just before those blanks, or npos when the last thing copied was
    // ordinary text.
    size_t pendingBlank = std::string_view::npos;  // blanks after an encoded word
    while (i < value.size()) {
        std::string decoded;
        size_t length = 0;
        if (value.compare(i, 2, "=?") == 0 && encodedWord(value, i, decoded, length)) {
            // White space between two encoded words is not part of the text.
            if (pendingBlank != std::string_view::npos) out.resize(pendingBlank);
            out += decoded;
            i += length;
            // The blanks are copied at once but can still be cut off: if another valid word
            // follows, out shrinks back to this length; if ordinary text or the end follows, they
            // stay.
            pendingBlank = out.size();
            while (i < value.size() && isSpace(value[i])) out.push_back(value[i++]);
            continue;
        }
        pendingBlank = std::string_view::npos;
        // A malformed "=?" also arrives here and loses nothing: its '=' is copied and the scan
        // resumes at the next character.
        out.push_back(value[i++]);
    }
    return out;
}

// Expects valid UTF-8, where C2 can only be a lead byte, so C2 followed by 80..9F is always a C1
// control. The pair C2 85 becomes a single '_', while C2 A0 is kept.
void replaceControls(std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) {
            out.push_back('_');
        } else if (b == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out.push_back('_');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    text = std::move(out);
}

}  // namespace ql::charset
