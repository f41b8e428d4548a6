/*
 * Wraps text in single quotes for /bin/sh: it's becomes 'it'\''s', and empty text becomes ''.
 */
#include "tests/support/ShellQuote.h"

namespace ql::test {

std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace ql::test
