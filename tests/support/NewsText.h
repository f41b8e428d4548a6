#pragma once
// Texts in the form a news server hands them out: CR LF line ends, and
// uuencoded files made by the real encoder (sharutils' uuencode).

#include <string>

namespace ql::test {

// LF line ends to CR LF (lines already ending in CR LF are kept).
std::string toCrLf(const std::string& text);

// sharutils' uuencode of bytes under the file name name, with CR LF line
// ends. The bytes are written to dir/uuencode.in first. Fails the test when
// uuencode does not run.
std::string uuencodeCrLf(const std::string& dir, const std::string& name, const std::string& bytes);

}  // namespace ql::test
