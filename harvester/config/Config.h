#pragma once
// The process-wide settings record and the servers and groups read from the
// configuration file "groups". Member names are the file's keys.
//
// Threads: filled on the main thread by readConfig, edited there by the
// notebook and the group dialog, read by the harvest threads without a lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ArticleNumber.h"

namespace ql {

// The longest texts of a server's and a group's fields, wherever they are
// entered, read or kept (dialogs, the file, the tree, the subcommands).
inline constexpr size_t kMaxHostName = 255;   // a server's name, "host:port" included
inline constexpr size_t kMaxLoginText = 31;   // a login, and a password
inline constexpr size_t kMaxGroupName = 255;  // a group's name

struct GroupEntry {
    std::string name;               // at most kMaxGroupName characters
    ArticleNumber nextArticle = 0;  // last article processed; negative counts back from the newest
    int32_t cullSize = 0;           // kilobytes
    int skip = 0;                   // 1: not processed during a run
    int collapsed = 0;              // 1: node shown collapsed
};

// The range of a server's "Connections" setting.
constexpr int32_t kMinConnections = 1;
constexpr int32_t kMaxConnections = 50;

struct ServerEntry {
    std::string host;      // host name or address, optionally "host:port"; at most kMaxHostName
    std::string login;     // at most kMaxLoginText characters
    std::string password;  // at most kMaxLoginText characters
    std::vector<GroupEntry> groups;
    int32_t connections = 1;  // kMinConnections..kMaxConnections at once to this server
    bool compress = false;    // COMPRESS DEFLATE where the server offers it
};

// Indexes into Config::UserInterface.
enum UserInterfaceField : size_t {
    kUiUnattended = 0,
    kUiShowAllFiles = 1,
    kUiSmallIcons = 2,
    kUiLoopCount = 3,
    kUiLoopWaitSeconds = 4,
};

struct Config {
    // Constructs with the defaults; SOCKS_SERVER decides SocksServer and SocksEnabled.
    Config();

    std::string fileName;  // file last read or written
    std::string OutputDir;
    std::string PartsDir;
    std::string NetscapeDir;
    std::string LogFile;
    std::string FilterFile;
    std::string PostProcessCommand;
    std::string TCPSettings;
    int32_t LineCullAmount = 5;
    int32_t MaxPartAge = 3;
    int32_t MaxDownloadSize = 0;
    int32_t MaxNumArticles = 0;
    int32_t NumServers = 0;
    double BandwidthLimit = 0.0;
    int32_t HeaderCacheSize = 128;
    int32_t PriorityClass = 1;
    int32_t PriorityValue = 0;
    int32_t MaxNumParts = 30;
    int32_t MaxPartLines = 40000;
    int32_t MultipartEnabled = 0;
    int32_t MultipartFullStop = 2;
    int32_t LoggingEnabled = 1;
    int32_t LogSpawn = 0;
    int32_t PostProcessingEnabled = 0;
    int32_t FilterEnabled = 0;
    int32_t FastNameFilterEnabled = 0;
    std::array<int32_t, 5> UserInterface{0, 0, 0, 0, 1800};
    uint32_t TimeStamp = 0;
    std::vector<ServerEntry> servers;
    std::string SocksServer;  // at most 79 characters
    int32_t SocksEnabled = 0;
    // SOCKS_SERVER's value while SocksServer is taken from it: it may hold the
    // proxy's password, so it stays in memory and "groups" never gets it.
    std::string socksFromEnvironment;
};

}  // namespace ql
