// Winsock 2 behind the loopback networking calls; Winsock is started once, on first use.
// Only 127.0.0.1 is ever bound or dialled, and sockets are never inherited by child processes.
#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

namespace {

bool winsock_started() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data{};
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

sockaddr_in loopback_address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

SOCKET as_socket(net_socket s) { return static_cast<SOCKET>(s); }

int as_length(size_t n) { return n > 0x40000000u ? 0x40000000 : static_cast<int>(n); }

}  // namespace

net_socket net_socket_tcp() {
    if (!winsock_started()) return net_invalid_socket;
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? net_invalid_socket : static_cast<net_socket>(s);
}

bool net_bind_loopback(net_socket s, int port) {
    if (port <= 0 || port > 65535) return false;
    // Windows lets a second socket with SO_REUSEADDR take over a port in use; exclusive use
    // makes a port that another program listens on fail the bind, as on Linux.
    BOOL yes = TRUE;
    setsockopt(as_socket(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    sockaddr_in address = loopback_address(port);
    return bind(as_socket(s), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool net_listen(net_socket s, int backlog) { return listen(as_socket(s), backlog) == 0; }

int net_max_backlog() { return SOMAXCONN; }

net_socket net_accept(net_socket listener) {
    SOCKET s = accept(as_socket(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? net_invalid_socket : static_cast<net_socket>(s);
}

bool net_port_answers(int port) {
    if (port <= 0 || port > 65535) return false;
    net_socket s = net_socket_tcp();
    if (s == net_invalid_socket) return false;
    sockaddr_in address = loopback_address(port);
    const bool answered = connect(as_socket(s), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    closesocket(as_socket(s));
    return answered;
}

void net_set_timeouts(net_socket s, int seconds) {
    const DWORD limit = seconds <= 0 ? 0 : static_cast<DWORD>(seconds) * 1000;
    setsockopt(as_socket(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    setsockopt(as_socket(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}

// The receive limit last set on this thread, for the socket it was set on. A receive waits for
// bytes with select() under that limit before it reads: under Wine, a recv() that waits with
// SO_RCVTIMEO now and then misses bytes that arrive while it starts waiting, and the connection
// then sits unserved with its request unread until the limit ends.
namespace {
struct receive_limit {
    net_socket socket = net_invalid_socket;
    long long milliseconds = 0;
};
thread_local receive_limit current_receive_limit;
}  // namespace

void net_set_receive_timeout_ms(net_socket s, long long milliseconds) {
    if (milliseconds < 1) milliseconds = 1;
    if (milliseconds > 0x7fffffffLL) milliseconds = 0x7fffffffLL;
    const DWORD limit = static_cast<DWORD>(milliseconds);
    setsockopt(as_socket(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    current_receive_limit = receive_limit{s, milliseconds};
}

namespace {
// Whether bytes (or the peer's end) can be read within the limit; false on time-out or error.
bool readable_within(net_socket s, long long milliseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(as_socket(s), &readable);
    timeval limit{};
    limit.tv_sec = static_cast<long>(milliseconds / 1000);
    limit.tv_usec = static_cast<long>((milliseconds % 1000) * 1000);
    const int ready = select(0, &readable, nullptr, nullptr, &limit);
    if (ready == 0) WSASetLastError(WSAETIMEDOUT);
    return ready > 0;
}
}  // namespace

long net_recv(net_socket s, void* buffer, size_t n) {
    if (current_receive_limit.socket == s && !readable_within(s, current_receive_limit.milliseconds)) return -1;
    const int got = recv(as_socket(s), static_cast<char*>(buffer), as_length(n), 0);
    return got == SOCKET_ERROR ? -1 : got;
}

long net_send(net_socket s, const void* bytes, size_t n) {
    const int sent = send(as_socket(s), static_cast<const char*>(bytes), as_length(n), 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

void net_shutdown(net_socket s) {
    if (s == net_invalid_socket) return;
    shutdown(as_socket(s), SD_BOTH);
    // A receive already waiting is not always woken by the shutdown alone; cancelling the
    // socket's pending calls ends it.
    CancelIoEx(reinterpret_cast<HANDLE>(as_socket(s)), nullptr);
}

void net_close(net_socket s) {
    if (s != net_invalid_socket) closesocket(as_socket(s));
}
