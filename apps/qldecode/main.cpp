// qldecode [-o DIR] [--log FILE] FILE...
//
// Decodes each saved article FILE (header and body, or a body alone) with one
// decode call of the harvester's Decoder into DIR (default: the working
// directory), against the repost history "decodes" of the working directory.
// Prints one tab-separated line per counted record: decoded, crc-mismatch (a
// yEnc file kept although a CRC32 did not match), repost or error; the
// encoding; the size; the final file name. A non-zero decode
// result prints "error", the number and the group thread's log line for it.
// A FILE that gave no file gets one line on standard error saying why.
//
// Exit status: 0 when every FILE gave a decoded, crc-mismatch or repost record, 1
// otherwise, 2 for a usage error or an unreadable FILE (nothing is written).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "apps/qldecode/ArticleFile.h"
#include "common/ActivityLog.h"
#include "harvester/decoder/Decoder.h"
#include "harvester/records/FileStat.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNotDecoded = 1;
constexpr int kExitUsage = 2;

const char* const kUsage = "usage: qldecode [-o DIR] [--log FILE] FILE...\n";

int usageError(const char* why, const std::string& what = {}) {
    if (what.empty()) {
        std::fprintf(stderr, "qldecode: %s\n%s", why, kUsage);
    } else {
        std::fprintf(stderr, "qldecode: %s: %s\n", what.c_str(), why);
    }
    return kExitUsage;
}

const char* recordStatus(const ql::FileStat& rec) {
    if (rec.errorCode() != ql::FileStat::kWritten) return "error";
    if (rec.action() == ql::FileStat::kActionNew)
        return rec.crcMismatch() ? "crc-mismatch" : "decoded";
    if (rec.action() == ql::FileStat::kActionRepost) return "repost";
    return "error";
}

// Why a file gave nothing, for standard error.
std::string shortfallText(const ql::Decoder& decoder) {
    using Shortfall = ql::Decoder::Shortfall;
    switch (decoder.shortfall()) {
        case Shortfall::None:
            return "nothing decoded";
        case Shortfall::NoMarker:
            return "no encoded data found";
        case Shortfall::MarkerTooDeep:
            return "no encoded data in the first 100 lines (it begins on line " +
                   std::to_string(decoder.markerLine()) + ")";
        case Shortfall::NoFileName:
            return "no file name";
        case Shortfall::NoBytes:
            return "the encoded data decoded to nothing";
        case Shortfall::TooShort:
            return "too short: no MIME part of 9 bytes or more";
        case Shortfall::NoMimeFile:
            return "no Base64 or uuencoded MIME part";
        case Shortfall::CannotWrite:
            return "can not write the file";
    }
    return "nothing decoded";
}

}  // namespace

int main(int argc, char** argv) {
    std::string outputDir = ".";
    std::string logFile;
    std::vector<std::string> files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-o" || arg == "--log")) {
            if (i + 1 >= argc) return usageError("missing argument after option");
            (arg == "-o" ? outputDir : logFile) = argv[++i];
        } else if (options && (arg == "-h" || arg == "--help")) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option", std::string(arg));
        } else {
            files.emplace_back(arg);
        }
    }
    if (files.empty()) return usageError("no FILE given");
    struct stat st {};
    if (::stat(outputDir.c_str(), &st) != 0) return usageError(std::strerror(errno), outputDir);
    if (!S_ISDIR(st.st_mode)) return usageError("not a directory", outputDir);
    for (const std::string& f : files) {
        int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return usageError(std::strerror(errno), f);
        bool dir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        ::close(fd);
        if (dir) return usageError("is a directory", f);
    }

    if (!logFile.empty()) {
        ql::setLogFile(logFile.c_str());
        ql::setLogEnabled(1);
    }
    ql::Decoder decoder(outputDir.c_str());
    int status = kExitOk;
    for (const std::string& f : files) {
        ql::ArticleFile article;
        if (!article.read(f)) {
            std::fflush(stdout);
            ql::closeLog();
            return usageError(std::strerror(errno), f);
        }
        int32_t rc = decoder.decode(article.text(), article.size());
        bool kept = false;
        for (int32_t i = 0; i < decoder.fileCount(); ++i) {
            const ql::FileStat& rec = decoder.record(i);
            const char* what = recordStatus(rec);
            kept = kept || std::strcmp(what, "error") != 0;
            std::printf("%s\t%s\t%u\t%s\n", what, ql::encodingDisplayName(rec.encoding()),
                        static_cast<unsigned>(rec.size()), rec.name().c_str());
        }
        if (rc != ql::Decoder::kDecodeOk) {
            // The message as the group thread logs it, leading blanks and all.
            std::printf("error\t%d\t%s\n", static_cast<int>(rc), ql::decodeResultMessage(rc));
        }
        if (!kept) {
            status = kExitNotDecoded;
            std::fprintf(stderr, "qldecode: %s: %s\n", f.c_str(), shortfallText(decoder).c_str());
        }
    }
    std::fflush(stdout);
    ql::closeLog();
    return status;
}
