#pragma once
// Article numbers are 64 bits wide wherever they travel: servers passed
// 2^31 long ago. Files keep them as plain decimal numbers; texts print them
// with PRId64.

#include <cinttypes>
#include <cstdint>
#include <string_view>

#include "common/TextUtil.h"

namespace ql {

using ArticleNumber = std::int64_t;

// The leading decimal number of s (as leadingLong), saturating at the type's range.
inline ArticleNumber leadingArticleNumber(std::string_view s) {
    return leadingInt64(s);
}

}  // namespace ql
