#include "harvester/multipart/PartsJoin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "common/ActivityLog.h"
#include "common/SpareBuffer.h"
#include "harvester/multipart/PartsStore.h"
#include "platform/FileSystem.h"

namespace ql {
namespace {

constexpr char kTerminator[] = "\r\n.\r\n";

std::string slotPath(const std::vector<std::optional<PartRecord>>& slots, size_t index,
                     const std::string& partsDir) {
    return partFilePath(partsDir, slots[index] ? slots[index]->fileName : std::string());
}

// Reads the whole file into out at used, straight into place, and moves used
// past it; false when it cannot be opened. A file larger than the room left
// still comes whole: out grows then (out's size is room, not content).
bool appendFile(const std::string& path, std::string& out, size_t& used, long& length) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    const size_t before = used;
    size_t done = 0;
    for (;;) {
        // At least one spare byte tells the end of the file from a file that grew.
        const size_t want = expected - done + 1;
        if (out.size() < before + done + want) out.resize(before + done + want);
        ssize_t n = ::read(fd, out.data() + before + done, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
        if (done > expected) expected = done + 65536;
    }
    ::close(fd);
    used = before + done;
    length = static_cast<long>(done);
    return true;
}

}  // namespace

/*
 * The parts are joined in memory rather than through a temporary file: the
 * log lines are the same, and a small temporary file system can no longer
 * truncate a post whose part files are deleted afterwards. Each part is read
 * straight into its place in a buffer sized from the part files up front.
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
        // The buffer of the post before, when it is large enough: no fresh
        // memory to fault in (or to zero) for every post. The parts are read
        // over what it held.
        joined = SpareBuffer::takeSized(total);
        size_t used = 0;
        for (int32_t n = 1; n <= found; ++n) {
            const size_t index = static_cast<size_t>(n - 1);
            std::string path = slotPath(slots, index, partsDir);
            long length = 0;
            if (!slots[index] || !appendFile(path, joined, used, length)) {
                writeLog("   Part %d (%s) is missing from the parts directory", n, path.c_str());
                continue;
            }
            writeLog("   Adding %ld bytes from part %d", length, n);
        }
        joined.resize(used);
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
