#include "harvester/netscape/NetscapeUpdate.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/ActivityLog.h"
#include "common/TextUtil.h"
#include "platform/FileSystem.h"

namespace ql {

std::string netscapeNewsFile(const std::string& netscapeDir, const std::string& host) {
    std::string name = host.substr(0, host.find(':'));
    name = name.substr(0, name.find('.'));
    return netscapeDir + "news/" + name + ".rc";
}

void updateNetscapeNews(const std::string& netscapeDir, const std::string& host,
                        const std::string& group, unsigned long lastArticle) {
    if (host.empty() || netscapeDir.empty()) return;
    writeLog("Updating Netscape News...");
    const std::string path = netscapeNewsFile(netscapeDir, host);
    std::string content;
    if (!readWholeFile(path, content)) {
        writeLog("Can't find Netscape News groups file!\n\"%s\"", path.c_str());
        return;
    }
    // The copy is made in memory; only the first line naming the group changes.
    std::string updated;
    updated.reserve(content.size() + 32);
    bool found = false;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        size_t next = end == std::string::npos ? content.size() : end + 1;
        std::string_view line(content.data() + pos, next - pos);
        if (!found) {
            std::string_view text = line.substr(0, line.find(':'));
            if (text == group) {
                found = true;
                updated += format("%s: 1-%lu\n", group.c_str(), lastArticle);
                pos = next;
                continue;
            }
        }
        updated.append(line);
        pos = next;
    }
    // The file is replaced whole, so that a failure leaves it as it was; as
    // with a rewrite in place, a file the user may not write stays unchanged.
    struct stat info {};
    mode_t mode = stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
    if (access(path.c_str(), W_OK) != 0 || !writeFileAtomically(path, updated, mode)) {
        writeLog("Failed to update Netscape News groups file");
        return;
    }
    writeLog("Netscape News groups file updated.");
}

}  // namespace ql
