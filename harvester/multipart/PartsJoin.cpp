#include "harvester/multipart/PartsJoin.h"

#include <sys/stat.h>

#include <cstdio>
#include <new>

#include "common/ActivityLog.h"
#include "harvester/multipart/PartsStore.h"
#include "platform/FileSystem.h"

namespace ql {
namespace {

constexpr char kTerminator[] = "\r\n.\r\n";

std::string slotPath(const std::vector<std::optional<PartRecord>>& slots, size_t index,
                     const std::string& partsDir) {
    return partFilePath(partsDir, slots[index] ? slots[index]->fileName : std::string());
}

// Appends the whole file to out; false when it cannot be opened.
bool appendFile(const std::string& path, std::string& out, long& length) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    struct stat st {};
    if (::fstat(fileno(file), &st) == 0 && st.st_size > 0) {
        out.reserve(out.size() + static_cast<size_t>(st.st_size));
    }
    size_t before = out.size();
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
    std::fclose(file);
    length = static_cast<long>(out.size() - before);
    return true;
}

}  // namespace

/*
 * The parts are joined in memory rather than through a temporary file: the
 * log lines are the same, and a small temporary file system can no longer
 * truncate a post whose part files are deleted afterwards.
 */
std::optional<std::string> joinParts(const std::vector<std::optional<PartRecord>>& slots,
                                     int32_t found, const std::string& partsDir, long& completedA,
                                     long& completedB) {
    writeLog("   Found all parts");
    writeLog("   Concatenating %d parts", found);
    std::string joined;
    try {
        // One allocation for the whole post: growing part by part doubles the
        // buffer and holds two copies at once, which dominates peak memory.
        size_t total = sizeof kTerminator + 1024;
        for (int32_t n = 1; n <= found; ++n) {
            struct stat st {};
            const size_t index = static_cast<size_t>(n - 1);
            if (slots[index] && ::stat(slotPath(slots, index, partsDir).c_str(), &st) == 0) {
                total += static_cast<size_t>(st.st_size);
            }
        }
        joined.reserve(total);
        for (int32_t n = 1; n <= found; ++n) {
            const size_t index = static_cast<size_t>(n - 1);
            std::string path = slotPath(slots, index, partsDir);
            long length = 0;
            if (!slots[index] || !appendFile(path, joined, length)) {
                writeLog("   Part %d (%s) is missing from the parts directory", n, path.c_str());
                continue;
            }
            writeLog("   Adding %ld bytes from part %d", length, n);
        }
        joined += kTerminator;
        joined.reserve(joined.size() + 1024);
    } catch (const std::bad_alloc&) {
        writeLog("Failed to create a temporary file!");
        return std::nullopt;
    }
    writeLog("   Multipart article is %u bytes", static_cast<unsigned>(joined.size()));
    ++completedA;
    ++completedB;
    return joined;
}

}  // namespace ql
