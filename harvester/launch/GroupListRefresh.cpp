#include "harvester/launch/GroupListRefresh.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace ql {

std::string fetcherPath(const std::string& programDir) {
    if (programDir.empty()) return "grpfetch";
    return programDir.back() == '/' ? programDir + "grpfetch" : programDir + "/grpfetch";
}

bool fetcherPresent(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

void keepOldList(const std::string& listPath) {
    const std::string backup = listPath + ".old";
    removeFile(backup);
    copyFile(listPath, backup);
}

bool startFetcher(const std::string& path, const std::string& server, const std::string& login,
                  const std::string& password, const ExitHandler& onExit) {
    const bool withLogin = !login.empty() && !password.empty();
    std::vector<std::pair<std::string, std::string>> env{
        {"QL_NNTP_USER", withLogin ? login : std::string()},
        {"QL_NNTP_PASS", withLogin ? password : std::string()},
    };
    return runDetachedArgv({path, server}, env, onExit);
}

FileStamp fileStamp(const std::string& path) {
    FileStamp stamp;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

bool isNewFile(const FileStamp& before, const std::string& path) {
    const FileStamp now = fileStamp(path);
    return now.exists && !(now == before) && ::access(path.c_str(), R_OK) == 0;
}

}  // namespace ql
