#pragma once
// The configuration file "groups": settings, then the servers with their
// groups. Reading is tolerant and keeps a damaged file as "groups.bad"; writing replaces the file
// atomically with mode 0600 (it holds server passwords). The settings'
// keys, their order and formats are the table of ConfigKeys.h.

#include <string>
#include <string_view>
#include <vector>

#include "harvester/config/Config.h"

namespace ql {

// Fills config (and config.servers) from fileName. A missing or unreadable
// file leaves the defaults. Hands LogFile and LoggingEnabled to the activity
// log as they are read. When the reading skipped a line or could not take
// one whole, the file is copied to fileName + ".bad" (mode 0600, replacing an
// older copy) and the warnings, one per line named, are written to the
// activity log and returned; empty for a sound file.
std::vector<std::string> readConfig(Config& config, const std::string& fileName);

// Writes the whole file from config and servers, setting config.TimeStamp and
// config.NumServers. False when it could not be written; the old file then
// stays as it was.
bool writeConfig(Config& config, const std::string& fileName,
                 const std::vector<ServerEntry>& servers);

// 0 when OutputDir accepts new files (empty: the working directory), 1 when not.
int checkOutputDir(const Config& config);

// Switches the activity log and names its file as config says: the log
// follows the settings in force, defaults included, whichever page of the
// notebook was visited.
void followLogSettings(const Config& config);

// Writes "Options:" and the settings dump to the activity log (never a
// server, login or password).
void logOptions(const Config& config);

// Splits the text after "Name=" into host, login and password.
void splitNameValue(std::string_view value, std::string& host, std::string& login,
                    std::string& password);

}  // namespace ql
