// libFuzzer target: random article texts through Decoder::decode, built by
// scripts/checks/fuzz-decoder.sh with clang and the sanitizers. The same
// texts go through both yEnc byte loops, which must agree with the rules
// read literally (YencReference), through the keyword index, which must
// agree with plain searching, and through the Base64 decoder, in place and
// in pieces, which must agree with the rules read literally.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/ActivityLog.h"
#include "common/ByteQueue.h"
#include "harvester/decoder/Base64Decoder.h"
#include "harvester/decoder/Decoder.h"
#include "harvester/decoder/TextIndex.h"
#include "harvester/decoder/TextScan.h"
#include "harvester/decoder/YencDecoder.h"
#include "tests/harvester/decoder/Base64Reference.h"
#include "tests/harvester/decoder/YencReference.h"

namespace {

const std::string& workDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/ql-fuzz-XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (made == nullptr) std::abort();
        std::string d = made;
        ::mkdir((d + "/out").c_str(), 0755);
        // Every log line is formatted and written, to /dev/null.
        ql::setLogFile("/dev/null");
        ql::setLogEnabled(1);
        return d;
    }();
    return dir;
}

void emptyDir(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        ::unlink((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
}

// Both yEnc loops against the reference on the text as the Decoder sees it.
void compareYencLoops(const char* text) {
    const char* end = text + std::strlen(text);
    ql::test::YencOutcome want = ql::test::yencReference(text, end, "f");
    for (auto loop : {ql::YencDecoder::Loop::Portable, ql::YencDecoder::Loop::Fastest}) {
        ql::ByteQueue out;
        const char* cursor = text;
        bool mismatch = false;
        int32_t count = ql::YencDecoder::decodeFile(cursor, end, out, "f", &mismatch, loop);
        if (count != want.count || out.frontSpan() != want.bytes || cursor != want.cursor ||
            mismatch != want.crcMismatch)
            std::abort();
    }
}

// The index's searches against scan::find (findIgnoreCase for header names), from a spread of start
// positions (the text's own end as the searches' end).
void compareIndex(const char* text, size_t length) {
    ql::TextIndex index;
    const char* end = index.build(text, length);
    if (end != text + std::strlen(text)) std::abort();
    static const char* const needles[] = {"boundary=",      "--",      ";\r\n", "Content-",
                                          "Content-Type: ", "uuencode"};
    auto size = static_cast<size_t>(end - text);
    for (size_t step : {size_t{0}, size / 7 + 1, size / 3 + 1, size / 2 + 1}) {
        const char* p = text + std::min(step, size);
        for (const char* n : needles) {
            // Header names match in either case.
            const bool anyCase = std::strncmp(n, "Content-", 8) == 0;
            const char* want =
                anyCase ? ql::scan::findIgnoreCase(p, end, n) : ql::scan::find(p, end, n);
            if (index.find(p, end, n) != want) std::abort();
        }
    }
}

void compareBase64Pieces(const char* text) {
    std::string whole(text);
    whole.resize(ql::base64::decodeInPlace(whole.data(), whole.size()));
    if (whole != ql::test::base64Reference(text)) std::abort();
    constexpr size_t kMin = ql::base64::Base64Decoder::kMinRoom;
    for (size_t room : {kMin, kMin + 13}) {
        ql::base64::Base64Decoder pieces(text, std::strlen(text));
        std::string joined;
        std::vector<char> buffer(room);
        while (!pieces.done()) {
            size_t n = pieces.next(buffer.data(), room);
            if (n > room) std::abort();
            joined.append(buffer.data(), n);
        }
        if (joined != whole) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = workDir();
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    compareYencLoops(text.data());
    compareIndex(text.data(), size);
    compareBase64Pieces(text.data());
    {
        ql::Decoder decoder((dir + "/out").c_str(), dir + "/decodes");
        // With the length: the text still ends at its first NUL.
        int32_t rc = decoder.decode(text.data(), size);
        if (rc < 0 || rc > 2) std::abort();
        for (int32_t i = 0; i < decoder.fileCount(); ++i) {
            const ql::FileStat& r = decoder.record(i);
            // A counted record that says written names a file of its size.
            if (r.errorCode() == 0 && r.action() == ql::FileStat::kActionNew) {
                struct stat st {};
                if (::stat(r.fullPath().c_str(), &st) != 0 ||
                    static_cast<uint64_t>(st.st_size) > r.size())
                    std::abort();
            }
        }
    }
    emptyDir(dir + "/out");
    ::unlink((dir + "/decodes").c_str());
    return 0;
}
