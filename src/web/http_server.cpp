// Listening, accepting and serving one request per connection, plus the reply builders.
// Limits: 64 KiB of header, 48 MiB of body, 30 s for the whole request, 256 connections at once
// (when all are taken, one that is slow to send its header gives way to a new one).
#include "web/http_server.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "base/form.h"
#include "base/json.h"
#include "base/lang.h"
#include "base/text.h"
#include "platform/net.h"
#include "web/dispatch.h"
#include "web/request_guard.h"

namespace {

using steady = std::chrono::steady_clock;

std::atomic<int> g_port{0};

// ---- connection slots ----

// One connection being served. While it still reads its head it may be dropped to make room
// for a newer one; from its complete head on it is served to the end.
struct connection_slot {
    bool in_use = false;
    bool reading_head = false;
    bool dropped = false;
    net_socket socket = net_invalid_socket;
    steady::time_point since;
};

// Every connection holds a slot from accept to close, so the threads stay bounded; a flood of
// further connections waits in the kernel's listen queue. The guard is held only for moments
// and never together with the application lock.
struct connection_table {
    std::mutex guard;
    std::condition_variable freed;
    connection_slot slots[http_max_connections];
};

connection_table& connections() {
    static connection_table table;
    return table;
}

int free_slot_index(const connection_table& table) {
    for (int i = 0; i < http_max_connections; i++) {
        if (!table.slots[i].in_use) return i;
    }
    return -1;
}

// Drops the connection that has been reading its head longest once it has had its grace time, so
// idle or dripping peers cannot keep the page's requests waiting. Returns when the oldest head
// reader's grace ends, or none when there is nothing to wait for but a slot being freed.
std::optional<steady::time_point> drop_stalest_head_reader(connection_table& table, steady::time_point now) {
    connection_slot* oldest = nullptr;
    for (connection_slot& slot : table.slots) {
        if (!slot.in_use) continue;
        if (slot.dropped) return std::nullopt;  // one drop at a time: its slot frees at once
        if (slot.reading_head && (oldest == nullptr || slot.since < oldest->since)) oldest = &slot;
    }
    if (oldest == nullptr) return std::nullopt;
    const steady::time_point grace_end = oldest->since + std::chrono::milliseconds(http_head_grace_ms);
    if (now < grace_end) return grace_end;
    oldest->dropped = true;
    net_shutdown(oldest->socket);
    return std::nullopt;
}

// Waits for a free slot for a connection just accepted, making one when only stale head
// readers hold them.
int claim_slot(net_socket s) {
    connection_table& table = connections();
    std::unique_lock<std::mutex> hold(table.guard);
    for (;;) {
        const int index = free_slot_index(table);
        if (index >= 0) {
            table.slots[index] = connection_slot{true, true, false, s, steady::now()};
            return index;
        }
        const std::optional<steady::time_point> grace_end = drop_stalest_head_reader(table, steady::now());
        // A freed slot ends the wait early.
        table.freed.wait_until(hold, grace_end.value_or(steady::now() + std::chrono::milliseconds(250)));
    }
}

// Marks the head as complete; false when the connection was dropped meanwhile.
bool finish_head_reading(int index) {
    connection_table& table = connections();
    std::lock_guard<std::mutex> hold(table.guard);
    connection_slot& slot = table.slots[index];
    if (slot.dropped) return false;
    slot.reading_head = false;
    return true;
}

// Closes the connection and frees its slot. Closing under the guard keeps a drop from ever
// reaching a socket number the system has already handed to a newer connection.
void close_and_free_slot(int index) {
    connection_table& table = connections();
    {
        std::lock_guard<std::mutex> hold(table.guard);
        connection_slot& slot = table.slots[index];
        net_close(slot.socket);
        slot = connection_slot{};
    }
    table.freed.notify_one();
}

// ---- reading the header ----

bool is_capital_letter(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// The characters a header name may hold (a token).
bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool is_field_value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

bool all_of(std::string_view text, bool (*test)(unsigned char)) {
    for (char c : text) {
        if (!test(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// METHOD SP target SP HTTP/d.d; the target is kept up to its first 4095 bytes.
bool read_request_line(std::string_view line, http_request& request) {
    const size_t first_space = line.find(' ');
    if (first_space == std::string_view::npos) return false;
    const std::string_view method = line.substr(0, first_space);
    if (method.empty() || method.size() > http_max_method_bytes || !all_of(method, is_capital_letter)) return false;
    const std::string_view rest = line.substr(first_space + 1);
    const size_t second_space = rest.find(' ');
    if (second_space == std::string_view::npos) return false;
    const std::string_view target = rest.substr(0, second_space);
    const std::string_view version = rest.substr(second_space + 1);
    if (target.empty()) return false;
    for (char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
        !std::isdigit(static_cast<unsigned char>(version[5])) || !std::isdigit(static_cast<unsigned char>(version[7]))) {
        return false;
    }
    request.method = std::string(method);
    const std::string_view kept = target.substr(0, http_max_target_bytes);
    const size_t question = kept.find('?');
    const std::string_view path = kept.substr(0, question);
    request.path = form_decode(path.data(), path.size());
    request.query = question == std::string_view::npos ? "" : std::string(kept.substr(question + 1));
    return true;
}

// name ":" value, the name a token right at the line start, so folded continuation lines and
// names with blanks before the colon are refused. Two lengths or any transfer coding would let a
// proxy in front and this server disagree on where the body ends; neither is ever needed here.
bool read_field_line(std::string_view line, http_head& head) {
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (!all_of(name, is_token_char) || !all_of(value, is_field_value_char)) return false;
    if (text_equals_ignoring_case(name, "Transfer-Encoding")) return false;
    if (!text_equals_ignoring_case(name, "Content-Length")) return true;
    if (++head.length_fields > 1 || value.empty()) return false;
    long long number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        // Anything past the body limit is refused the same way, so stop counting there.
        if (number <= http_max_body_bytes) number = number * 10 + (c - '0');
    }
    head.content_length = number;
    return true;
}

// ---- receiving ----

enum class receive_outcome { got, closed, failed };

receive_outcome receive_piece(net_socket s, strbuf& buffer, steady::time_point deadline) {
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    if (left <= 0) return receive_outcome::failed;
    net_set_receive_timeout_ms(s, left);
    strbuf_reserve(buffer, http_receive_piece);
    const long got = net_recv(s, buffer.data + buffer.length, http_receive_piece);
    if (got == 0) return receive_outcome::closed;
    if (got < 0) return receive_outcome::failed;
    buffer.length += static_cast<uint64_t>(got);
    buffer.data[buffer.length] = 0;
    return receive_outcome::got;
}

enum class request_outcome { serve, malformed, refused, drop };

// Reads the header, judges it before any body byte is taken, then reads the stated body.
// Everything must arrive before the one deadline.
request_outcome receive_request(net_socket s, int slot, strbuf& buffer, http_request& request,
                                steady::time_point deadline) {
    http_head head;
    http_head_verdict verdict;
    do {
        if (receive_piece(s, buffer, deadline) != receive_outcome::got) return request_outcome::drop;
        verdict = http_read_head(buffer.view(), request, head);
    } while (verdict == http_head_verdict::incomplete);
    if (!finish_head_reading(slot)) return request_outcome::drop;
    if (verdict == http_head_verdict::too_large) return request_outcome::drop;
    if (verdict == http_head_verdict::malformed) return request_outcome::malformed;
    if (!request_guard_allows(request, server_port())) return request_outcome::refused;
    const uint64_t wanted = head.header_end + static_cast<uint64_t>(head.content_length);
    if (wanted > buffer.length) strbuf_reserve(buffer, wanted - buffer.length);
    while (buffer.length < wanted) {
        const receive_outcome got = receive_piece(s, buffer, deadline);
        if (got == receive_outcome::failed) return request_outcome::drop;
        // Half a form would be applied as if it were whole.
        if (got == receive_outcome::closed) return request_outcome::malformed;
    }
    if (!http_take_body(buffer.view(), head, request)) return request_outcome::malformed;
    return request_outcome::serve;
}

void send_all(net_socket s, std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        long n = net_send(s, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void send_reply(net_socket s, const http_reply& reply) {
    // The body goes out as it is: a whole collection can be tens of megabytes.
    send_all(s, http_reply_head_bytes(reply));
    send_all(s, reply.body.view());
    for (const std::shared_ptr<const std::string>& part : reply.shared_tail) send_all(s, *part);
}

void serve_connection(net_socket s, int slot) {
    const steady::time_point deadline = steady::now() + std::chrono::seconds(http_request_seconds);
    net_set_timeouts(s, http_send_idle_seconds);
    strbuf buffer;
    http_request request;
    const request_outcome outcome = receive_request(s, slot, buffer, request, deadline);
    strbuf_free(buffer);
    http_reply reply;
    switch (outcome) {
        case request_outcome::serve:
            dispatch(request, reply);
            send_reply(s, reply);
            break;
        case request_outcome::malformed:
            reply_error(reply, 400, lang_pick("Ungültige Anfrage.", "Malformed request."));
            send_reply(s, reply);
            break;
        case request_outcome::refused:
            request_guard_reply_refused(reply);
            send_reply(s, reply);
            break;
        case request_outcome::drop:
            break;
    }
}

void serve_and_free_slot(net_socket s, int slot) {
    serve_connection(s, slot);
    close_and_free_slot(slot);
}

void accept_loop(net_socket listener) {
    for (;;) {
        net_socket connection = net_accept(listener);
        if (connection == net_invalid_socket) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const int slot = claim_slot(connection);
        try {
            std::thread(serve_and_free_slot, connection, slot).detach();
        } catch (const std::system_error&) {
            serve_and_free_slot(connection, slot);  // no thread to be had: serve it here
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
    if (port <= 0 || !net_listen(listener, net_max_backlog())) {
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

http_head_verdict http_read_head(std::string_view raw, http_request& request, http_head& head) {
    // Lines before head.checked were judged by an earlier call; each byte is looked at once
    // however finely the peer splits its header.
    for (;;) {
        const size_t start = head.checked;
        const size_t end = raw.find_first_of("\r\n", start);
        if (end == std::string_view::npos || (raw[end] == '\r' && end + 1 == raw.size())) {
            return raw.size() > http_max_header_bytes ? http_head_verdict::too_large : http_head_verdict::incomplete;
        }
        if (raw[end] == '\n' || raw[end + 1] != '\n') return http_head_verdict::malformed;
        const size_t next = end + 2;
        if (next > http_max_header_bytes) return http_head_verdict::too_large;
        const std::string_view line = raw.substr(start, end - start);
        if (start == 0) {
            if (!read_request_line(line, request)) return http_head_verdict::malformed;
            head.fields_start = next;
        } else if (line.empty()) {
            head.checked = next;
            head.header_end = next;
            request.headers = std::string(raw.substr(head.fields_start, next - head.fields_start));
            return head.content_length > http_max_body_bytes ? http_head_verdict::too_large
                                                             : http_head_verdict::complete;
        } else if (!read_field_line(line, head)) {
            return http_head_verdict::malformed;
        }
        head.checked = next;
    }
}

bool http_take_body(std::string_view raw, const http_head& head, http_request& request) {
    const uint64_t stated = static_cast<uint64_t>(head.content_length);
    if (raw.size() < head.header_end || raw.size() - head.header_end < stated) return false;
    // Bytes past the stated length are no part of this request; the connection closes after
    // the reply, so they are not read as another one either.
    request.body = std::string(raw.substr(head.header_end, stated));
    request.body_length = request.body.size();
    return true;
}

bool http_parse_request(std::string_view raw, http_request& request) {
    http_head head;
    if (http_read_head(raw, request, head) != http_head_verdict::complete) return false;
    return http_take_body(raw, head, request);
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
    strbuf_appendf(out, "Content-Length: %zu\r\nConnection: close\r\n\r\n", http_reply_body_size(reply));
    return strbuf_detach(out);
}

size_t http_reply_body_size(const http_reply& reply) {
    size_t size = reply.body.length;
    for (const std::shared_ptr<const std::string>& part : reply.shared_tail) size += part->size();
    return size;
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
