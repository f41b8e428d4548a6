#pragma once
// The yEnc byte loop's vector parts: 32 characters at a time with AVX2,
// chosen at run time, or runs of 16 with SSE2 where AVX2 is not used;
// YencDecoder's portable steps do the rest.

namespace ql {

class YencSimd {
  public:
    // True when the processor has AVX2 (and POPCNT).
    static bool available();

    // Decodes plain data from p in blocks of 32 characters, each wholly
    // before stop with one character to spare, while out stays at or below
    // outLimit (32 bytes are stored per block). A block is left to the
    // portable steps when it holds a keyword start ("=y") or two '=' in a row.
    // p[-1] must be readable and p must not be an escaped character.
    // CR and LF are dropped, escapes undone, and a dot that follows an LF and
    // precedes another dot is dropped. Returns where it stopped; out is moved
    // past the bytes written.
    static const char* decode(const char* p, const char* stop, char*& out, const char* outLimit);

    // Without AVX2: copies runs of plain characters 16 at a time (SSE2),
    // subtracting 42, and looks only at CR, LF and '=', undoing escapes and
    // dot-stuffing, while out has 16 bytes of room before outEnd. Stops before
    // an '=' that escapes 'y' or '=' (a keyword line, or what may start one).
    // Returns where it stopped; out is moved past the bytes written.
    static const char* decodeRuns(const char* p, const char* stop, char*& out, char* outEnd);

    // At a position right after an LF: the first of two dots is NNTP dot-stuffing.
    static const char* skipStuffedDot(const char* p, const char* stop) {
        return stop - p >= 2 && p[0] == '.' && p[1] == '.' ? p + 1 : p;
    }
};

}  // namespace ql
