#pragma once
// The yEnc byte loop's fast part: 32 characters at a time with AVX2, chosen
// at run time; YencDecoder's portable steps do the rest.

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
};

}  // namespace ql
