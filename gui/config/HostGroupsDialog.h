#pragma once
// "Host News Groups": every group of a server, from its group-list file (or
// the ".old" backup), loaded on a thread in growing batches with a progress
// text every 500 ms; double click or Enter adds a name to "Selected:";
// "Filter" hides names; "Refresh" runs grpfetch (the program beside ours)
// detached and polls every 5 s until a new list is there, then loads it;
// the wait also ends when grpfetch ends, and with no new list the dialog
// says so and "Refresh" is back.
// "Ok" gives the selected names, "Cancel" none; both, and closing, stop the
// loading first.
//
// Threads: the GUI thread; the loading thread only hands batches over.

#include <QDialog>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "gui/config/ConfigMessage.h"
#include "harvester/launch/GroupListRefresh.h"

class QLabel;
class QListView;
class QListWidget;
class QPushButton;
class QLineEdit;

namespace ql {

class GroupListLoader;
class GroupNamesModel;

class HostGroupsDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kHelpPanel = 4500;
    static constexpr int kProgressMs = 500;
    static constexpr int kPollMs = 5000;

    // The directory of the running program, where grpfetch lies.
    static std::string programDirectory();

    // The list file is server (a name in the working directory); "Refresh"
    // runs the grpfetch of programDir.
    HostGroupsDialog(std::string server, std::string login, std::string password, QWidget* parent,
                     HelpHook help = {}, std::string programDir = programDirectory());
    ~HostGroupsDialog() override;

    // After "Ok": the selected names in list order; empty otherwise.
    const std::vector<std::string>& chosen() const { return chosen_; }

    // What the dialog shows, for tests and pictures.
    QString refreshedText() const;  // 4005
    QString groupsText() const;     // 4006
    QString progressText() const;   // 4012
    QStringList selectedNames() const;
    GroupNamesModel* names() const { return model_; }
    QListView* namesView() const { return view_; }
    QLineEdit* filterField() const { return filter_; }
    QPushButton* refreshButton() const { return refresh_; }
    const std::vector<size_t>& batchSizes() const { return batches_; }
    bool loading() const;
    bool fromBackup() const { return fromBackup_; }
    bool waitingForFetcher() const { return poll_.isActive(); }
    static constexpr const char* kNoNewGroups = "No new groups";
    static constexpr const char* kRefreshFailed = "Refresh failed";
    // "Refresh" without the fetcher (the log says "Failed to find GRPFETCH.EXE").
    static constexpr const char* kFetcherMissing =
        "Failed to find grpfetch, the program that fetches the list of groups.\nLooked for: %1";

    // The buttons' actions.
    void addName(int row);
    void removeSelected();
    void applyFilter();
    void refresh();

  public Q_SLOTS:
    void accept() override;
    void reject() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Opens the list (or, when allowed, its backup) and starts loading.
    bool openList(bool allowBackup);
    void batchArrived(std::vector<std::string>&& names);
    void loadingFinished();
    void progressTick();
    void pollTick();
    void fetcherEnded(int status);
    void takeNewList();
    void stopAll();

    std::string server_;
    std::string login_;
    std::string password_;
    HelpHook help_;
    std::string programDir_;
    GroupNamesModel* model_ = nullptr;
    QListView* view_ = nullptr;
    QLabel* refreshed_ = nullptr;
    QLabel* groups_ = nullptr;
    QLabel* progress_ = nullptr;
    QLabel* serverName_ = nullptr;
    QListWidget* selected_ = nullptr;
    QPushButton* remove_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QPushButton* filterButton_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QTimer progressTimer_;
    QTimer poll_;
    std::unique_ptr<GroupListLoader> loader_;
    long expected_ = 0;
    bool fromBackup_ = false;
    FileStamp before_;
    std::vector<size_t> batches_;
    std::vector<std::string> chosen_;
    // Lets the fetcher's exit, reported on another thread, find the dialog
    // only while it lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace ql
