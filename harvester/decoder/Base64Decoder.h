#pragma once
// Base64 (RFC 2045) as news readers meet it: anything outside the alphabet
// is skipped, "=" ends the data.

#include <cstddef>

namespace ql::base64 {

// 0..63, or -1 outside the alphabet.
int base64Value(char c);

// Skips to the first alphabet character, "=" or end; value is 0 at "=" and end.
const char* nextBase64Char(const char* p, const char* end, int& value);

// Decodes [data, data + size) in place; returns the number of bytes decoded.
// A group cut short by the end yields nothing; decoding stops after a group
// followed by the end or "=".
size_t decodeInPlace(char* data, size_t size);

}  // namespace ql::base64
