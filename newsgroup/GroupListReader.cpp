#include "newsgroup/GroupListReader.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>

#include "common/TextUtil.h"

namespace ql {

size_t nextBatchSize(size_t previous, long loaded, long expected) {
    size_t size = previous == 0 ? kFirstBatch : std::min(previous + kBatchGrowth, kLargestBatch);
    // With 50 of 120 names loaded after a batch of 50, the size would be 100 but becomes 70.
    const long remaining = expected - loaded;
    if (remaining > 0 && static_cast<size_t>(remaining) < size)
        size = static_cast<size_t>(remaining);
    return size;
}

GroupListReader::~GroupListReader() {
    // getline allocates this buffer with malloc, so it needs free, not delete.
    std::free(buffer_);
}

bool GroupListReader::readLine(std::string& line, size_t max) {
    const ssize_t n = ::getline(&buffer_, &bufferSize_, file_.get());
    if (n < 0) return false;
    std::string_view text(buffer_, static_cast<size_t>(n));
    text = beforeLineEnd(text);
    line.assign(text.substr(0, max));
    return true;
}

bool GroupListReader::open(const std::string& path) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    refreshed_.clear();
    expected_ = 0;
    if (!file_) return false;
    std::string line;
    if (readLine(line, 79)) {
        refreshed_ = line.substr(0, line.find('/'));
        if (readLine(line, 4095)) expected_ = leadingLong(line);
    }
    return true;
}

size_t GroupListReader::readNames(size_t max, std::vector<std::string>& out) {
    if (!file_) return 0;
    size_t count = 0;
    std::string name;
    while (count < max && readLine(name, 254)) {
        out.push_back(name);
        ++count;
    }
    return count;
}

}  // namespace ql
