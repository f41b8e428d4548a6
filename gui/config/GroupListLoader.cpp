/*
 * Runs one worker thread that reads names in batches and posts each to the context's thread, with
 * pending_ as the handshake: the worker sets it, the posted call clears it, and the worker waits
 * for that before reading on.
 */
#include "gui/config/GroupListLoader.h"

#include "newsgroup/GroupListReader.h"

namespace ql {

GroupListLoader::GroupListLoader(QObject* context, Deliver deliver, std::function<void()> finished)
    : context_(context), deliver_(std::move(deliver)), finished_(std::move(finished)) {}

GroupListLoader::~GroupListLoader() {
    stop();
}

void GroupListLoader::start(std::unique_ptr<GroupListReader> reader) {
    // Assigning to a thread that is still joinable would end the process, so the old one is joined
    // first.
    stop();
    stop_ = false;
    pending_ = false;
    loaded_ = 0;
    running_ = true;
    thread_ = std::thread([this, r = std::move(reader)]() mutable { run(std::move(r)); });
}

void GroupListLoader::stop() {
    {
        // Set under the lock so that a worker about to wait cannot miss the wake-up.
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    consumed_.notify_all();
    if (thread_.joinable()) thread_.join();
    running_ = false;
}

void GroupListLoader::run(std::unique_ptr<GroupListReader> reader) {
    const long expected = reader->expected();
    size_t batch = 0;
    while (!stop_) {
        batch = nextBatchSize(batch, loaded_, expected);
        std::vector<std::string> names;
        names.reserve(batch);
        const size_t got = reader->readNames(batch, names);
        if (got == 0) break;
        {
            // Set before the call is posted; set after it, it could overwrite the reset and leave
            // the worker waiting.
            std::lock_guard<std::mutex> guard(lock_);
            pending_ = true;
        }
        QMetaObject::invokeMethod(
            context_,
            [this, names = std::move(names)]() mutable {
                if (!stop_) deliver_(std::move(names));
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    pending_ = false;
                }
                consumed_.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> guard(lock_);
        // stop_ must end the wait too: the thread in stop is blocked in join and cannot run the
        // posted call.
        consumed_.wait(guard, [this] { return !pending_ || stop_; });
        if (stop_) break;
        loaded_ += static_cast<long>(got);
    }
    reader->close();
    running_ = false;
    if (!stop_) {
        QMetaObject::invokeMethod(
            context_,
            [this] {
                if (!stop_) finished_();
            },
            Qt::QueuedConnection);
    }
}

}  // namespace ql
