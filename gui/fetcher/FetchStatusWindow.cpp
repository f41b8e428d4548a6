/*
 * Runs a GroupFetcher behind a dialog and shows its progress, which arrives in two ways: the timer
 * polls tick(), and the worker's own reports are posted to the window's event loop. showEvent()
 * starts both once, and done() or the destructor ends them. closed_ is touched only on the
 * window's thread and makes reports that arrive after closing do nothing.
 */
#include "gui/fetcher/FetchStatusWindow.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QShowEvent>
#include <QStyle>

#include <algorithm>

#include "gui/fetcher/FetchMessageBox.h"
#include "newsgroup/GroupListReader.h"

namespace ql {

FetchStatusWindow::FetchStatusWindow(FetchArguments args, std::string listPath, QWidget* parent)
    : QDialog(parent) {
    const QString server = QString::fromStdString(args.server);
    setWindowTitle(QString::fromLatin1(kTitle).arg(server));
    // Copied before the constructor moves listPath into the fetcher; onFinished() needs it to open
    // the list.
    listPath_ = listPath;
    setWindowIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));

    step_ = new QLabel(QStringLiteral("Downloading Group List..."), this);
    count_ = new QLabel(QStringLiteral("0"), this);
    lastGroup_ = new QLabel(QString(), this);
    step_->setObjectName(QStringLiteral("step"));
    count_->setObjectName(QStringLiteral("count"));
    lastGroup_->setObjectName(QStringLiteral("lastGroup"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(step_, 0, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("So Far:"), this), 1, 0);
    grid->addWidget(count_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Last Group:"), this), 2, 0);
    grid->addWidget(lastGroup_, 2, 1);
    grid->setColumnStretch(1, 1);
    // Room for a long group name without the window jumping as names change.
    setMinimumWidth(fontMetrics().averageCharWidth() * 48);

    // The fetcher reports to this window by reference, so its worker must have ended before the
    // window's members go. args is moved here, which is why the server name is read earlier.
    fetcher_ = std::make_unique<GroupFetcher>(std::move(args), std::move(listPath),
                                              static_cast<FetchStatus&>(*this));
    timer_.setInterval(kTimerMs);
    connect(&timer_, &QTimer::timeout, this, &FetchStatusWindow::onTick);
}

// Covers a window destroyed without being closed; after done() it stops and joins a second time.
FetchStatusWindow::~FetchStatusWindow() {
    endWorker();
}

QString FetchStatusWindow::stepText() const {
    return step_->text();
}
QString FetchStatusWindow::countText() const {
    return count_->text();
}
QString FetchStatusWindow::lastGroupText() const {
    return lastGroup_->text();
}

void FetchStatusWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Hiding and showing the window again sends another show event, which must not start a second
    // fetch.
    if (started_) return;
    started_ = true;
    shown_.start();
    timer_.start();
    if (!timer_.isActive()) {
        showFetchMessage(QStringLiteral("Failed to allocate a timer, status will not update"));
    }
    // With no worker to end, this goes past the override to QDialog::done(); closed_ is set first
    // so that later reports are dropped.
    if (!fetcher_->start()) {
        QApplication::beep();
        closed_ = true;
        QDialog::done(Rejected);
    }
}

// stop() has to come before join(): the other way round the GUI thread would wait for the whole
// fetch.
void FetchStatusWindow::endWorker() {
    timer_.stop();
    fetcher_->stop();
    fetcher_->join();
}

void FetchStatusWindow::done(int result) {
    if (!closed_) {
        // Set before the worker is ended, so that a repeated call does not end it again and
        // reports still queued are ignored.
        closed_ = true;
        endWorker();
    }
    QDialog::done(result);
}

void FetchStatusWindow::onTick() {
    std::optional<FetchTick> tick = fetcher_->tick();
    if (!tick) return;
    count_->setText(QString::fromStdString(tick->count));
    // A tick without a group name leaves the previous name standing.
    if (tick->lastGroup) lastGroup_->setText(QString::fromStdString(*tick->lastGroup));
}

void FetchStatusWindow::onFinished(FetchOutcome outcome, const QString& message) {
    // The report may have been queued just before the user closed the window; the result of that
    // closing stands.
    if (closed_) return;
    outcome_ = outcome;
    timer_.stop();
    if (!message.isEmpty()) {
        showFetchMessage(message);
        done(Accepted);
        return;
    }
    if (outcome == FetchOutcome::Written) {
        GroupListReader list;
        // A list that cannot be opened is counted as 0 groups.
        const long groups = list.open(listPath_) ? list.expected() : 0;
        step_->setText(QString::fromLatin1(kWrittenSummary).arg(groups));
    } else if (outcome == FetchOutcome::NothingNew) {
        step_->setText(QString::fromLatin1(kNothingNewSummary));
    }
    // A fetch that ends 400 ms after the first showing leaves 1500 - 400 = 1100 ms; one that took
    // 5000 ms gives -3500, raised to 0, and the window closes on the next pass of the event loop.
    const qint64 left = kSummaryShownMs - shown_.elapsed();
    QTimer::singleShot(std::max<qint64>(left, 0), this, [this] {
        if (!closed_) done(Accepted);
    });
}

// ---- reports from the worker thread, carried over to the window's thread ----

void FetchStatusWindow::setLater(QLabel* label, const std::string& text) {
    // Labels may only be touched on the GUI thread. The text is converted and captured by value
    // here, since the caller's string may be gone when the call runs.
    QMetaObject::invokeMethod(
        this,
        [this, label, value = QString::fromStdString(text)] {
            if (!closed_) label->setText(value);
        },
        Qt::QueuedConnection);
}

void FetchStatusWindow::showStep(const std::string& text) {
    setLater(step_, text);
}
void FetchStatusWindow::showCount(const std::string& text) {
    setLater(count_, text);
}
void FetchStatusWindow::showLastGroup(const std::string& text) {
    setLater(lastGroup_, text);
}

void FetchStatusWindow::stopTimer() {
    // A QTimer must be stopped from the thread it lives in, hence the queued call.
    QMetaObject::invokeMethod(&timer_, &QTimer::stop, Qt::QueuedConnection);
}

void FetchStatusWindow::finished(FetchOutcome outcome, const std::string& message) {
    // Queued behind the label updates already posted to this window, so the last of them are shown
    // before onFinished() writes the summary.
    QMetaObject::invokeMethod(
        this,
        [this, outcome, text = QString::fromStdString(message)] { onFinished(outcome, text); },
        Qt::QueuedConnection);
}

}  // namespace ql
