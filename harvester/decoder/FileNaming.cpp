/*
 * Settles how a stretch of article text is encoded and under which path its file is written. The
 * decoder first calls detectEncoding, passes the kind to getDecodeFilename, which cuts the name
 * out of the matching marker and cleans it, and then has makeOutputPath turn the name into a path
 * nothing occupies yet. Text is handled as pointer ranges, and names as strings changed in place.
 * The functions keep no state between calls, but the order matters: the length and collision steps
 * expect a name that is already UTF-8 and free of separators.
 */
#include "harvester/decoder/FileNaming.h"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <new>

#include "common/ActivityLog.h"
#include "common/TextUtil.h"
#include "harvester/decoder/Charset.h"
#include "harvester/decoder/TextScan.h"
#include "harvester/records/FileStat.h"

namespace ql::naming {
namespace {

// A 256-entry table built at compile time, so testing a byte is one array read. Indexes go through
// unsigned char because a plain char of 0x80 or above may be negative.
struct CharSet {
    std::array<bool, 256> in{};
    explicit constexpr CharSet(const char* chars) {
        for (const char* c = chars; *c != '\0'; ++c) in[static_cast<unsigned char>(*c)] = true;
    }
    bool any(std::string_view s) const {
        for (char c : s)
            if (in[static_cast<unsigned char>(c)]) return true;
        return false;
    }
};

// Characters that uuencoded data may hold and xxencoded data may not. '+' and '-' are left out
// because both alphabets contain them, so they decide nothing.
constexpr CharSet kUuPunctuation("`!\"#$%&'()*,.;<=>?[]^");
// The reverse case: xxencoding uses lower-case letters, uuencoding does not.
constexpr CharSet kLowerCase("abcdefghijklmnopqrstuvwxyz");
constexpr CharSet kReplaced("\"/:&;\\<>%,*=|?~");

bool contains(std::string_view line, std::string_view needle) {
    return line.find(needle) != std::string_view::npos;
}

}  // namespace

// Walks the lines until one decides. A yEnc marker or a MIME header decides alone, while a begin
// line only sets beginSeen, since uuencoded and xxencoded files open alike and the data after it
// must tell them apart. A data line of nothing but capitals and digits fits both, so the next line
// is tried. Once a begin line was seen, the MIME test is no longer reached.
int32_t detectEncoding(const char* p, const char* end) {
    if (p >= end) return kEncodingNone;
    // "No CR after here" stays true further on, so LF-only texts cost one scan.
    const char* nextCr = nullptr;
    bool noCr = false;
    bool beginSeen = false;
    for (int examined = 0; examined < kMaxExaminedLines && p < end; ++examined) {
        if (!noCr && (nextCr == nullptr || nextCr < p)) {
            nextCr = scan::findChar(p, end, '\r');
            noCr = nextCr == nullptr;
        }
        const char* e = noCr ? scan::findChar(p, end, '\n') : nextCr;
        if (e == nullptr) e = end;
        std::string_view line(p, static_cast<size_t>(e - p));
        if (!line.empty()) {
            if (contains(line, "=ybegin ")) return kEncodingYenc;
            if (line.size() >= 6 && contains(line, "begin ")) {
                beginSeen = true;
            } else if (beginSeen) {
                // Punctuation is tested before lower case, so a line holding both counts as
                // uuencoded.
                if (kUuPunctuation.any(line)) return kEncodingUu;
                if (kLowerCase.any(line)) return kEncodingXx;
            } else if (scan::findIgnoreCase(line.data(), line.data() + line.size(),
                                            "Content-Transfer-Encoding") != nullptr) {
                return kEncodingMime;
            }
        }
        // A whole run of line breaks is skipped at once, so blank lines between text do not use up
        // the limit of examined lines.
        p = e;
        while (p < end && scan::isLineBreak(*p)) ++p;
    }
    return kEncodingNone;
}

namespace {

// Where a name copy that cannot be allocated is reported: the fixed site
// numbers the panic line names for a begin line, a MIME-style name, yEnc.
constexpr int kBeginNameSite = 357;
constexpr int kMimeNameSite = 464;
constexpr int kYencNameSite = 394;

void copyName(std::string& name, const char* from, const char* to, int site) {
    try {
        name.assign(from, to);
    } catch (const std::bad_alloc&) {
        auto bytes = static_cast<int>(to - from + 1);
        if (site == kYencNameSite) {
            writeLog("Error: getDecodeFilename (YENC)- can not allocate %d bytes at %d", bytes,
                     site);
        } else {
            writeLog("Error: getDecodeFilename - can not allocate %d bytes at %d", bytes, site);
        }
        panicExit();
    }
}

// The name up to the next CR, or the next LF when no CR follows; false when
// neither follows.
bool nameToLineEnd(const char* from, const char* end, std::string& name) {
    const char* e = scan::findChar(from, end, '\r');
    if (e == nullptr) e = scan::findChar(from, end, '\n');
    if (e == nullptr) return false;
    copyName(name, from, e, kMimeNameSite);
    return true;
}

// Takes everything after the mode up to the line end, so inner spaces survive: "begin 644 my
// pic.jpg" gives "my pic.jpg".
bool beginLineName(const char* p, const char* end, std::string& name) {
    const char* b = scan::find(p, end, "begin ");
    if (b == nullptr) return false;
    const char* modeEnd = scan::findChar(b + 6, end, ' ');
    if (modeEnd == nullptr) return false;
    const char* s = modeEnd;
    while (s < end && *s == ' ') ++s;
    copyName(name, s, scan::findLineEnd(s, end), kBeginNameSite);
    return true;
}

bool mimeStyleName(const char* p, const char* end, std::string& name) {
    // The order is a ranking: the first pattern found anywhere in the range wins, even if a later
    // one stands earlier in the text. Quoted forms precede bare ones, and the leading space keeps
    // " name=" from matching inside "filename=".
    static constexpr std::string_view kPatterns[] = {
        " filename=\"", " name=\"", " FILENAME=\"", " NAME=\"",
        " filename=",   " name=",   " NAME=",       " FILENAME=",
    };
    const char* m = nullptr;
    for (std::string_view pattern : kPatterns) {
        if ((m = scan::find(p, end, pattern)) != nullptr) break;
    }
    if (m == nullptr) return false;
    if (const char* q = scan::findChar(m, end, '"')) {
        const char* q2 = scan::findChar(q + 1, end, '"');
        if (q2 == nullptr) return false;
        copyName(name, q + 1, q2, kMimeNameSite);
        return true;
    }
    // Cannot be null, because each pattern contains '='.
    const char* eq = scan::findChar(m, end, '=');
    return nameToLineEnd(eq + 1, end, name);
}

bool yencName(const char* p, const char* end, std::string& name) {
    const char* b = scan::find(p, end, "=ybegin ");
    if (b == nullptr) return false;
    const char* e = scan::findChar(b, end, '\r');
    if (e == nullptr) e = scan::findChar(b, end, '\n');
    if (e == nullptr) return false;
    // The search stops at the end of the marker line, so a "name=" further down is not taken. The
    // name runs to the line end, spaces included.
    const char* n = scan::find(b, e, "name=");
    if (n == nullptr) return false;
    copyName(name, n + 5, e, kYencNameSite);
    return true;
}

}  // namespace

// On false, name is left empty: it is cleared first, and the helpers copy only when they succeed.
// An empty quoted name such as filename="" counts as not found.
bool getDecodeFilename(const char* p, const char* end, int32_t kind, std::string& name) {
    name.clear();
    bool found = false;
    switch (kind) {
        case kEncodingUu:
        case kEncodingXx:
            found = beginLineName(p, end, name);
            break;
        case kEncodingMime:
            found = mimeStyleName(p, end, name);
            break;
        case kEncodingYenc:
            found = yencName(p, end, name);
            break;
        default:
            break;
    }
    if (!found || name.empty()) return false;
    sanitizeFilename(name);
    return true;
}

// The conversion to UTF-8 comes first because replaceControls expects UTF-8. It can itself produce
// C1 controls: byte 0x81 becomes U+0081 and ends as '_'.
void sanitizeFilename(std::string& name) {
    const std::string utf8 = charset::toUtf8(name);
    std::string_view s(utf8);
    size_t first = 0;
    while (first < s.size() && isSpace(s[first])) ++first;
    std::string out;
    out.reserve(s.size() - first);
    for (size_t i = first; i < s.size(); ++i)
        if (s[i] != '"') out.push_back(s[i]);
    while (out.size() > 1 && isSpace(out.back())) out.pop_back();
    // Keep what follows the last separator that has something after it.
    size_t sep = out.size() >= 2 ? out.rfind('/', out.size() - 2) : std::string::npos;
    // Must precede the replacement below, which would turn the separators into '_'. "a/b/" is cut
    // to "b/" and ends as "b_". A backslash does not separate here, so "x\y.jpg" becomes
    // "x_y.jpg".
    if (sep != std::string::npos) out.erase(0, sep + 1);
    for (char& c : out)
        if (kReplaced.in[static_cast<unsigned char>(c)]) c = '_';
    charset::replaceControls(out);
    name = std::move(out);
}

// Returns the index of the dot, with 0 for none. A bare name whose only dot comes first, such as
// ".nfo", therefore also counts as having no extension.
size_t findExtension(std::string_view path) {
    for (size_t i = path.size(); i-- > 0;) {
        char c = path[i];
        if (c == '/' || c == '\\') return 0;
        if (c == '.') return i;
    }
    return 0;
}

namespace {

// Names longer than this do not fit a directory entry.
constexpr size_t kMaxNameBytes = 255;
// Room kept in a shortened name for the number mangleFilename inserts.
constexpr size_t kNumberRoom = 5;

// Where a cut at most at `at` leaves whole UTF-8 characters before it.
size_t characterBoundary(std::string_view s, size_t at) {
    while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xc0) == 0x80) --at;
    // Bytes of the form 10xxxxxx continue a character, so the cut has moved back to the first byte
    // of the character it would have split.
    return at;
}

// The last path component cut to limit bytes before its extension, which
// stays when it leaves room for a stem; extra bytes are kept free beside it.
std::string fittedComponent(std::string_view name, size_t limit) {
    if (name.size() <= limit) return std::string(name);
    size_t dot = findExtension(name);
    std::string_view extension = dot == 0 ? std::string_view() : name.substr(dot);
    // An overlong extension is treated as part of the stem and cut with it. With a limit of 250,
    // up to 62 bytes are kept, dot included.
    if (extension.size() > limit / 4) extension = {};
    std::string_view stem = name.substr(0, name.size() - extension.size());
    stem = stem.substr(0, characterBoundary(stem, limit - extension.size()));
    return std::string(stem) + std::string(extension);
}

}  // namespace

std::string shortenName(std::string_view name) {
    if (name.size() <= kMaxNameBytes) return std::string(name);
    // A 300-byte name ending in ".jpg" keeps up to 246 bytes of stem, 250 in all, so that "(000)"
    // still fits within 255.
    return fittedComponent(name, kMaxNameBytes - kNumberRoom);
}

void mangleFilename(std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link also counts as a taken name.
    if (lstat(path.c_str(), &st) != 0) return;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string original = path.substr(dir.size());
    // Each try starts from the original name, so numbers do not pile up: "a.jpg" becomes
    // "a(000).jpg", then "a(001).jpg". From attempt 1000 the number takes six bytes, which is why
    // the fit is worked out anew every time.
    for (unsigned long attempt = 0;; ++attempt) {
        std::string number = format("(%03lu)", attempt);
        // The number must fit the entry too: the name gives way before it.
        std::string name = original.size() + number.size() > kMaxNameBytes
                               ? fittedComponent(original, kMaxNameBytes - number.size())
                               : original;
        const size_t dot = findExtension(name);
        if (dot == 0) {
            path = dir + name + number;
        } else {
            path = dir + name.substr(0, dot) + number + name.substr(dot);
        }
        writeLog("   Mangling filename to \"%s\"", path.c_str());
        if (lstat(path.c_str(), &st) != 0) return;
    }
}

// Changes name to the last component of the chosen path, so a caller that needs the name as found
// must copy it beforehand. The decoder does so for its history, where a repost has to match
// despite an inserted number.
std::string makeOutputPath(std::string& name, const std::string& dir) {
    std::string path;
    if (!dir.empty()) {
        path = dir;
        path.push_back('/');
    }
    std::string fitted = shortenName(name);
    // Comparing sizes is enough, since shortenName returns a name unchanged or makes it shorter.
    if (fitted.size() != name.size()) {
        writeLog("   Shortening filename to \"%s\" (%lu bytes are more than a file name may have)",
                 fitted.c_str(), static_cast<unsigned long>(name.size()));
    }
    path += fitted;
    mangleFilename(path);
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash + 1 < path.size())
        name = path.substr(slash + 1);
    else if (slash == std::string::npos)
        name = path;
    return path;
}

}  // namespace ql::naming
