#pragma once
// One extra connection of a server being opened (connected, logged in, in a
// group) on a thread of its own. Nobody waits for that thread: Stop, the end
// of a group or of a server drop the opening and interrupt it, and a name
// lookup still running then ends by itself, closing what it opened. An
// opening goes from group to group: select() asks for another group, which
// it selects once open (at once when it is open already).
//
// Threads: any thread may call it; the client is the opener's while the
// opening is not finished, the caller's (alone) after it.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ql {

class NntpClient;

class PoolOpening : public std::enable_shared_from_this<PoolOpening> {
  public:
    // A fresh, unopened client to the server (made on the opener's thread:
    // its constructor looks the name up).
    using MakeClient = std::function<std::shared_ptr<NntpClient>()>;
    // Made before each opener thread starts and held until it ends (keeps
    // alive what the client's options point at; counts the thread).
    using Hold = std::function<std::shared_ptr<void>()>;
    struct Setup {
        MakeClient make;
        std::string login, password;
        Hold hold;
        std::string traceFile;
    };

    // Starts opening connection number and selecting group (none when empty).
    static std::shared_ptr<PoolOpening> start(int number, Setup setup, const std::string& group);
    // An open connection in group, finished.
    static std::shared_ptr<PoolOpening> ready(int number, Setup setup,
                                              std::shared_ptr<NntpClient> client,
                                              const std::string& group);
    PoolOpening(int number, Setup setup);
    PoolOpening(const PoolOpening&) = delete;
    PoolOpening& operator=(const PoolOpening&) = delete;

    int number() const { return number_; }
    // Selects group once open (nothing when it is refused or interrupted; a
    // group the server refused it is not asked for again).
    void select(const std::string& group);
    // Not at work: refused, or open in the group last selected.
    bool finished() const;
    // Why it was refused (empty while it is not, or not finished).
    std::string refused() const;
    // The group it is in (empty: none).
    std::string selected() const;
    // The client once made (null before).
    std::shared_ptr<NntpClient> client() const;
    // Ends the opening: a connect, greeting or receive in progress returns,
    // and a client made later is closed at once.
    void interrupt();
    bool interrupted() const;

  private:
    void work();
    // Starts the thread; under lock_.
    void launch();
    bool openClient(NntpClient& client);

    const int number_;
    const Setup setup_;
    mutable std::mutex lock_;
    std::shared_ptr<NntpClient> client_;
    std::string target_, selected_, refused_;
    std::string failed_;  // the group last refused to an open connection
    bool working_ = false;
    bool interrupted_ = false;
};

}  // namespace ql
