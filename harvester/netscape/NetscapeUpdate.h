#pragma once
// Marks a harvested group as read in the Netscape newsreader's subscription
// file NETSCAPEDIR/news/HOST.rc (HOST up to its first '.'): the line of the
// subscribed group becomes "GROUP: 1-LAST"; every other line is copied
// unchanged. The new content is complete before the file is replaced, and the
// replacement is atomic, so a failure leaves the file as it was. The outcome
// goes to the activity log.

#include <string>

namespace ql {

// netscapeDir ends with '/'. A host of the form "host:port" is taken without
// the port. Nothing happens when the host or the directory is empty.
void updateNetscapeNews(const std::string& netscapeDir, const std::string& host,
                        const std::string& group, unsigned long lastArticle);

// The subscription file's path for a host.
std::string netscapeNewsFile(const std::string& netscapeDir, const std::string& host);

}  // namespace ql
