/*
 * Connects a socket to its target directly or through a SOCKS v5 proxy, and passes data on it
 * afterwards. The proxy comes from the caller or from the environment; the TCP connect goes to the
 * proxy first, then the handshake negotiates a login method and asks for the target. Errors travel
 * in errno, with a readable reason beside it where the proxy's answer gives one. Once the
 * handshake has succeeded the stream carries the target's own bytes, so sending and receiving need
 * no SOCKS framing.
 */
#include "platform/Socks.h"

#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/TextUtil.h"
#include "platform/Resolver.h"

namespace ql {
namespace {

// A proxy that stops answering during the handshake must not hang the caller.
constexpr int kHandshakeSeconds = 30;

bool sendAll(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        // send may take only part of the data, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process.
        ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

bool readExact(int fd, uint8_t* data, size_t n) {
    while (n > 0) {
        ssize_t got = ::recv(fd, data, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // An orderly close leaves errno unset. handshake relies on ECONNRESET to recognise a
            // proxy that hangs up on a refused login.
            if (got == 0) errno = ECONNRESET;
            return false;
        }
        data += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

void setTimeouts(int fd, int seconds) {
    timeval tv{};
    // The limit applies to each single send or receive, not to the handshake as a whole; 0 seconds
    // means no limit.
    tv.tv_sec = seconds;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int connectDirect(int fd, const sockaddr* addr, socklen_t length) {
    while (::connect(fd, addr, length) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

// RFC 1928 reply codes as the errors a direct connect would give.
int errnoForReply(uint8_t rep) {
    switch (rep) {
        case 2:
            return EACCES;
        case 3:
            return ENETUNREACH;
        case 4:
            return EHOSTUNREACH;
        case 6:
            return ETIMEDOUT;
        default:
            return ECONNREFUSED;
    }
}

// RFC 1928's texts of its reply codes.
std::string replyText(uint8_t rep) {
    static const char* const texts[] = {"succeeded",
                                        "general SOCKS server failure",
                                        "connection not allowed by ruleset",
                                        "network unreachable",
                                        "host unreachable",
                                        "connection refused",
                                        "TTL expired",
                                        "command not supported",
                                        "address type not supported"};
    // The table covers codes 0 to 8; code 9 gives "reply code 9".
    if (rep < sizeof texts / sizeof texts[0]) return texts[rep];
    return "reply code " + std::to_string(rep);
}

bool fail(int error, std::string& reason, std::string text) {
    reason = std::move(text);
    // errno is set last, so that nothing done to the strings can change it. The constant false
    // lets callers fail in one return statement.
    errno = error;
    return false;
}

// The CONNECT request's address: type 3 (a name for the proxy to resolve),
// 1 (IPv4) or 4 (IPv6), then the port.
size_t targetBytes(const SocksTarget& target, uint8_t* out) {
    // The name "news" with port 119 becomes 3, 4, the four letters, 0, 119: eight bytes. The
    // length has a single byte, so the caller must refuse names above 255 bytes beforehand.
    size_t n = 0;
    if (!target.name.empty()) {
        out[n++] = 3;
        out[n++] = static_cast<uint8_t>(target.name.size());
        std::memcpy(out + n, target.name.data(), target.name.size());
        n += target.name.size();
    } else if (target.address.family() == AF_INET6) {
        out[n++] = 4;
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&target.address.storage);
        std::memcpy(out + n, &v6->sin6_addr, 16);
        n += 16;
    } else {
        out[n++] = 1;
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&target.address.storage);
        std::memcpy(out + n, &v4->sin_addr, 4);
        n += 4;
    }
    const uint16_t port = htons(target.port);
    std::memcpy(out + n, &port, 2);
    return n + 2;
}

// The handshake after the TCP connect to the proxy: method selection,
// RFC 1929 sub-negotiation when asked for, CONNECT to the target.
bool handshake(int fd, const SocksTarget& target, const SocksServer& proxy, std::string& reason) {
    const bool withLogin = !proxy.user.empty();
    // Version 5, the number of methods, then the methods: 0 is no login, 2 is user name and
    // password. Without a user only three bytes go out and method 2 is not offered.
    uint8_t hello[4] = {5, 1, 0, 2};
    if (withLogin) hello[1] = 2;
    if (!sendAll(fd, hello, withLogin ? 4 : 3)) return false;
    uint8_t chosen[2];
    if (!readExact(fd, chosen, 2)) return false;
    if (chosen[0] != 5) return fail(ECONNREFUSED, reason, "not a SOCKS v5 proxy");
    if (chosen[1] == 2 && withLogin) {
        // Room for the version, two length bytes and two fields of at most 255 bytes, the limit
        // parseSocksServer keeps. A SocksServer filled in any other way must keep to it too.
        uint8_t auth[3 + 255 + 255];
        size_t n = 0;
        auth[n++] = 1;
        auth[n++] = static_cast<uint8_t>(proxy.user.size());
        std::memcpy(auth + n, proxy.user.data(), proxy.user.size());
        n += proxy.user.size();
        auth[n++] = static_cast<uint8_t>(proxy.password.size());
        std::memcpy(auth + n, proxy.password.data(), proxy.password.size());
        n += proxy.password.size();
        // The result is held back so that the buffer with the password is wiped whether or not the
        // send worked. explicit_bzero is used because a plain memset before the return could be
        // optimised away.
        bool sent = sendAll(fd, auth, n);
        ::explicit_bzero(auth, sizeof auth);
        if (!sent) return false;
        uint8_t status[2];
        if (!readExact(fd, status, 2)) {
            // Some proxies close at once on a refused login instead of answering.
            if (errno == ECONNRESET) return fail(EACCES, reason, "user name or password refused");
            return false;
        }
        if (status[1] != 0) return fail(EACCES, reason, "user name or password refused");
    } else if (chosen[1] != 0) {
        return fail(EACCES, reason,
                    withLogin ? "no acceptable authentication method"
                              : "no acceptable authentication method (a user name is needed)");
    }
    if (target.name.size() > 255) return fail(EINVAL, reason, "server name too long");
    uint8_t request[4 + 1 + 255 + 2] = {5, 1, 0};
    // The three fixed bytes are version, the CONNECT command and a reserved zero; targetBytes adds
    // the address type, address and port.
    const size_t length = 3 + targetBytes(target, request + 3);
    if (!sendAll(fd, request, length)) return false;
    uint8_t head[4];
    if (!readExact(fd, head, 4)) return false;
    if (head[0] != 5) return fail(ECONNREFUSED, reason, "not a SOCKS v5 reply");
    if (head[1] != 0) return fail(errnoForReply(head[1]), reason, replyText(head[1]));
    // The address the proxy bound is of no use here but must be read to its end, or its bytes
    // would be taken for the server's first data. After the four head bytes an IPv4 reply has six
    // more, and a name has its length byte, up to 255 bytes and the port.
    size_t rest = 0;
    uint8_t bound[255 + 2];
    if (head[3] == 1) {
        rest = 4 + 2;
    } else if (head[3] == 4) {
        rest = 16 + 2;
    } else if (head[3] == 3) {
        uint8_t len = 0;
        if (!readExact(fd, &len, 1)) return false;
        rest = size_t{len} + 2;
    } else {
        return fail(ECONNREFUSED, reason, "unknown address type in the reply");
    }
    return readExact(fd, bound, rest);
}

}  // namespace

bool parseSocksServer(std::string_view text, SocksServer& out) {
    text = trim(text);
    SocksServer parsed;
    // Empty text is valid and yields a default SocksServer.
    if (text.empty()) {
        out = parsed;
        return true;
    }
    // The last "@" ends the login and the first colon in it ends the user name, so a password may
    // hold both characters: "me:p@s:s@proxy:1081" gives user "me", password "p@s:s" and host
    // "proxy". An empty password is accepted, an empty user name is not.
    size_t at = text.rfind('@');
    std::string_view hostPart = text;
    if (at != std::string_view::npos) {
        std::string_view login = text.substr(0, at);
        size_t colon = login.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        parsed.user.assign(login.substr(0, colon));
        parsed.password.assign(login.substr(colon + 1));
        if (parsed.user.size() > 255 || parsed.password.size() > 255) return false;
        hostPart = text.substr(at + 1);
    }
    uint16_t port = 0;
    if (!splitHostPort(hostPart, parsed.host, port) || parsed.host.empty()) return false;
    // Without a port in the text the default of SocksServer stays.
    if (port != 0) parsed.port = port;
    out = parsed;
    return true;
}

bool socksServerFromEnvironment(SocksServer& out) {
    const char* env = std::getenv("SOCKS_SERVER");
    return parseSocksServer(env == nullptr ? "" : env, out);
}

bool proxyResolvesNames() {
    const char* env = std::getenv("SOCKS_RESOLVE");
    // Only the exact value "local" turns this off; an unset variable or other text leaves names to
    // the proxy.
    return env == nullptr || std::string_view(env) != "local";
}

int socksConnect(int fd, const sockaddr* addr, socklen_t length) {
    SocksServer proxy;
    // A malformed setting fails the connect instead of quietly going around the proxy.
    if (!socksServerFromEnvironment(proxy)) {
        errno = EINVAL;
        return -1;
    }
    return socksConnectVia(fd, addr, length, proxy);
}

int socksHandshake(int fd, const SocksTarget& target, const SocksServer& proxy,
                   std::string& reason) {
    reason.clear();
    // fd must already be connected to the proxy. Afterwards both timeouts are set to 0, so a limit
    // the caller wants has to be set after this call.
    setTimeouts(fd, kHandshakeSeconds);
    bool ok = handshake(fd, target, proxy, reason);
    int saved = errno;
    setTimeouts(fd, 0);
    if (!ok) {
        // The stream is unusable after a failed handshake, as after a failed connect.
        ::shutdown(fd, SHUT_RDWR);
        // A receive that runs into the timeout reports EAGAIN, which callers would not recognise
        // as a connect error.
        errno = saved == EAGAIN ? ETIMEDOUT : saved;
        return -1;
    }
    return 0;
}

int socksConnectVia(int fd, const sockaddr* addr, socklen_t length, const SocksServer& proxy) {
    if (proxy.direct()) return connectDirect(fd, addr, length);
    SocksTarget target;
    if (addr == nullptr || (addr->sa_family != AF_INET && addr->sa_family != AF_INET6) ||
        length > sizeof target.address.storage) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    std::memcpy(&target.address.storage, addr, length);
    target.address.length = length;
    // targetBytes takes the port from target.port, not from the address. The name stays empty, so
    // the proxy is sent the numeric address.
    target.port = target.address.port();
    // The socket's family decides which of the proxy's addresses it can reach.
    int family = AF_INET;
    socklen_t size = sizeof family;
    ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &size);
    // Only the first proxy address of the socket's family is tried; if that connect fails, its
    // errno is the result.
    for (const SocketAddress& at : Resolver::system().resolve(proxy.host, proxy.port)) {
        if (at.family() != family) continue;
        if (connectDirect(fd, at.get(), at.length) != 0) return -1;
        std::string reason;
        return socksHandshake(fd, target, proxy, reason);
    }
    // Reached when the proxy's name did not resolve or has no address of this family.
    errno = EHOSTUNREACH;
    return -1;
}

ssize_t socksSend(int fd, const void* data, size_t length, int flags) {
    // With MSG_NOSIGNAL added, writing to a closed connection returns EPIPE and raises no signal.
    return ::send(fd, data, length, flags | MSG_NOSIGNAL);
}

ssize_t socksRecv(int fd, void* buffer, size_t length, int flags) {
    return ::recv(fd, buffer, length, flags);
}

int socksClose(int fd) {
    return ::close(fd);
}

}  // namespace ql
