#pragma once
// Sends the activity log to a file of a fresh directory for one test.

#include <string>

#include "common/ActivityLog.h"
#include "tests/support/TestDir.h"

namespace ql::test {

class LogCapture {
  public:
    LogCapture() {
        setLogFile(dir_.file("activity.log").c_str());
        setLogEnabled(1);
    }
    ~LogCapture() { setLogEnabled(0); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        flushLog();
        return readFile(dir_.file("activity.log"));
    }
    // Everything logged so far is forgotten.
    void clear() const {
        flushLog();
        dir_.write("activity.log", "");
    }
    bool contains(const std::string& line) const {
        return ("\n" + text()).find("\n" + line + "\n") != std::string::npos;
    }

  private:
    TestDir dir_;
};

}  // namespace ql::test
