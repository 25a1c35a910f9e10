// POSIX sockets behind the loopback networking calls.
// Only 127.0.0.1 is ever bound or dialled.
#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The port and the address both go into network byte order. Both callers check the port range
// first, so the cast to 16 bits only sees 1 to 65535.
sockaddr_in loopback_address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

net_socket net_socket_tcp() {
    // SOCK_CLOEXEC keeps the socket out of programs this process starts with exec.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? net_invalid_socket : s;
}

bool net_bind_loopback(net_socket s, int port) {
    if (port <= 0 || port > 65535) return false;
    // Without this, connections of an earlier run lingering in TIME_WAIT would keep the
    // port busy for a minute; another program listening there still makes the bind fail.
    int yes = 1;
    // The result of this option is not checked; the bind below alone decides what is returned.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = loopback_address(port);
    return bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool net_listen(net_socket s, int backlog) { return listen(s, backlog) == 0; }

int net_max_backlog() { return SOMAXCONN; }

net_socket net_accept(net_socket listener) {
    // accept4 marks the new socket close-on-exec in the same call, as the socket call does, and
    // the peer's address is not asked for.
    int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return s < 0 ? net_invalid_socket : s;
}

bool net_port_answers(int port) {
    if (port <= 0 || port > 65535) return false;
    net_socket s = net_socket_tcp();
    if (s == net_invalid_socket) return false;
    sockaddr_in address = loopback_address(port);
    bool answered;
    // Only an interruption by a signal repeats the attempt. A refusal, with nothing listening,
    // returns false at once, and the probe socket is closed either way.
    do {
        answered = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } while (!answered && errno == EINTR);
    close(s);
    return answered;
}

// A value of 0 sets no limit, so receiving and sending then wait without end.
void net_set_timeouts(net_socket s, int seconds) {
    timeval limit{};
    limit.tv_sec = seconds;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void net_set_receive_timeout_ms(net_socket s, long long milliseconds) {
    if (milliseconds < 1) milliseconds = 1;
    timeval limit{};
    // The limit is split into seconds and microseconds, so 2500 ms gives 2 s and 500000 µs.
    limit.tv_sec = static_cast<time_t>(milliseconds / 1000);
    limit.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// Interrupted receives are repeated, so a negative result means a real error or a time-out.
long net_recv(net_socket s, void* buffer, size_t n) {
    ssize_t got;
    do {
        got = recv(s, buffer, n, 0);
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

long net_send(net_socket s, const void* bytes, size_t n) {
    ssize_t sent;
    do {
        sent = send(s, bytes, n, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return static_cast<long>(sent);
}

// An invalid handle is ignored, and errors from shutdown are not reported.
void net_shutdown(net_socket s) {
    if (s != net_invalid_socket) shutdown(s, SHUT_RDWR);
}

void net_close(net_socket s) {
    if (s != net_invalid_socket) close(s);
}
