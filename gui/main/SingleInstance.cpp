/*
 * Elects one process per user through a lock file and lets later starts reach the winner over a
 * local socket. start() tries the lock first; the winner then listens, and a loser goes through
 * askFirstToRaise(), which sends one line and waits for one line back. On the winner's side
 * onConnection() checks who is calling, emits raiseRequested and answers. The lock must be held
 * before the socket is touched, since holding it is what shows that a socket file found there is
 * left over.
 */
#include "gui/main/SingleInstance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace ql {
namespace {

constexpr int kAnswerMs = 3000;

// User id 1000 gives "quarlen-1000", so users sharing a temporary directory get separate files.
QString baseName() {
    return QStringLiteral("quarlen-%1").arg(getuid());
}

// The user at the other end of a local connection; false when unknown.
bool peerIsSameUser(qintptr fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == getuid();
}

}  // namespace

SingleInstance::SingleInstance(const QString& directory, QObject* parent)
    : QObject(parent),
      lockPath_((directory.isEmpty() ? defaultDirectory() : directory) + QLatin1Char('/') +
                baseName() + QStringLiteral(".lock")),
      socketPath_((directory.isEmpty() ? defaultDirectory() : directory) + QLatin1Char('/') +
                  baseName() + QStringLiteral(".socket")),
      lock_(lockPath_) {
    // Stale only when its process is gone, never by age.
    lock_.setStaleLockTime(0);
}

// The server is closed here, while lock_ is still held: members are destroyed after this body, and
// the QObject base deletes its children later still.
SingleInstance::~SingleInstance() {
    if (server_ != nullptr) server_->close();
}

QString SingleInstance::defaultDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime;
    return QDir::tempPath();
}

SingleInstance::Result SingleInstance::start() {
    if (!lock_.tryLock(0)) {
        if (lock_.error() == QLockFile::LockFailedError && askFirstToRaise()) return second;
        // The other one is still starting, or is not answering: it runs; this one ends.
        if (lock_.error() == QLockFile::LockFailedError) return second;
        return failed;
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a killed process would make listen() fail.
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_)) return first;  // alone, but cannot be raised
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    return first;
}

// The first instance may have taken the lock and not yet listen: try again
// for a while.
bool SingleInstance::askFirstToRaise() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kAnswerMs) {
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(500)) {
            socket.write("raise\n");
            socket.waitForBytesWritten(500);
            while (!socket.canReadLine() && socket.waitForReadyRead(kAnswerMs)) {
            }
            // Once connected, the answer is final and is not retried; a hang-up or timeout leaves
            // an empty line, hence false.
            return socket.readLine().trimmed() == "raised";
        }
        QThread::msleep(50);
    }
    return false;
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A line may arrive in pieces; wait for the next readyRead until it is whole.
            if (!socket->canReadLine()) return;
            if (socket->readLine().trimmed() != "raise") {
                socket->disconnectFromServer();
                return;
            }
            emit raiseRequested();
            socket->write("raised\n");
            socket->flush();
            socket->disconnectFromServer();
        });
    }
}

}  // namespace ql
