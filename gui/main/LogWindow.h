#pragma once
// The activity log in a window of its own: the last lines of the log file,
// followed as it grows (polled), lines that tell of a failure marked in red.
// It reads the file the log writes, so it shows what a later reader of the
// file will see, and nothing when logging is off.
//
// Threads: the GUI thread only.

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QTimer;

namespace ql {

class LogWindow : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kTailLines = 500;
    static constexpr int kPollMs = 300;

    explicit LogWindow(QWidget* parent = nullptr);

    // The file to follow; read again from its tail when it changes.
    void follow(const QString& path);
    QString path() const { return path_; }
    QPlainTextEdit* view() const { return view_; }
    // True for a line that tells of a failure.
    static bool isError(const QString& line);
    // Reads what the file gained since the last time.
    void poll();

  protected:
    // Followed only while shown: a hidden window costs the harvest nothing.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void append(const QString& text);

    QString path_;
    qint64 read_ = 0;
    QString partial_;
    QPlainTextEdit* view_ = nullptr;
    QLabel* where_ = nullptr;
    QTimer* timer_ = nullptr;
};

}  // namespace ql
