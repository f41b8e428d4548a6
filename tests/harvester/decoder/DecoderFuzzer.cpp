// libFuzzer target: random article texts through Decoder::decode, built by
// scripts/checks/fuzz-decoder.sh with clang and the sanitizers. The same
// texts go through both yEnc byte loops, which must agree with the rules
// read literally (YencReference).

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/ActivityLog.h"
#include "common/ByteQueue.h"
#include "harvester/decoder/Decoder.h"
#include "harvester/decoder/YencDecoder.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = workDir();
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    compareYencLoops(text.data());
    {
        ql::Decoder decoder((dir + "/out").c_str(), dir + "/decodes");
        int32_t rc = decoder.decode(text.data());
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
