#pragma once
// The window port without a window (qlharvest and the tests): every call is
// carried out at once on the caller's thread under one lock, which stands in
// for the main thread. Texts are recorded (the last one per message, and the
// whole sequence while recording is on) and handed to an optional listener;
// messages without text go to an optional handler, which plays the main
// window's part (saving the configuration, ending the run).

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "harvester/port/WindowPort.h"

namespace ql {

class HeadlessWindowPort : public WindowPort {
  public:
    using TextListener = std::function<void(int message, const std::string& text)>;
    using MessageHandler = std::function<void(int message)>;

    struct Event {
        int message;
        std::string text;
    };

    // Both are called under the port's lock; set them before a run starts.
    void setTextListener(TextListener listener);
    void setMessageHandler(MessageHandler handler);
    // Keep every event (off by default: a long run posts millions of texts).
    void setRecording(bool on);

    void postText(int message, std::string text) override;
    void post(int message) override;
    void send(int message) override;
    void runOnMain(const std::function<void()>& op) override;
    void showMessageBox(const std::string& text) override;

    // The last text of a message, empty when none came.
    std::string text(int message) const;
    // How often the message came (texts and messages without text).
    int count(int message) const;
    std::vector<Event> events() const;
    std::vector<std::string> messageBoxes() const;

  private:
    void handle(int message);

    mutable std::recursive_mutex lock_;
    TextListener listener_;
    MessageHandler handler_;
    bool recording_ = false;
    std::map<int, std::string> last_;
    std::map<int, int> counts_;
    std::vector<Event> events_;
    std::vector<std::string> boxes_;
};

}  // namespace ql
