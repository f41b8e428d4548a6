#include "harvester/run/PoolOpening.h"

#include <system_error>
#include <thread>
#include <utility>

#include "newsgroup/NewsGroup.h"
#include "nntp/NntpClient.h"

namespace ql {
namespace {

constexpr int kTooManyConnections = 502;
constexpr int kNotReady = 400;

}  // namespace

PoolOpening::PoolOpening(int number, Setup setup) : number_(number), setup_(std::move(setup)) {}

std::shared_ptr<PoolOpening> PoolOpening::start(int number, Setup setup, const std::string& group) {
    auto opening = std::make_shared<PoolOpening>(number, std::move(setup));
    std::lock_guard<std::mutex> guard(opening->lock_);
    opening->target_ = group;
    opening->launch();
    return opening;
}

std::shared_ptr<PoolOpening> PoolOpening::ready(int number, Setup setup,
                                                std::shared_ptr<NntpClient> client,
                                                const std::string& group) {
    auto opening = std::make_shared<PoolOpening>(number, std::move(setup));
    opening->client_ = std::move(client);
    opening->target_ = group;
    opening->selected_ = group;
    return opening;
}

void PoolOpening::select(const std::string& group) {
    std::lock_guard<std::mutex> guard(lock_);
    if (interrupted_ || !refused_.empty() || group == target_) return;
    target_ = group;
    if (!working_ && selected_ != group) launch();
}

bool PoolOpening::finished() const {
    std::lock_guard<std::mutex> guard(lock_);
    return !working_;
}

std::string PoolOpening::refused() const {
    std::lock_guard<std::mutex> guard(lock_);
    return working_ ? std::string() : refused_;
}

std::string PoolOpening::selected() const {
    std::lock_guard<std::mutex> guard(lock_);
    return selected_;
}

std::shared_ptr<NntpClient> PoolOpening::client() const {
    std::lock_guard<std::mutex> guard(lock_);
    return client_;
}

void PoolOpening::interrupt() {
    std::shared_ptr<NntpClient> client;
    {
        std::lock_guard<std::mutex> guard(lock_);
        interrupted_ = true;
        if (refused_.empty()) refused_ = "interrupted";
        client = client_;
    }
    if (client) client->interrupt();
}

void PoolOpening::launch() {
    working_ = true;
    std::shared_ptr<void> hold = setup_.hold ? setup_.hold() : nullptr;
    try {
        std::thread([self = shared_from_this(), hold = std::move(hold)]() mutable {
            self->work();
            // The opening (and a client nobody took) goes before what it needs.
            self.reset();
            hold.reset();
        }).detach();
    } catch (const std::system_error&) {
        working_ = false;
        refused_ = "no thread";
    }
}

// False with refused_ set when the server did not take it.
bool PoolOpening::openClient(NntpClient& client) {
    if (setup_.running != nullptr && !setup_.running->load()) {
        interrupt();
        return false;
    }
    const int rc = client.open();
    std::string refused;
    if (rc == 0) {
        refused = client.connectFailure().empty() ? "no connection" : client.connectFailure();
    } else if (rc == 2 || client.greetingCode() == kTooManyConnections ||
               client.greetingCode() == kNotReady) {
        refused =
            std::to_string(rc == 2 ? kNotReady : client.greetingCode()) + " " + client.greeting();
    } else if (!setup_.login.empty() && !setup_.password.empty() &&
               !client.login(setup_.login.c_str(), setup_.password.c_str())) {
        refused = "login failed";
    }
    if (refused.empty()) return true;
    std::lock_guard<std::mutex> guard(lock_);
    if (refused_.empty()) refused_ = std::move(refused);
    return false;
}

bool PoolOpening::interrupted() const {
    std::lock_guard<std::mutex> guard(lock_);
    return interrupted_;
}

void PoolOpening::work() {
    std::shared_ptr<NntpClient> client = this->client();
    if (!client) {
        // Made here: its constructor's name lookup must not hold the caller.
        client = setup_.make();
        client->setTraceFile(setup_.traceFile);
        client->connection().setTraceName(number_);
        std::lock_guard<std::mutex> guard(lock_);
        client_ = client;
        if (interrupted_) client->interrupt();
    }
    // This thread writes no log: the pool says what it must (a failed
    // open's own lines would make a second line).
    client->connection().setLogSink([](const std::string&) {});
    // A connection left open by a group before may have been closed by the
    // server since: it is opened afresh once.
    bool fresh = client->isClosed();
    bool ok = !fresh || openClient(*client);
    while (true) {
        std::string group;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!ok || !refused_.empty() || target_.empty() || target_ == selected_ ||
                target_ == failed_) {
                // The client is the caller's from here: nothing more of this thread touches it.
                client->connection().setLogSink(nullptr);
                if (!refused_.empty()) client->close();
                working_ = false;
                break;
            }
            group = target_;
        }
        if (client->setGroup(group.c_str()) != nullptr) {
            std::lock_guard<std::mutex> guard(lock_);
            selected_ = group;
        } else if (!fresh) {
            fresh = true;
            client->close();
            ok = openClient(*client);
        } else {
            // Open and not in the group: another group may still be selected.
            std::lock_guard<std::mutex> guard(lock_);
            if (client->isClosed() && refused_.empty()) refused_ = "group not set";
            selected_.clear();
            failed_ = group;
        }
    }
}

}  // namespace ql
