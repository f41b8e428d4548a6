#pragma once
// A parts directory in a fresh temporary directory, with the activity log
// captured, its parts store, and helpers to store parts of a post.

#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/TextUtil.h"
#include "harvester/headers/ArticleHeader.h"
#include "harvester/multipart/PartsStore.h"
#include "tests/harvester/multipart/LogCapture.h"
#include "tests/support/TestDir.h"

namespace ql::test {

// The part file names an index lists, in order, every listing.
inline std::vector<std::string> listedNames(const std::string& index) {
    std::vector<std::string> names;
    std::istringstream in(index);
    std::string first, second;
    while (std::getline(in, first) && std::getline(in, second)) {
        names.push_back(first.substr(first.find('x') + 1));
    }
    return names;
}

class PartsFixture {
  public:
    // By default the index file is rewritten at every pass that leaves a
    // dead record, so that each step shows in it at once.
    explicit PartsFixture(PartsIndexPolicy policy = PartsIndexPolicy{0, 0, {}})
        : parts(partsDir, std::move(policy)) {}
    PartsFixture(const PartsFixture&) = delete;
    PartsFixture& operator=(const PartsFixture&) = delete;

    // The summary header of part n of total of a post with this subject text.
    static ArticleHeader header(const std::string& name, int n, int total) {
        return ArticleHeader(
            format("Lines: 10\r\nSubject: %s (%d/%d)\r\n", name.c_str(), n, total));
    }

    std::optional<std::string> store(const std::string& name, int n, int total,
                                     const std::string& body, std::time_t now, int maxAge = 3) {
        return parts.storePart(header(name, n, total), body, completedA, completedB, maxAge, now);
    }

    std::string index() const { return readFile(partsIndexPath(partsDir)); }
    std::string path(const std::string& name) const { return partFilePath(partsDir, name); }
    static std::string name(std::time_t now, int counter) {
        return format("%08ld%03d", static_cast<long>(now), counter);
    }

    TestDir dir;
    std::string partsDir = dir.path() + "/";
    LogCapture log;
    long completedA = 0;
    long completedB = 0;
    PartsStore parts;
};

}  // namespace ql::test
