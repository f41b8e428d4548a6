#pragma once
// The Base64 rules read literally, one group of four at a time: what the
// decoder's block loops are compared with.

#include <string>
#include <string_view>

namespace ql::test {

// The bytes of the text; text.data()[text.size()] must be readable.
std::string base64Reference(std::string_view text);

}  // namespace ql::test
