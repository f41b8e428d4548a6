/*
 * Keeps the reports of a fetch worker in memory so that a test can compare them with what it
 * expects. The worker's thread calls the overrides while the test's thread may call the getters,
 * so both sides take the same mutex. Records are appended and never cleared, so a fresh object is
 * needed wherever counts or steps of separate runs must not mix. Two helpers build fetch arguments
 * and split text into lines.
 */
#pragma once
// A FetchStatus that records what the worker reports, for the core tests.

#include <mutex>
#include <string>
#include <vector>

#include "fetcher/FetchArguments.h"
#include "fetcher/FetchStatus.h"

namespace ql::test {

class RecordingStatus : public FetchStatus {
  public:
    void showStep(const std::string& text) override { add(steps_, text); }
    void showCount(const std::string& text) override { add(counts_, text); }
    void showLastGroup(const std::string& text) override { add(lastGroups_, text); }
    void stopTimer() override {
        std::lock_guard<std::mutex> guard(lock_);
        ++timerStops_;
    }
    void finished(FetchOutcome outcome, const std::string& message) override {
        std::lock_guard<std::mutex> guard(lock_);
        ++finishedCalls_;
        outcome_ = outcome;
        message_ = message;
    }

    // The getters return copies made under the lock, so a caller can go through the result while
    // the worker still reports.
    std::vector<std::string> steps() const { return get(steps_); }
    std::vector<std::string> counts() const { return get(counts_); }
    std::vector<std::string> lastGroups() const { return get(lastGroups_); }
    int finishedCalls() const {
        std::lock_guard<std::mutex> guard(lock_);
        return finishedCalls_;
    }
    int timerStops() const {
        std::lock_guard<std::mutex> guard(lock_);
        return timerStops_;
    }
    std::string message() const {
        std::lock_guard<std::mutex> guard(lock_);
        return message_;
    }
    FetchOutcome outcome() const {
        std::lock_guard<std::mutex> guard(lock_);
        return outcome_;
    }

  private:
    // Callers pass a reference to the member without holding the lock; the vector itself is
    // touched only once the guard is in place.
    void add(std::vector<std::string>& to, const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        to.push_back(text);
    }
    std::vector<std::string> get(const std::vector<std::string>& from) const {
        std::lock_guard<std::mutex> guard(lock_);
        return from;
    }

    mutable std::mutex lock_;
    std::vector<std::string> steps_, counts_, lastGroups_;
    int timerStops_ = 0;
    int finishedCalls_ = 0;
    // Also what outcome() gives before finished() is called; finishedCalls() tells the two apart.
    FetchOutcome outcome_ = FetchOutcome::Stopped;
    std::string message_;
};

// The arguments of a fetch without log-on.
inline FetchArguments serverOnly(const std::string& server) {
    FetchArguments args;
    args.server = server;
    return args;
}

// The lines of a file's text.
inline std::vector<std::string> lines(const std::string& text) {
    // A final newline adds no empty entry, but an empty line in the middle does: "a\n\nb\n" gives
    // "a", "" and "b".
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Text after the last newline still counts as a line.
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace ql::test
