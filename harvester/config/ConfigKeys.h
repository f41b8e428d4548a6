#pragma once
// The keys of the configuration file's Config section in one table. Each row
// says how the value is read into Config, how it is written, whether the
// file holds it and where the option dump shows it. Reading, writing and the
// dump all walk this table, so a key is added in one place.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "harvester/config/Config.h"

namespace ql {

// The longest path a setting, or the name of the file itself, keeps.
constexpr size_t kMaxConfigPath = 2047;

struct ConfigKey {
    enum class Kind {
        Text,            // a string field, cut to maxText characters
        Int,             // an int32_t field
        TimeStamp,       // Config::TimeStamp
        BandwidthLimit,  // Config::BandwidthLimit, written "%-6.0lf"
        UserInterface,   // Config::UserInterface, written "a,b,c,d,e"
        Ignored,         // read and dropped
    };
    enum class InFile {
        Value,     // written with its value
        Zero,      // written as 0 whatever its value
        ReadOnly,  // read, never written
    };
    // No place in the option dump.
    static constexpr int kNotDumped = 0;

    std::string_view name;
    Kind kind;
    std::string Config::*text = nullptr;
    int32_t Config::*integer = nullptr;
    size_t maxText = kMaxConfigPath;
    InFile inFile = InFile::Value;
    int dumpPlace = kNotDumped;  // 1 for the dump's first line, and so on
};

// Every key, in the order of the written file.
std::span<const ConfigKey> configKeys();

// The keys the option dump shows, in its order. Never a server, login or
// password: those are not keys of this section.
std::span<const ConfigKey* const> dumpedConfigKeys();

// The row of a key name, null for an unknown one.
const ConfigKey* findConfigKey(std::string_view name);

// Sets the key's field from the text after '='. LogFile and LoggingEnabled go
// to the activity log at once.
void setConfigValue(Config& config, const ConfigKey& key, std::string_view value);

// The key's value as the file and the dump write it.
std::string configValueText(const Config& config, const ConfigKey& key);

}  // namespace ql
