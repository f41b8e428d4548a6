#include "fetcher/GroupFetcher.h"

#include "common/TextUtil.h"
#include "fetcher/GroupNames.h"
#include "newsgroup/GroupListFile.h"
#include "platform/ThreadPriority.h"

namespace ql {
namespace {

NntpOptions fetcherOptions() {
    NntpOptions options;
    options.variant = NntpVariant::Fetcher;
    return options;
}

// Printable and not white space, in any locale.
bool showable(const std::string& name) {
    for (char c : name) {
        if (c < '!' || c > '~') return false;
    }
    return true;
}

}  // namespace

GroupFetcher::GroupFetcher(FetchArguments args, std::string listPath, FetchStatus& status)
    : args_(std::move(args)),
      listPath_(std::move(listPath)),
      status_(status),
      client_(args_.server.c_str(), 0, fetcherOptions()),
      clock_([] { return std::time(nullptr); }) {}

GroupFetcher::~GroupFetcher() {
    stop();
    join();
}

bool GroupFetcher::start() {
    if (thread_.joinable()) return false;
    running_ = true;
    try {
        thread_ = std::thread([this] {
            ownThread_ = true;
            run();
        });
    } catch (const std::system_error&) {
        running_ = false;
        return false;
    }
    return true;
}

FetchOutcome GroupFetcher::run() {
    FetchOutcome outcome = fetch();
    running_ = false;
    return outcome;
}

void GroupFetcher::stop() {
    stopped_ = true;
    client_.interrupt();
}

void GroupFetcher::join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::optional<FetchTick> GroupFetcher::tick() const {
    const int32_t n = progress_.load();
    if (n <= 0) return std::nullopt;
    FetchTick tick;
    tick.count = std::to_string(n);
    std::lock_guard<std::mutex> guard(lastLock_);
    if (showable(lastLine_)) tick.lastGroup = lastLine_;
    return tick;
}

FetchOutcome GroupFetcher::end(FetchOutcome outcome, const std::string& message) {
    client_.close();
    // Once stopped, nothing but a file already written is worth telling.
    if (stopped_ && outcome != FetchOutcome::Written) {
        outcome = FetchOutcome::Stopped;
        status_.finished(outcome, std::string());
    } else {
        status_.finished(outcome, message);
    }
    return outcome;
}

FetchOutcome GroupFetcher::fetch() {
    status_.showStep("Connecting...");
    // A server that answers "not ready" counts as connected: the list
    // command then gets the refusal.
    if (client_.open() == 0) {
        // The fetcher writes no log: a refused certificate says why here.
        if (!client_.tlsFailure().empty()) {
            return end(FetchOutcome::ConnectFailed,
                       format("Failed to connect to %s (%s)", args_.server.c_str(),
                              client_.tlsFailure().c_str()));
        }
        return end(FetchOutcome::ConnectFailed,
                   format("Failed to connect to %s", args_.server.c_str()));
    }
    if (args_.login) {
        status_.showStep("Logon...");
        if (!client_.login(args_.user.c_str(), args_.password.c_str())) {
            return end(FetchOutcome::LogonFailed,
                       format("Failed to logon user \"%s\"", args_.user.c_str()));
        }
        status_.showStep("Logon... OK");
    }
    if (stopped_) return end(FetchOutcome::Stopped);

    const std::optional<std::string> startDate = readGroupListStartDate(listPath_);
    GroupNameList names;
    if (startDate) readGroupListNames(listPath_, names);
    const size_t stored = names.size();
    status_.showStep(startDate ? "Updating Groups..." : "Fetching Groups...");

    // The file's date is the moment the list was asked for: a group created
    // while the list is on its way is then asked for again next time.
    const std::time_t asked = clock_();
    bool complete = false;
    const int n = client_.getGroupList(
        &progress_, startDate ? startDate->c_str() : nullptr,
        [this, &names](std::string_view line) {
            const std::string_view name = addGroupNameOf(line, names);
            std::lock_guard<std::mutex> guard(lastLock_);
            lastLine_.assign(name);
        },
        &complete);
    progress_ = n;
    client_.close();
    if (stopped_) return end(FetchOutcome::Stopped);

    status_.stopTimer();
    status_.showStep("Sorting Groups...");
    if (ownThread_) setCurrentThreadPriority(1, -20);
    if (n == 0) return end(FetchOutcome::NothingNew);
    // A list that broke off would be stored as if whole, under a new date
    // that hides the missing groups from every later fetch.
    if (!complete) {
        return end(FetchOutcome::Incomplete,
                   "The group list was not received completely; the file is unchanged");
    }
    mergeGroupNames(names, stored, [this](long percent, const std::string& name) {
        status_.showCount(format("%ld %%", percent));
        status_.showLastGroup(name);
    });
    if (stopped_) return end(FetchOutcome::Stopped);

    status_.showStep("Writing File...");
    status_.showCount("0");
    if (!writeGroupListFile(listPath_, names, asked)) {
        return end(FetchOutcome::WriteFailed, "Unable to record group list");
    }
    return end(FetchOutcome::Written);
}

}  // namespace ql
