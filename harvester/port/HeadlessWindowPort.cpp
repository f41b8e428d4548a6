/*
 * Stands in for a window by keeping in memory what would be shown, so that it can be asked for
 * afterwards. Panel events enter through postEvent and plain messages through handle; both count
 * under one recursive lock, in shown_ for messages that have a text slot and in counts_ for the
 * rest. Listener and handler run on the calling thread with that lock held, so they may call back
 * into the port while other threads wait.
 */
#include "harvester/port/HeadlessWindowPort.h"

#include "harvester/port/PanelFormatter.h"
#include "harvester/port/WindowMessages.h"

namespace ql {

void HeadlessWindowPort::setEventListener(EventListener listener) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Once this returns, no other thread is still inside the old listener, since postEvent calls
    // it under the same lock.
    listener_ = std::move(listener);
}

void HeadlessWindowPort::setMessageHandler(MessageHandler handler) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    handler_ = std::move(handler);
}

void HeadlessWindowPort::setRecording(bool on) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Switching off keeps what was recorded so far; counts and latest events are kept either way.
    recording_ = on;
}

// kUserMessageBase itself gives slot 0; kUserMessageBase + kTextMessages is one past the end and
// gives -1.
int HeadlessWindowPort::slotOf(int message) {
    const int slot = message - kUserMessageBase;
    return slot >= 0 && slot < kTextMessages ? slot : -1;
}

void HeadlessWindowPort::postEvent(PanelEvent event) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Runs before the counts change, so a listener that calls count() does not see this event yet.
    if (listener_) listener_(event);
    if (recording_) {
        for (PanelText& text : panelTexts(event))
            events_.push_back({text.message, std::move(text.text)});
    }
    const PanelMessages messages = panelMessages(event);
    for (size_t i = 0; i < messages.count; ++i) {
        const int slot = slotOf(messages.message[i]);
        if (slot < 0) continue;
        Shown& shown = shown_[static_cast<size_t>(slot)];
        ++shown.count;
        // A copy, because one event can fill several slots; it is moved only at its last use
        // below.
        shown.event = event;
    }
    if (recording_) panelEvents_.push_back(std::move(event));
}

void HeadlessWindowPort::post(int message) {
    // Not queued: the handler has finished when post returns, just as with send.
    handle(message);
}

void HeadlessWindowPort::send(int message) {
    handle(message);
}

void HeadlessWindowPort::handle(int message) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (const int slot = slotOf(message); slot >= 0) {
        // The slot's event stays, so text() still answers from the last panel event.
        ++shown_[static_cast<size_t>(slot)].count;
    } else {
        counts_[message]++;
    }
    if (recording_) events_.push_back({message, std::string()});
    if (handler_) handler_(message);
}

NodePtr HeadlessWindowPort::editTree(ServerTree& tree, TreeEdit edit) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return applyTreeEdit(tree, edit);
}

void HeadlessWindowPort::editSettings(SettingsOwner& owner, SettingsEdit edit) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    owner.editSettings(edit);
}

void HeadlessWindowPort::beep(int, int) {}

void HeadlessWindowPort::showMessageBox(const std::string& text) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    boxes_.push_back(text);
}

std::string HeadlessWindowPort::text(int message) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const int slot = slotOf(message);
    if (slot < 0 || !shown_[static_cast<size_t>(slot)].event) return std::string();
    // The text is built on request from the slot's latest event.
    for (PanelText& text : panelTexts(*shown_[static_cast<size_t>(slot)].event)) {
        if (text.message == message) return std::move(text.text);
    }
    return std::string();
}

int HeadlessWindowPort::count(int message) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (const int slot = slotOf(message); slot >= 0) return shown_[static_cast<size_t>(slot)].count;
    // A lookup with find adds no entry for a message that never came.
    auto it = counts_.find(message);
    return it != counts_.end() ? it->second : 0;
}

std::vector<HeadlessWindowPort::Event> HeadlessWindowPort::events() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return events_;
}

std::vector<PanelEvent> HeadlessWindowPort::panelEvents() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return panelEvents_;
}

std::vector<std::string> HeadlessWindowPort::messageBoxes() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return boxes_;
}

}  // namespace ql
