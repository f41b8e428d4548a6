/*
 * Maps each key of the settings section to its Config field and converts between the field and its
 * text. One table drives reading, writing and the options dump: readConfig finds a row by name and
 * passes it to setConfigValue, while writeConfig and logOptions walk rows and ask configValueText
 * for the text. Table order is the order in the file; the dump has its own order, derived at
 * compile time from each row's place number.
 */
#include "harvester/config/ConfigKeys.h"

#include <array>

#include "common/ActivityLog.h"
#include "common/TextUtil.h"

namespace ql {
namespace {

constexpr size_t kMaxSocksServer = 79;

using Kind = ConfigKey::Kind;
using InFile = ConfigKey::InFile;
constexpr int kNotDumped = ConfigKey::kNotDumped;

// The kind tells which member pointer of a row is set: text for Text, integer for Int, neither for
// the others. The conversions dereference by kind without a null test, so rows are built through
// these three helpers.
constexpr ConfigKey text(std::string_view name, std::string Config::*field, int dumpPlace,
                         size_t maxText = kMaxConfigPath) {
    return {name, Kind::Text, field, nullptr, maxText, InFile::Value, dumpPlace};
}

constexpr ConfigKey number(std::string_view name, int32_t Config::*field, int dumpPlace,
                           InFile inFile = InFile::Value) {
    return {name, Kind::Int, nullptr, field, kMaxConfigPath, inFile, dumpPlace};
}

constexpr ConfigKey special(std::string_view name, Kind kind, int dumpPlace = kNotDumped,
                            InFile inFile = InFile::Value) {
    return {name, kind, nullptr, nullptr, kMaxConfigPath, inFile, dumpPlace};
}

// A new row with a dump place needs the next free number, or the assertion below stops the build.
// SmallIcons is accepted on reading but neither stored nor written, so a file that has it brings
// no unknown-setting warning.
constexpr ConfigKey kKeys[] = {
    special("TimeStamp", Kind::TimeStamp),
    text("OutputDir", &Config::OutputDir, 1),
    text("PartsDir", &Config::PartsDir, 2),
    number("MaxNumParts", &Config::MaxNumParts, 3),
    number("MaxPartLines", &Config::MaxPartLines, 4),
    number("MultipartEnabled", &Config::MultipartEnabled, 5),
    number("MultipartFullStop", &Config::MultipartFullStop, kNotDumped),
    text("NetscapeDir", &Config::NetscapeDir, kNotDumped),
    text("SocksServer", &Config::SocksServer, kNotDumped, kMaxSocksServer),
    number("SocksEnabled", &Config::SocksEnabled, kNotDumped),
    text("FilterFile", &Config::FilterFile, 6),
    number("FilterEnabled", &Config::FilterEnabled, 7),
    number("FastNameFilterEnabled", &Config::FastNameFilterEnabled, 8),
    text("LogFile", &Config::LogFile, 9),
    number("LogSpawn", &Config::LogSpawn, 11),
    number("LoggingEnabled", &Config::LoggingEnabled, 10),
    text("PostProcessCommand", &Config::PostProcessCommand, 12),
    number("PostProcessingEnabled", &Config::PostProcessingEnabled, 13),
    special("BandwidthLimit", Kind::BandwidthLimit, 22),
    number("MaxDownloadSize", &Config::MaxDownloadSize, 14),
    // A limit put into the file by hand applies until the next save.
    number("MaxNumArticles", &Config::MaxNumArticles, 15, InFile::Zero),
    number("MaxPartAge", &Config::MaxPartAge, 16),
    number("LineCullAmount", &Config::LineCullAmount, 17),
    number("HeaderCacheSize", &Config::HeaderCacheSize, 18),
    text("TCPSettings", &Config::TCPSettings, 19),
    number("PriorityClass", &Config::PriorityClass, 20),
    number("PriorityValue", &Config::PriorityValue, 21),
    special("UserInterface", Kind::UserInterface),
    number("NumServers", &Config::NumServers, kNotDumped),
    special("SmallIcons", Kind::Ignored, kNotDumped, InFile::ReadOnly),
};

constexpr size_t dumpedCount() {
    size_t n = 0;
    for (const ConfigKey& k : kKeys) n += k.dumpPlace != kNotDumped ? 1 : 0;
    return n;
}

// The dump's places are 1 to dumpedCount(), each taken once.
constexpr bool dumpPlacesAreDense() {
    for (size_t place = 1; place <= dumpedCount(); ++place) {
        size_t holders = 0;
        for (const ConfigKey& k : kKeys) holders += k.dumpPlace == static_cast<int>(place) ? 1 : 0;
        if (holders != 1) return false;
    }
    return true;
}
// This keeps kDumped sound: a gap would leave a null pointer in it, which logOptions would
// dereference, and a place above the count would index past its end.
static_assert(dumpPlacesAreDense());

constexpr std::array<const ConfigKey*, dumpedCount()> kDumped = [] {
    std::array<const ConfigKey*, dumpedCount()> order{};
    for (const ConfigKey& k : kKeys) {
        // Places start at 1, indexes at 0: LoggingEnabled with place 10 lands in order[9], ahead
        // of LogSpawn in order[10], though the table has them the other way round.
        if (k.dumpPlace != kNotDumped) order[static_cast<size_t>(k.dumpPlace - 1)] = &k;
    }
    return order;
}();

// The leading number at position pos of value; 0 beyond its end.
int32_t numberAt(std::string_view value, size_t pos) {
    return pos < value.size() ? leadingInt(value.substr(pos)) : 0;
}

// Reads three one-digit flags at fixed positions 0, 2 and 4, then two numbers of free length.
// "0,0,1,3,1800" gives flags 0, 0, 1, loop count 3 from position 6 and, after the comma at 7, a
// wait of 1800. A flag of two digits would shift everything behind it.
void readUserInterface(Config& c, std::string_view v) {
    for (size_t i = 0; i < 3; ++i) {
        size_t pos = i * 2;
        c.UserInterface[i] = pos < v.size() ? v[pos] - '0' : 0;
    }
    c.UserInterface[kUiLoopCount] = numberAt(v, 6);
    if (v.size() > 6) {
        size_t comma = v.find(',', 6);
        // Without this comma the wait keeps its earlier value, while missing flags and a missing
        // loop count become 0.
        if (comma != std::string_view::npos)
            c.UserInterface[kUiLoopWaitSeconds] = numberAt(v, comma + 1);
    }
}

}  // namespace

std::span<const ConfigKey> configKeys() {
    return kKeys;
}

std::span<const ConfigKey* const> dumpedConfigKeys() {
    return kDumped;
}

// The match is exact, including case. The pointer refers to the static table and stays valid.
const ConfigKey* findConfigKey(std::string_view name) {
    for (const ConfigKey& k : kKeys) {
        if (k.name == name) return &k;
    }
    return nullptr;
}

void setConfigValue(Config& c, const ConfigKey& key, std::string_view value) {
    switch (key.kind) {
        case Kind::Text: {
            std::string& field = c.*key.text;
            field.assign(value.substr(0, key.maxText));
            // Passed on at once, so that warnings readConfig logs after reading go to the
            // configured log.
            if (key.text == &Config::LogFile) setLogFile(field.c_str());
            break;
        }
        case Kind::Int:
            c.*key.integer = leadingInt(value);
            if (key.integer == &Config::LoggingEnabled) setLogEnabled(c.LoggingEnabled);
            break;
        case Kind::TimeStamp:
            // Read as long because an unsigned 32-bit stamp can exceed 2147483647, the largest
            // int32_t.
            c.TimeStamp = static_cast<uint32_t>(leadingLong(value));
            break;
        case Kind::BandwidthLimit:
            c.BandwidthLimit = leadingDouble(value);
            break;
        case Kind::UserInterface:
            readUserInterface(c, value);
            break;
        case Kind::Ignored:
            break;
    }
}

std::string configValueText(const Config& c, const ConfigKey& key) {
    switch (key.kind) {
        case Kind::Text:
            return c.*key.text;
        case Kind::Int:
            return format("%ld", static_cast<long>(c.*key.integer));
        case Kind::TimeStamp:
            return format("%lu", static_cast<unsigned long>(c.TimeStamp));
        case Kind::BandwidthLimit:
            // Rounded to a whole number and padded on the right to six characters: 1500.4 becomes
            // "1500" and two blanks. The fraction is lost on saving; the blanks go when the reader
            // trims the line.
            return format("%-6.0lf", c.BandwidthLimit);
        case Kind::UserInterface: {
            const auto& ui = c.UserInterface;
            return format("%d,%d,%d,%d,%d", ui[0], ui[1], ui[2], ui[3], ui[4]);
        }
        case Kind::Ignored:
            break;
    }
    return {};
}

}  // namespace ql
