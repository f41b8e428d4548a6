#pragma once
// The window port without a window (qlharvest and the tests): every call is
// carried out at once on the caller's thread under one lock, which stands in
// for the main thread. Panel events go to an optional listener; the last
// event that set each text message is kept and turned into its text by
// PanelFormatter only when asked for (a run posts several per article), and,
// while recording is on, every event and every text in order (a recording
// port keeps every event: the run then merges none of them).
// Messages without text go to an optional handler, which plays the main
// window's part (saving the configuration, ending the run).

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "harvester/port/WindowPort.h"

namespace ql {

class HeadlessWindowPort : public WindowPort {
  public:
    using EventListener = std::function<void(const PanelEvent& event)>;
    using MessageHandler = std::function<void(int message)>;

    // A text as a control got it, or a message without text (empty text).
    struct Event {
        int message;
        std::string text;
    };

    // Both are called under the port's lock; set them before a run starts.
    void setEventListener(EventListener listener);
    void setMessageHandler(MessageHandler handler);
    // Keep every event and text (off by default: a long run posts millions).
    void setRecording(bool on);

    void postEvent(PanelEvent event) override;
    void post(int message) override;
    void send(int message) override;
    NodePtr editTree(ServerTree& tree, TreeEdit edit) override;
    void editSettings(SettingsOwner& owner, SettingsEdit edit) override;
    // No sound without a window.
    void beep(int hz, int ms) override;
    void showMessageBox(const std::string& text) override;
    // Every kind while recording, else those set (none by default).
    uint32_t keptKinds() const override {
        return recording_.load(std::memory_order_relaxed)
                   ? ~uint32_t{0}
                   : keptKinds_.load(std::memory_order_relaxed);
    }
    // The kinds of which the listener is to hear every event.
    void setKeptKinds(uint32_t kinds) { keptKinds_.store(kinds, std::memory_order_relaxed); }

    // The last text of a message, empty when none came.
    std::string text(int message) const;
    // How often the message came (texts and messages without text).
    int count(int message) const;
    // The texts and messages while recording, in order.
    std::vector<Event> events() const;
    // The panel events while recording, in order.
    std::vector<PanelEvent> panelEvents() const;
    std::vector<std::string> messageBoxes() const;

  private:
    // A text message: how often it came, and the event that set it last.
    struct Shown {
        int count = 0;
        std::optional<PanelEvent> event;
    };
    static constexpr int kTextMessages = 40;  // the offsets of the text messages and below

    void handle(int message);
    // The slot of a message in shown_; -1 for a message outside the table.
    static int slotOf(int message);

    mutable std::recursive_mutex lock_;
    EventListener listener_;
    MessageHandler handler_;
    std::atomic<bool> recording_{false};
    std::atomic<uint32_t> keptKinds_{0};
    std::array<Shown, kTextMessages> shown_{};
    std::map<int, int> counts_;  // messages without text
    std::vector<Event> events_;
    std::vector<PanelEvent> panelEvents_;
    std::vector<std::string> boxes_;
};

}  // namespace ql
