/*
 * Keeps two kinds of shared state apart by lock. Settings changes run under the recursive
 * configLock_ and end in publishSettings, which swaps in a fresh immutable copy under
 * settingsLock_; readers take just that second lock, so a long edit doesn't hold them up. The
 * go-to group, current run, failures and parts stores share lock_.
 */
#include "harvester/run/RunControl.h"

#include "harvester/multipart/PartsStore.h"
#include "platform/FileSystem.h"

namespace ql {

// config_ is declared before settings_, so it is ready to be copied here and settings() has a
// value before the first publish.
RunControl::RunControl()
    : settings_(std::make_shared<const Config>(config_)), freeSpace_(&freeMegabytes) {}

void RunControl::setFreeSpaceFunction(FreeSpaceFunction function) {
    freeSpace_ = function != nullptr ? function : &freeMegabytes;
}

void RunControl::updateConfig(const std::function<void(Config&)>& f) {
    std::lock_guard<std::recursive_mutex> guard(configLock_);
    f(config_);
    publishSettings();
}

void RunControl::editSettings(SettingsEdit edit) {
    std::lock_guard<std::recursive_mutex> guard(configLock_);
    applySettingsEdit(config_, edit);
    publishSettings();
}

void RunControl::publishSettings() {
    // Taken again when updateConfig or editSettings calls in, which is why the mutex must be
    // recursive.
    std::lock_guard<std::recursive_mutex> guard(configLock_);
    auto copy = std::make_shared<const Config>(config_);
    std::lock_guard<std::mutex> settingsGuard(settingsLock_);
    settings_ = std::move(copy);
    timeStamp_ = config_.TimeStamp;
}

std::shared_ptr<const Config> RunControl::settings() const {
    std::lock_guard<std::mutex> guard(settingsLock_);
    return settings_;
}

void RunControl::setGotoGroup(const NodePtr& group) {
    std::lock_guard<std::mutex> guard(lock_);
    gotoGroup_ = group;
    hasGoto_ = group != nullptr;
}

// A second request before this call replaces the first, so one group at most is pending.
NodePtr RunControl::takeGotoGroup() {
    std::lock_guard<std::mutex> guard(lock_);
    NodePtr group = std::move(gotoGroup_);
    gotoGroup_ = nullptr;
    hasGoto_ = false;
    return group;
}

void RunControl::setCurrentRun(std::shared_ptr<HarvestRun> run) {
    std::lock_guard<std::mutex> guard(lock_);
    currentRun_ = std::move(run);
}

void RunControl::noteServerFailure(ServerFailure failure) {
    std::lock_guard<std::mutex> guard(lock_);
    failures_.push_back(std::move(failure));
}

std::vector<ServerFailure> RunControl::serverFailures() const {
    std::lock_guard<std::mutex> guard(lock_);
    return failures_;
}

void RunControl::clearServerFailures() {
    std::lock_guard<std::mutex> guard(lock_);
    failures_.clear();
}

std::shared_ptr<PartsStore> RunControl::partsStore(const std::string& partsDir) {
    std::lock_guard<std::mutex> guard(lock_);
    // Search and insertion share one lock hold, so two threads asking for the same directory can't
    // create two stores.
    for (const std::shared_ptr<PartsStore>& store : partsStores_) {
        if (store->partsDir() == partsDir) return store;
    }
    partsStores_.push_back(std::make_shared<PartsStore>(partsDir));
    return partsStores_.back();
}

void RunControl::flushPartsStores() {
    std::vector<std::shared_ptr<PartsStore>> stores;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Copying the pointers keeps the stores alive and lets flush run without blocking other
        // users of lock_.
        stores = partsStores_;
    }
    for (const std::shared_ptr<PartsStore>& store : stores) store->flush();
}

std::shared_ptr<HarvestRun> RunControl::currentRun() const {
    std::lock_guard<std::mutex> guard(lock_);
    return currentRun_;
}

}  // namespace ql
