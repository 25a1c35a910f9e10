// Listening, accepting and serving one request per connection, plus the reply builders.
// Limits: 64 KiB of header, 48 MiB of body, 30 s of silence; past them the peer gets no reply.
#include "web/http_server.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/form.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/net.h"
#include "web/dispatch.h"

namespace {

std::atomic<int> g_port{0};

size_t find_header_end(const strbuf& buffer) {
    std::string_view text = buffer.view();
    size_t at = text.find("\r\n\r\n");
    return at == std::string_view::npos ? std::string_view::npos : at + 4;
}

// The stated body length: the number after the first "Content-Length:" that begins within
// the header, matched without regard to case; 0 when there is none.
long long stated_content_length(std::string_view header) {
    const std::string_view key = "content-length:";
    for (size_t i = 0; i + key.size() <= header.size(); i++) {
        if (!text_equals_ignoring_case(header.substr(i, key.size()), key)) continue;
        std::string digits(header.substr(i + key.size(), 32));
        return std::strtoll(digits.c_str(), nullptr, 10);
    }
    return 0;
}

bool receive_piece(net_socket s, strbuf& buffer) {
    strbuf_reserve(buffer, http_receive_piece);
    long got = net_recv(s, buffer.data + buffer.length, http_receive_piece);
    if (got <= 0) return false;
    buffer.length += static_cast<uint64_t>(got);
    buffer.data[buffer.length] = 0;
    return true;
}

// Reads the header and the stated body; false when the connection is to close unanswered.
bool receive_request(net_socket s, strbuf& buffer) {
    size_t header_end;
    for (;;) {
        if (!receive_piece(s, buffer)) return false;
        header_end = find_header_end(buffer);
        if (header_end != std::string_view::npos) break;
        if (buffer.length > http_max_header_bytes) return false;
    }
    long long stated = stated_content_length(buffer.view().substr(0, header_end));
    if (stated <= 0) return true;
    if (stated > http_max_body_bytes) return false;
    uint64_t wanted = header_end + static_cast<uint64_t>(stated);
    if (wanted > buffer.length) strbuf_reserve(buffer, wanted - buffer.length);
    while (buffer.length < wanted) {
        if (!receive_piece(s, buffer)) break;  // a peer that stops early is served with what came
    }
    return true;
}

void send_all(net_socket s, std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        long n = net_send(s, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void serve_connection(net_socket s) {
    net_set_timeouts(s, http_idle_seconds);
    strbuf buffer;
    http_request request;
    if (receive_request(s, buffer) && http_parse_request(buffer.view(), request)) {
        strbuf_free(buffer);
        http_reply reply;
        dispatch(request, reply);
        // The body goes out as it is: a whole collection can be tens of megabytes.
        send_all(s, http_reply_head_bytes(reply));
        send_all(s, reply.body.view());
    }
    net_close(s);
}

void accept_loop(net_socket listener) {
    for (;;) {
        net_socket connection = net_accept(listener);
        if (connection == net_invalid_socket) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        try {
            std::thread(serve_connection, connection).detach();
        } catch (const std::system_error&) {
            serve_connection(connection);  // no thread to be had: serve it here
        }
    }
}

}  // namespace

int server_start(int first_port) {
    net_socket listener = net_socket_tcp();
    if (listener == net_invalid_socket) return 0;
    int port = 0;
    for (int i = 0; i < http_port_attempts; i++) {
        if (net_bind_loopback(listener, first_port + i)) {
            port = first_port + i;
            break;
        }
    }
    if (port <= 0 || !net_listen(listener, http_listen_backlog)) {
        net_close(listener);
        return 0;
    }
    g_port = port;
    try {
        std::thread(accept_loop, listener).detach();
    } catch (const std::system_error&) {
        net_close(listener);
        g_port = 0;
        return 0;
    }
    return port;
}

int server_port() { return g_port; }

bool port_answers(int port) { return net_port_answers(port); }

bool http_parse_request(std::string_view raw, http_request& request) {
    size_t header_end = raw.find("\r\n\r\n");
    if (header_end == std::string_view::npos) return false;
    header_end += 4;
    std::string head(raw.substr(0, header_end));
    char method[16] = "";
    char target[4096] = "";
    std::sscanf(head.c_str(), "%15s %4095s", method, target);
    request.method = method;
    std::string_view whole_target = target;
    size_t question = whole_target.find('?');
    std::string_view path = whole_target.substr(0, question);
    request.path = form_decode(path.data(), path.size());
    request.query = question == std::string_view::npos ? "" : std::string(whole_target.substr(question + 1));
    size_t line_end = head.find("\r\n");
    request.headers = head.substr(line_end + 2);
    request.body = std::string(raw.substr(header_end));
    request.body_length = request.body.size();
    return true;
}

std::vector<std::string> http_header_values(const http_request& request, std::string_view name) {
    std::vector<std::string> values;
    std::string_view lines = request.headers;
    while (!lines.empty()) {
        size_t end = lines.find("\r\n");
        std::string_view line = lines.substr(0, end);
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 2);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || !text_equals_ignoring_case(line.substr(0, colon), name)) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        values.emplace_back(value);
    }
    return values;
}

std::string http_reply_head_bytes(const http_reply& reply) {
    strbuf out;
    strbuf_append(out, reply.head.view());
    strbuf_append(out, "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n");
    strbuf_appendf(out, "Content-Length: %zu\r\nConnection: close\r\n\r\n", static_cast<size_t>(reply.body.length));
    return strbuf_detach(out);
}

void reply_head(http_reply& reply, int status, const char* reason, const char* content_type) {
    strbuf_appendf(reply.head, "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nCache-Control: no-store\r\n", status, reason,
                   content_type);
}

void reply_json(http_reply& reply, std::string_view json) {
    reply_head(reply, 200, "OK", "application/json; charset=utf-8");
    strbuf_append(reply.body, json);
}

void reply_error(http_reply& reply, int status, const char* message) {
    reply_head(reply, status, "Error", "application/json; charset=utf-8");
    strbuf_append(reply.body, "{\"fehler\":");
    json_append_string(reply.body, message);
    strbuf_append_char(reply.body, '}');
}

void reply_bytes(http_reply& reply, const char* content_type, const void* bytes, size_t n) {
    reply_head(reply, 200, "OK", content_type);
    strbuf_append_bytes(reply.body, bytes, n);
}

void reply_not_found_plain(http_reply& reply) { reply_head(reply, 404, "Not Found", "text/plain"); }

std::mutex& app_lock() {
    static std::mutex lock;
    return lock;
}
