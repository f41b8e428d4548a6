#pragma once
// One command of a PipelinedFetch and its reply; internal to nntp/.

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "nntp/PipelinedFetch.h"
#include "nntp/XhdrTable.h"

namespace ql {

struct PipelinedFetch::Request {
    Kind kind = Kind::Head;
    long article = 0;
    long last = 0;  // XHDR: the range's end
    long expectedLines = 0;
    std::string command;
    size_t estimate = 0;
    size_t held = 0;       // bytes counted as waiting
    bool counted = false;  // counted among the replies waiting
    bool needed = false;
    bool sent = false;
    bool done = false;
    bool dropped = false;
    // Results, written by the reader before done.
    bool ok = false;
    bool lost = false;
    bool neverRead = false;  // failed without its reply being read
    bool unsupported = false;
    bool retried = false;
    int count = -1;
    std::string text;
    XhdrTable table;
    std::vector<std::string> log;
    std::atomic<int> percent{0};
    std::atomic<int> lines{0};
    std::atomic<float> speed{0.0f};
};

}  // namespace ql
