#pragma once
// The loading thread of "Host News Groups": reads the names of a group-list
// file in growing batches and hands each batch to the GUI thread, waiting
// until it was inserted before it reads the next, so that the event loop
// never holds more than one batch of work. Stops between batches when asked.
//
// Threads: start, stop and the destructor on the GUI thread; deliver and
// finished are called there (queued to context); loaded() from anywhere.

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ql {

class GroupListReader;

class GroupListLoader {
  public:
    using Deliver = std::function<void(std::vector<std::string>&& names)>;

    GroupListLoader(QObject* context, Deliver deliver, std::function<void()> finished);
    ~GroupListLoader();
    GroupListLoader(const GroupListLoader&) = delete;
    GroupListLoader& operator=(const GroupListLoader&) = delete;

    // Loads the names of an opened reader (its expected count bounds the
    // batches, as nextBatchSize says). A load still running is stopped first.
    void start(std::unique_ptr<GroupListReader> reader);
    // Asks the thread to stop and waits for it; nothing more is delivered.
    void stop();

    bool running() const { return running_; }
    long loaded() const { return loaded_; }

  private:
    void run(std::unique_ptr<GroupListReader> reader);

    QObject* context_;
    Deliver deliver_;
    std::function<void()> finished_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable consumed_;
    bool pending_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<long> loaded_{0};
};

}  // namespace ql
