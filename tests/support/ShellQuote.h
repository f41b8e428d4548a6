#pragma once
// Quoting for the shell command lines that tests build.

#include <string>

namespace ql::test {

// s in single quotes, each ' in it written '\'': one word for /bin/sh,
// whatever s holds.
std::string shellQuoted(const std::string& s);

}  // namespace ql::test
