#include "harvester/multipart/PartRecord.h"

#include <charconv>
#include <climits>
#include <cstring>

#include "common/TextUtil.h"

namespace ql {
namespace {

// One number as sscanf reads "%lu" or "%d": blanks, an optional sign, at
// least one digit. Values beyond the range saturate.
bool scanNumber(const char*& p, bool& negative, unsigned long long& value) {
    while (isSpace(*p)) ++p;
    negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // A lone sign fails here too, with p already moved past it.
    if (*p < '0' || *p > '9') return false;
    value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // The limit keeps value * 10 + 9 from wrapping. Once saturated, value stays at ULLONG_MAX
        // while the remaining digits are still consumed.
        value = value > (ULLONG_MAX - 9) / 10 ? ULLONG_MAX
                                              : value * 10 + static_cast<unsigned>(*p - '0');
    }
    return true;
}

bool scanInt(const char*& p, int32_t& out) {
    bool negative = false;
    unsigned long long value = 0;
    if (!scanNumber(p, negative, value)) return false;
    if (negative) {
        // The magnitude of INT32_MIN is one more than INT32_MAX, so -2147483648 is still read
        // exactly.
        out = value > static_cast<unsigned long long>(INT32_MAX) + 1
                  ? INT32_MIN
                  : static_cast<int32_t>(0 - static_cast<int64_t>(value));
    } else {
        out = value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
    }
    return true;
}

void appendNumber(std::string& out, long long value) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

}  // namespace

bool parsePartRecordLine(const char* line, unsigned long& time, int32_t& partNumber,
                         int32_t& totalParts, const char*& fileName) {
    const char* p = line;
    bool negative = false;
    unsigned long long value = 0;
    if (!scanNumber(p, negative, value)) return false;
    if (value > ULONG_MAX) value = ULONG_MAX;
    // A minus sign wraps in unsigned arithmetic: "-1" gives ULONG_MAX.
    time = negative ? 0 - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    if (!scanInt(p, partNumber) || !scanInt(p, totalParts)) return false;
    // The scanned numbers cannot contain an 'x', so searching from the start of the line finds the
    // one after them; "5 1 3 xax.bin" gives "ax.bin".
    const char* x = std::strchr(line, 'x');
    if (x == nullptr) return false;
    fileName = x + 1;
    return true;
}

// Neither string may hold a line end, since the reader would take the remainder for the next line.
void appendPartRecord(std::string& out, long time, int32_t partNumber, int32_t totalParts,
                      std::string_view fileName, std::string_view signature) {
    appendNumber(out, time);
    out += ' ';
    appendNumber(out, partNumber);
    out += ' ';
    appendNumber(out, totalParts);
    out += " x";
    out += fileName;
    out += '\n';
    out += signature;
    out += '\n';
}

std::string formatPartRecord(long time, int32_t partNumber, int32_t totalParts,
                             const std::string& fileName, const std::string& signature) {
    std::string out;
    appendPartRecord(out, time, partNumber, totalParts, fileName, signature);
    return out;
}

}  // namespace ql
