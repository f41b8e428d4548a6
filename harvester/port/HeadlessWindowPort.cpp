#include "harvester/port/HeadlessWindowPort.h"

#include "harvester/port/PanelFormatter.h"

namespace ql {

void HeadlessWindowPort::setEventListener(EventListener listener) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    listener_ = std::move(listener);
}

void HeadlessWindowPort::setMessageHandler(MessageHandler handler) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    handler_ = std::move(handler);
}

void HeadlessWindowPort::setRecording(bool on) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    recording_ = on;
}

void HeadlessWindowPort::postEvent(PanelEvent event) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (listener_) listener_(event);
    for (PanelText& shown : panelTexts(event)) {
        counts_[shown.message]++;
        if (recording_) events_.push_back({shown.message, shown.text});
        last_[shown.message] = std::move(shown.text);
    }
    if (recording_) panelEvents_.push_back(std::move(event));
}

void HeadlessWindowPort::post(int message) {
    handle(message);
}

void HeadlessWindowPort::send(int message) {
    handle(message);
}

void HeadlessWindowPort::handle(int message) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    counts_[message]++;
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
    auto it = last_.find(message);
    return it != last_.end() ? it->second : std::string();
}

int HeadlessWindowPort::count(int message) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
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
