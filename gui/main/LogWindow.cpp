/*
 * Follows a log file in a read-only text view. follow() picks the file and the offset to begin at;
 * poll(), run by a timer while the window is shown, reads the bytes past read_ and passes them to
 * append(), which adds the complete lines. read_ and partial_ describe one position in one file,
 * so they are reset together with the view when the path changes or the file shrinks.
 */
#include "gui/main/LogWindow.h"

#include <QColor>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QHideEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "common/ActivityLog.h"
#include "gui/app/ScreenFit.h"

namespace ql {
namespace {

// Where the tail starts: this many bytes back hold more than kTailLines lines.
constexpr qint64 kTailBytes = 256 * 1024;

}  // namespace

LogWindow::LogWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("logWindow"));
    setWindowTitle(QStringLiteral("Quarlen: Activity Log"));
    auto* column = new QVBoxLayout(this);
    where_ = new QLabel(this);
    where_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    where_->setWordWrap(true);
    column->addWidget(where_);
    view_ = new QPlainTextEdit(this);
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Past this many lines the view drops its oldest ones, so a long session does not grow it
    // without end.
    view_->setMaximumBlockCount(kTailLines);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    column->addWidget(view_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    column->addWidget(buttons);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this), &QShortcut::activated, this,
            &QDialog::close);
    resize(720, 420);
    keepOnScreen(this);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &LogWindow::poll);
}

void LogWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    poll();
    timer_->start(kPollMs);
}

void LogWindow::hideEvent(QHideEvent* event) {
    timer_->stop();
    QDialog::hideEvent(event);
}

void LogWindow::follow(const QString& path) {
    // Showing the window again for the same file keeps its text and its read position.
    if (path == path_) return;
    path_ = path;
    read_ = 0;
    partial_.clear();
    view_->clear();
    where_->setText(path.isEmpty() ? QStringLiteral("Logging is off.")
                                   : QStringLiteral("The log file %1").arg(path));
    QFile file(path);
    // A file of 300 KiB starts at byte 45056 (307200 - 262144); one shorter than kTailBytes starts
    // at 0.
    if (file.exists()) read_ = std::max<qint64>(0, file.size() - kTailBytes);
    poll();
}

// Matches "3 errors" and "login failed.", but not "terror", "alt.error.misc" or "error.log": a dot
// counts as part of a name only with a word character on its other side.
bool LogWindow::isError(const QString& line) {
    static const QRegularExpression failure(
        // Whole words, not parts of a group's or a file's dotted name.
        QStringLiteral(
            "(?<!\\w)(?<!\\w\\.)(error|errors|failed|failure|unable|cannot|refused|timed out|"
            "not found|warning)(?!\\w)(?!\\.\\w)"),
        QRegularExpression::CaseInsensitiveOption);
    return failure.match(line).hasMatch();
}

void LogWindow::poll() {
    if (path_.isEmpty()) return;
    flushLog();
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return;
    if (file.size() < read_) {  // started again
        read_ = 0;
        partial_.clear();
        view_->clear();
    }
    if (file.size() == read_ || !file.seek(read_)) return;
    const QByteArray bytes = file.readAll();
    // Counts the bytes really read, not size(): the file may have grown in between, and the next
    // poll continues from here.
    read_ += bytes.size();
    append(QString::fromLocal8Bit(bytes));
}

void LogWindow::append(const QString& text) {
    // With partial_ "ab" and text "c\nd", the line "abc" is added and "d" waits for its newline.
    QStringList lines = (partial_ + text).split(QLatin1Char('\n'));
    partial_ = lines.takeLast();  // the line not yet ended
    QScrollBar* bar = view_->verticalScrollBar();
    // Taken before the insertions move the maximum: a reader who has scrolled up is not pulled
    // back down.
    const bool atEnd = bar->value() == bar->maximum();
    QTextCursor cursor(view_->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat plain;
    QTextCharFormat marked;
    marked.setForeground(QColor(0xd8, 0x38, 0x38));
    marked.setFontWeight(QFont::Bold);
    for (const QString& line : lines) {
        const QString shown = line.endsWith(QLatin1Char('\r')) ? line.chopped(1) : line;
        // An empty document already has one block, whose separator counts as one character; the
        // first line goes into it.
        if (view_->document()->characterCount() > 1) cursor.insertBlock();
        cursor.insertText(shown, isError(shown) ? marked : plain);
    }
    if (atEnd) bar->setValue(bar->maximum());
}

}  // namespace ql
