#pragma once
// One qlmain per user: a lock file decides which process is first; the first
// listens on a local socket that only its own user may use, and a later
// start asks it there to raise its window ("raise\n", answered "raised\n")
// and then ends. Another user's instance has other file names and is never
// touched. A killed first instance leaves its files behind; the next start
// still takes the lock and replaces the socket.
//
// Threads: the GUI thread only (the server needs the event loop).

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace ql {

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum Result {
        first,   // this process is the instance; raiseRequested comes when another starts
        second,  // another instance runs and was asked to raise itself
        failed,  // neither lock nor the other instance could be had: run anyway
    };

    // Files in directory (defaultDirectory() when empty).
    explicit SingleInstance(const QString& directory = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    Result start();

    // $XDG_RUNTIME_DIR when it is a directory, else the temporary directory.
    static QString defaultDirectory();
    QString lockPath() const { return lockPath_; }
    QString socketPath() const { return socketPath_; }

  signals:
    void raiseRequested();

  private:
    bool askFirstToRaise();
    void onConnection();

    QString lockPath_;
    QString socketPath_;
    QLockFile lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace ql
