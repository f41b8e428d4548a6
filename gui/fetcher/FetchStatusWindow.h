#pragma once
// The fetcher's status window (dialog 2000): titled with the server name, it
// shows the step, the count (later the sorting percentage) and the last
// group, as its GroupFetcher reports them and as the 1500 ms timer reads the
// progress. It starts the worker when first shown and closes by itself when
// the worker has ended, after showing the worker's message, if any, or its
// summary for a moment. Closed
// by the user mid-fetch, it stops the worker (its connection is shut down,
// nothing is written) and waits for it to end. The password is never shown.

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <string>

#include "fetcher/FetchArguments.h"
#include "fetcher/FetchStatus.h"
#include "fetcher/GroupFetcher.h"

class QLabel;

namespace ql {

class FetchStatusWindow : public QDialog, private FetchStatus {
    Q_OBJECT

  public:
    static constexpr int kTimerMs = 1500;
    // A fetch that ends without a message still shows its summary this long
    // (from the window's first showing), so that the window does not flash.
    static constexpr int kSummaryShownMs = 1500;
    static constexpr const char* kTitle = "%1 - Group Download";
    static constexpr const char* kWrittenSummary = "Done: %1 groups in the list";
    static constexpr const char* kNothingNewSummary = "Done: no new groups";

    // listPath: the group-list file (the server name in the working directory).
    FetchStatusWindow(FetchArguments args, std::string listPath, QWidget* parent = nullptr);
    ~FetchStatusWindow() override;

    QString stepText() const;       // control 1003
    QString countText() const;      // control 1001
    QString lastGroupText() const;  // control 1002
    // How the fetch ended; meaningful once the window has closed itself.
    FetchOutcome outcome() const { return outcome_; }
    bool workerRunning() const { return fetcher_->running(); }
    // Before the window is shown (tests: trace file, clock).
    GroupFetcher& fetcher() { return *fetcher_; }

  public Q_SLOTS:
    // Every way of closing ends here: stops and joins a running worker.
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void showStep(const std::string& text) override;
    void showCount(const std::string& text) override;
    void showLastGroup(const std::string& text) override;
    void stopTimer() override;
    void finished(FetchOutcome outcome, const std::string& message) override;

    void setLater(QLabel* label, const std::string& text);
    void onTick();
    void onFinished(FetchOutcome outcome, const QString& message);
    void endWorker();

    QLabel* step_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* lastGroup_ = nullptr;
    QTimer timer_;
    std::unique_ptr<GroupFetcher> fetcher_;
    std::string listPath_;
    QElapsedTimer shown_;
    FetchOutcome outcome_ = FetchOutcome::Stopped;
    bool started_ = false;
    bool closed_ = false;
};

}  // namespace ql
