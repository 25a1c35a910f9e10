// Loopback TCP sockets for the local server and the probe of a running instance.
// The one place that speaks to the socket API; a Windows build puts Winsock behind the same calls.
#pragma once
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
using net_socket = uintptr_t;  // a Winsock SOCKET
constexpr net_socket net_invalid_socket = ~static_cast<uintptr_t>(0);
#else
using net_socket = int;
constexpr net_socket net_invalid_socket = -1;
#endif

// A fresh IPv4 stream socket, or net_invalid_socket.
[[nodiscard]] net_socket net_socket_tcp();
[[nodiscard]] bool net_bind_loopback(net_socket s, int port);
[[nodiscard]] bool net_listen(net_socket s, int backlog);
// The longest listen queue the system offers (SOMAXCONN).
[[nodiscard]] int net_max_backlog();
// Waits for the next connection; net_invalid_socket on failure.
[[nodiscard]] net_socket net_accept(net_socket listener);
// Whether something accepts a connection on 127.0.0.1:port; nothing is sent.
[[nodiscard]] bool net_port_answers(int port);
// Receive and send give up after this many seconds of silence.
void net_set_timeouts(net_socket s, int seconds);
// Receiving alone gives up after this many milliseconds (at least 1).
void net_set_receive_timeout_ms(net_socket s, long long milliseconds);
// Bytes received, 0 when the peer closed, negative on error or time-out.
long net_recv(net_socket s, void* buffer, size_t n);
// Bytes sent, negative on error; never raises SIGPIPE.
long net_send(net_socket s, const void* bytes, size_t n);
// Ends both directions of a connection that another thread may be waiting on, which wakes
// that thread's receive; the socket itself stays open until its owner closes it.
void net_shutdown(net_socket s);
void net_close(net_socket s);
