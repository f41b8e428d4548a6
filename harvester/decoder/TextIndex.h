#pragma once
// TextIndex: one pass over an article that finds where it ends (its first
// NUL) and where the keywords the MIME parser searches for begin, so that
// the parser's searches over a large article (every "boundary=", every
// boundary line, a header that a part does not have) cost no further pass.
//
// A search through the index gives what scan::find gives on the text as it
// stands then: each hit is checked against the text, so joining header lines
// (which only overwrites CR LF with blanks, and so can only remove hits)
// leaves it exact. Needles that begin with "Content-" (header names) match
// in either case, as scan::findIgnoreCase finds them.

#include <cstddef>
#include <string_view>
#include <vector>

namespace ql {

class TextIndex {
  public:
    // Indexes [text, text + length), which must be followed by a readable
    // byte (the terminating NUL), up to its first NUL; returns that NUL (the
    // text's end).
    const char* build(const char* text, size_t length);
    bool built() const { return built_; }

    // True when needle begins with an indexed keyword: "boundary=", "--",
    // ";\r\n", "Content-" (in any case) or "uuencode".
    static bool covers(std::string_view needle);
    // The first occurrence of needle in [p, end), or null; needle must be covered.
    const char* find(const char* p, const char* end, std::string_view needle) const;
    char* find(char* p, char* end, std::string_view needle) const {
        return const_cast<char*>(find(static_cast<const char*>(p), end, needle));
    }

    // Every "--" (overlapping ones too), in order: each boundary begins with
    // one. Incomplete (and not to be used) when the text held too many.
    const std::vector<const char*>& dashes() const { return hits_[kDashes]; }
    bool dashesComplete() const { return !overflow_[kDashes]; }

  private:
    enum Key { kBoundary, kDashes, kFold, kContent, kUuencode, kKeys };
    static int keyOf(std::string_view needle);
    void note(const char* c, const char* limit);
#if defined(__x86_64__)
    const char* buildAvx2(const char*& p, const char* limit);
#endif

    std::vector<const char*> hits_[kKeys];
    // A keyword met more often than kept: its searches scan the text. So a
    // text of nothing but dashes costs no more memory than a part of itself.
    bool overflow_[kKeys] = {};
    size_t maxHits_ = 0;
    bool built_ = false;
};

}  // namespace ql
