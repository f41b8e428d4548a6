#pragma once
// The group-list file of one server: written by the fetcher, read back by it
// for the NEWGROUPS date, read by the harvester's group dialog.
//
//   line 1  "%b %d %Y/%y%m%d %H%M%S" in local time (English month names)
//   line 2  the number of names
//   line 3… one name per line
//
// The text after the slash of line 1 is the date NEWGROUPS takes.

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "newsgroup/GroupNameList.h"

namespace ql {

// The file's name for a server name: the name itself, each '/' (of an
// "nntps://" name) turned into '_', so that the file lies in the working
// directory: "nntps:__news.example:563".
std::string groupListFileName(const std::string& server);

// Line 1 for the time t (local time), without its line end.
std::string groupListDateLine(std::time_t t);

// Writes the file, replacing an old one; each name is written up to its first
// blank, in the list's order. False when it cannot be written (the fetcher
// shows "Unable to record group list").
bool writeGroupListFile(const std::string& path, const GroupNameList& names, std::time_t now);
bool writeGroupListFile(const std::string& path, const std::vector<std::string>& names,
                        std::time_t now);

// The text after the slash of line 1 without its line end, e.g. "010105 123456";
// nothing when the file is missing or line 1 has no slash followed by a digit.
std::optional<std::string> readGroupListStartDate(const std::string& path);

// The names of lines 3… (as many as line 2 says), appended to names; none
// when the file is missing. Callers read them only when a start date was found.
void readGroupListNames(const std::string& path, GroupNameList& names);
std::vector<std::string> readGroupListNames(const std::string& path);

}  // namespace ql
