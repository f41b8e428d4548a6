#pragma once
// What the fetch worker reports to its window. Every call comes from the
// worker's thread; an implementation that owns widgets hands the calls over
// to its own thread and must not block the worker.

#include <string>

namespace ql {

// How a fetch ended.
enum class FetchOutcome {
    Written,        // the group-list file was written
    NothingNew,     // no group received: the file is left as it was
    ConnectFailed,  // "Failed to connect to %s"
    LogonFailed,    // "Failed to logon user \"%s\""
    Incomplete,     // the list reply broke off: the file is left as it was
    WriteFailed,    // "Unable to record group list"
    Stopped,        // stop() was called: the file is left as it was
};

class FetchStatus {
  public:
    virtual ~FetchStatus() = default;
    // The current step (control 1003).
    virtual void showStep(const std::string& text) = 0;
    // The count or percentage (control 1001).
    virtual void showCount(const std::string& text) = 0;
    // The last group received or sorted (control 1002).
    virtual void showLastGroup(const std::string& text) = 0;
    // The progress timer is no longer wanted (sorting has begun).
    virtual void stopTimer() = 0;
    // The last call: the window shows message (when not empty) in a message
    // box and then closes.
    virtual void finished(FetchOutcome outcome, const std::string& message) = 0;
};

}  // namespace ql
