#pragma once
// "Refresh" in the "Host News Groups" dialog: the fetcher beside the
// harvester, the old list kept as "<server>.old", the fetcher started
// detached with the login in its environment, and telling a new list from
// the old one.

#include <cstdint>
#include <string>

#include "platform/Process.h"

namespace ql {

// The fetcher program in programDir ("grpfetch").
std::string fetcherPath(const std::string& programDir);
// True when path is a plain file we may execute.
bool fetcherPresent(const std::string& path);

// Deletes "<list>.old" and copies the list there (a file copy; a missing
// list leaves no backup).
void keepOldList(const std::string& listPath);

// Starts the fetcher detached in the working directory with the server name
// as its only argument. The login goes in QL_NNTP_USER and QL_NNTP_PASS when
// both are non-empty; otherwise both are set empty, so that a login in our
// own environment is never taken for this server's. No password is ever on a
// command line. onExit, when set, gets the fetcher's exit status on another
// thread. True when it started.
bool startFetcher(const std::string& path, const std::string& server, const std::string& login,
                  const std::string& password, const ExitHandler& onExit = {});

// What tells one version of a list file from another: the fetcher replaces
// the file whole (a new inode), so inode, size and time stamp differ.
struct FileStamp {
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp fileStamp(const std::string& path);
// True when a readable file is at path and it is not the one stamped before.
bool isNewFile(const FileStamp& before, const std::string& path);

}  // namespace ql
