/*
 * Sets the defaults decided at run time; a SOCKS_SERVER value is cut to 79 characters.
 */
#include "harvester/config/Config.h"

#include <cstdlib>

namespace ql {

Config::Config() {
    LogFile = "logfile.txt";
    if (const char* socks = std::getenv("SOCKS_SERVER")) {
        SocksServer = std::string(socks).substr(0, 79);
        SocksEnabled = 1;
        socksFromEnvironment = SocksServer;
    }
}

}  // namespace ql
