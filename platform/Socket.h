#pragma once
// The few socket calls the connection makes besides those of the SOCKS
// library: creation, options, the error number.

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace ql {

// A TCP stream socket of family (AF_INET, AF_INET6), close-on-exec; -1 on
// failure with errno set.
int createTcpSocket(int family = AF_INET);

// connect() that gives up after ms milliseconds (ETIMEDOUT); 0 or less waits
// as long as the kernel does. 0 on success, -1 with errno set.
int connectWithin(int fd, const sockaddr* addr, socklen_t length, int ms);

// Keep-alive and TCP_NODELAY. The kernel receive buffer is left to
// autotuning. Failures are ignored.
void setConnectionOptions(int fd);

// Linux clears TCP_QUICKACK after it acknowledges; the connection sets it
// again after every receive, or each small reply of a server waits for a
// delayed ACK (about 40 ms).
void setQuickAck(int fd);

// A receive on fd that waits longer than ms fails with EAGAIN; 0 waits as
// long as it takes.
void setReceiveTimeout(int fd, int64_t ms);

// True when a receive on fd would not block (bytes, the end of the stream or
// an error) within ms milliseconds.
bool waitReadable(int fd, int ms);

// Wakes a thread blocked on fd: shutdown(SHUT_RDWR). The descriptor stays open.
void shutdownSocket(int fd);

// errno of the calling thread.
int socketError();

// Why a connect failed, in a user's words, from its errno: "connection
// refused", "timed out", "host unreachable", or the system's text.
std::string connectFailureReason(int error);

}  // namespace ql
