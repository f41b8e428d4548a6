// libFuzzer target: random "groups" files through readConfig, then the file
// written from what was read, read again. Built by scripts/checks/fuzz-parsers.sh.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/ActivityLog.h"
#include "harvester/config/Config.h"
#include "harvester/config/ConfigFile.h"

namespace {

const std::string& workDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/ql-fuzz-config-XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (made == nullptr) std::abort();
        return std::string(made);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = workDir();
    std::string text(reinterpret_cast<const char*>(data), size);
    // The file names the log file: never let an input choose where it writes.
    for (size_t at = 0; (at = text.find("LogFile", at)) != std::string::npos; at += 7) {
        text[at + 6] = 'x';
    }
    const std::string file = dir + "/groups";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    ql::setLogFile("/dev/null");
    ql::Config config;
    config.LogFile = "/dev/null";
    ql::readConfig(config, file);
    ql::setLogFile("/dev/null");
    ql::Config again;
    if (ql::writeConfig(config, dir + "/written", config.servers)) {
        ql::readConfig(again, dir + "/written");
    }
    ql::setLogEnabled(0);
    return 0;
}
