/*
 * Wraps the socket calls of a connection: creating, connecting with a time limit, setting options
 * and waiting. The functions keep no state and work on a descriptor the caller owns. Option calls
 * ignore failure, while creating and connecting report it through errno.
 */
#include "platform/Socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace ql {

int createTcpSocket(int family) {
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int connectWithin(int fd, const sockaddr* addr, socklen_t length, int ms) {
    if (ms <= 0) {
        while (::connect(fd, addr, length) != 0) {
            if (errno != EINTR) return -1;
        }
        return 0;
    }
    // The time limit needs a non-blocking connect followed by poll. The old flags are kept so that
    // the caller gets the descriptor back in its former mode.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    int rc = ::connect(fd, addr, length);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&p, 1, ms);
        } while (ready < 0 && errno == EINTR);
        // A refused connect also ends the poll, so being ready is no proof of success; SO_ERROR
        // tells which it was.
        int error = 0;
        socklen_t size = sizeof error;
        if (ready == 0) {
            error = ETIMEDOUT;
        } else if (ready < 0) {
            error = errno;
        } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            error = errno;
        }
        rc = error == 0 ? 0 : -1;
        errno = error;
    }
    // The fcntl that restores the flags may overwrite errno, which callers read after -1.
    const int saved = errno;
    ::fcntl(fd, F_SETFL, flags);
    errno = saved;
    return rc;
}

void setConnectionOptions(int fd) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void setQuickAck(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

void setReceiveTimeout(int fd, int64_t ms) {
    timeval tv{};
    // 1500 ms becomes 1 second and 500000 microseconds.
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool waitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, ms);
    // A failed poll is no reason to wait: the receive reports what is wrong.
    return rc != 0;
}

void shutdownSocket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

int socketError() {
    return errno;
}

std::string connectFailureReason(int error) {
    switch (error) {
        case ECONNREFUSED:
            return "connection refused";
        case ETIMEDOUT:
            return "timed out";
        case EHOSTUNREACH:
        case ENETUNREACH:
            return "host unreachable";
        default:
            return std::strerror(error);
    }
}

}  // namespace ql
