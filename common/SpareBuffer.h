#pragma once
// One large text buffer per thread, kept between uses: the joined text of a
// multipart post is built in it and the decoder hands it back once the post
// is decoded, so that the posts after the first fault in no fresh memory.

#include <cstddef>
#include <string>

namespace ql {

class SpareBuffer {
  public:
    // Storage smaller than this is not worth keeping; larger than kMaxKept
    // would hold too much memory between posts.
    static constexpr size_t kMinKept = size_t{1} << 20;
    static constexpr size_t kMaxKept = size_t{64} << 20;

    // An empty string with room for at least capacity bytes: the kept one
    // when it is large enough, else a new one (the kept one is freed). No
    // buffer is kept afterwards. Throws std::bad_alloc like reserve.
    static std::string take(size_t capacity);
    // A string of size bytes for the caller to overwrite: the kept buffer's
    // storage with whatever it held, so that only what lies beyond its last
    // size is zeroed, else a new one as take gives. No buffer is kept afterwards.
    static std::string takeSized(size_t size);
    // Keeps text's storage for the next take when it is at least kMinKept
    // and at most kMaxKept and larger than the one kept; text is left empty
    // then, otherwise unchanged.
    static void keep(std::string& text);
    // The capacity of the buffer kept by this thread (0 when none).
    static size_t keptCapacity();
};

}  // namespace ql
