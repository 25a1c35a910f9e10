// The local HTTP/1.1 server: one request and one reply per connection on 127.0.0.1,
// the reply builders every handler ends with, and the one application lock.
#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/strbuf.h"

constexpr size_t http_max_header_bytes = 65536;
constexpr long long http_max_body_bytes = 50331648;  // 48 MiB
constexpr size_t http_receive_piece = 8192;
constexpr int http_port_attempts = 20;
// Header and body together must arrive within this time, however the peer paces its bytes.
constexpr int http_request_seconds = 30;
// A reply that cannot be sent on for this long is given up.
constexpr int http_send_idle_seconds = 30;
// Connections served at once; further ones wait in the listen queue until a slot frees.
constexpr int http_max_connections = 256;
// While all slots are taken and a connection waits, the one that has been reading its head
// longest is dropped once it has had this long: the page sends its head at once, so a request
// of the page never waits longer behind idle peers.
constexpr int http_head_grace_ms = 1000;
constexpr size_t http_max_method_bytes = 15;
constexpr size_t http_max_target_bytes = 4095;

struct http_request {
    std::string method;   // first word of the request line, at most 15 bytes
    std::string path;     // target before "?", form-decoded
    std::string query;    // target after the first "?", still encoded
    std::string headers;  // the header lines after the request line, as received
    std::string body;     // the Content-Length bytes after the empty line
    size_t body_length = 0;
};

struct http_reply {
    strbuf head;  // status line, Content-Type and Cache-Control
    strbuf body;
    // Unchanging texts sent after body, in this order. A large reply made of text the program
    // keeps anyway (the record list) goes out without a private copy for every request.
    std::vector<std::shared_ptr<const std::string>> shared_tail;
};

// The bytes of body and shared_tail together.
[[nodiscard]] size_t http_reply_body_size(const http_reply& reply);

// Starts listening on the first free port of first_port and the 19 after it and serves in
// the background; returns the port, or 0 when none could be bound.
[[nodiscard]] int server_start(int first_port);
// The port the server listens on, 0 before it started.
int server_port();
[[nodiscard]] bool port_answers(int port);

// What reading the header of the bytes received so far found.
enum class http_head_verdict {
    incomplete,  // no empty line yet: receive more
    complete,    // the header is whole and well formed
    malformed,   // answered with 400 at once
    too_large,   // header past its limit or a stated body past its limit: closed unanswered
};

struct http_head {
    size_t header_end = 0;         // offset just behind the empty line
    long long content_length = 0;  // the stated body length, 0 without the header
    // Where reading goes on at the next call with more bytes of the same request.
    size_t checked = 0;
    size_t fields_start = 0;
    int length_fields = 0;
};

// Reads the request line and header fields from the bytes received so far. Strict on purpose:
// lines end in CR LF only, the method is capital letters, every field line is name: value,
// Content-Length appears at most once as plain digits, and Transfer-Encoding is refused.
// A malformed line is found as soon as it has arrived, without waiting for the empty line.
[[nodiscard]] http_head_verdict http_read_head(std::string_view raw, http_request& request, http_head& head);
// Takes the body of a request whose head is complete: exactly the stated length. False when
// fewer bytes than stated are there (the server answers 400).
[[nodiscard]] bool http_take_body(std::string_view raw, const http_head& head, http_request& request);
// Reads one whole request from raw bytes as the server does; the body is exactly the stated
// length. False when the header is incomplete or refused (the server answers 400 or nothing) or
// the body is shorter than stated.
[[nodiscard]] bool http_parse_request(std::string_view raw, http_request& request);
// Every value of a header, in the order received; names compare without regard to case.
std::vector<std::string> http_header_values(const http_request& request, std::string_view name);
// The header bytes sent before a finished reply's body: the handler's head, the security
// headers, the length and the close.
std::string http_reply_head_bytes(const http_reply& reply);

void reply_head(http_reply& reply, int status, const char* reason, const char* content_type);
void reply_json(http_reply& reply, std::string_view json);
void reply_error(http_reply& reply, int status, const char* message);
void reply_bytes(http_reply& reply, const char* content_type, const void* bytes, size_t n);
void reply_not_found_plain(http_reply& reply);

// The one lock around all work on the collection, the settings, the database and the files.
std::mutex& app_lock();
