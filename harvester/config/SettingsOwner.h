#pragma once
// The changes of the master settings that a harvest thread asks of the main
// thread, each named, and the owner that carries them out (RunControl).

namespace ql {

struct Config;

enum class SettingsEdit {
    // The parts drive is too full: multipart processing is switched off.
    multipartOff,
};

// Makes the change on config.
void applySettingsEdit(Config& config, SettingsEdit edit);

class SettingsOwner {
  public:
    virtual ~SettingsOwner() = default;
    // Makes the change on the master settings and publishes them. Called on
    // the thread that plays the main thread.
    virtual void editSettings(SettingsEdit edit) = 0;
};

}  // namespace ql
