// HTTPS GET on WinHTTP: a session, connection and request of its own for every call, with the
// time-outs, headers, size limit and error texts of the Linux client. Redirects are followed
// here (at most 10, HTTPS only, credentials only to the first host), so both clients agree.
// Two test switches can aim every connection at a local server with a test CA.
#include "online/https_client.h"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/strbuf.h"
#include "online/https_common.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/wide.h"

namespace {

// WinHTTP times each step on its own: resolving and connecting as the other client's connect
// limit, sending, the wait for the answer's headers and each receive as its stall limit. The
// TLS handshake runs under the send and receive limits, so until the request goes out those
// hold the connect limit too (see raise_limits_once_connected).
constexpr int resolve_timeout_ms = https_connect_timeout_ms;
constexpr int connect_timeout_ms = https_connect_timeout_ms;
constexpr int send_timeout_ms = https_stall_limit_ms;
constexpr int receive_timeout_ms = https_stall_limit_ms;
constexpr DWORD content_type_units = 256;

// Covers first: the cover download takes whatever image the host prefers to send.
const wchar_t* accepted_media_types[] = {L"image/avif", L"image/webp", L"image/*", L"application/json", L"*/*", nullptr};
// Identity keeps the body exactly as sent, so the size limit counts the bytes the caller gets.
constexpr const char* fixed_headers = "Accept-Language: de,en;q=0.8\r\nAccept-Encoding: identity\r\n";

constexpr const char* network_not_opened_text = "Netzwerk konnte nicht geöffnet werden.";

struct internet_handle_close {
    void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using internet_handle = std::unique_ptr<void, internet_handle_close>;

struct certificate_free {
    void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
using certificate = std::unique_ptr<const CERT_CONTEXT, certificate_free>;

// Where one request goes: the host named in the address, and where the connection is made.
struct target {
    std::string host;
    std::string path;
};

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return text;
}

std::string network_error_text(DWORD code, const std::string& host) {
    // Some WinHTTP builds pass the socket's own time-out code on instead of their own.
    if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) {
        return https_host_message("%s antwortet nicht (Zeitüberschreitung).", host);
    }
    if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED) {
        return https_host_message("%s ist nicht erreichbar (keine Internetverbindung?).", host);
    }
    return https_host_message("Verbindung zu %s fehlgeschlagen (Code %lu).", host, static_cast<unsigned long>(code));
}

// A bare host name: no port, user, path, query or blank can ride along to another place.
bool is_bare_host(const std::string& host) {
    if (host.empty()) return false;
    for (char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || std::string_view(":/\\@?#%[]").find(c) != std::string_view::npos) return false;
    }
    return true;
}

// Test-only: the certificate the CA file holds (PEM).
certificate test_ca_certificate() {
    const std::string file = platform_env(https_test_ca_file_variable);
    if (file.empty()) return nullptr;
    const std::optional<std::string> pem = file_read_all(file);
    if (!pem) return nullptr;
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem->c_str(), static_cast<DWORD>(pem->size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
        return nullptr;
    }
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(pem->c_str(), static_cast<DWORD>(pem->size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
        return nullptr;
    }
    return certificate(CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size));
}

bool dns_name_matches(std::string pattern, const std::string& host) {
    pattern = lower_ascii(pattern);
    if (pattern == host) return true;
    // One wildcard label at the left end only.
    if (pattern.size() > 2 && pattern.compare(0, 2, "*.") == 0) {
        const size_t dot = host.find('.');
        return dot != std::string::npos && host.substr(dot) == pattern.substr(1);
    }
    return false;
}

bool certificate_names_host(const CERT_CONTEXT* cert, const std::string& host) {
    const CERT_EXTENSION* extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                                        cert->pCertInfo->rgExtension);
    if (extension == nullptr) return false;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
        return false;
    }
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; i++) {
        if (names->rgAltEntry[i].dwAltNameChoice != CERT_ALT_NAME_DNS_NAME) continue;
        found = dns_name_matches(wide_to_utf8(names->rgAltEntry[i].pwszDNSName), lower_ascii(host));
    }
    LocalFree(names);
    return found;
}

// Test-only check that replaces the system's: the server's certificate names the host and was
// signed by the test CA (when a CA file is given; else the system's check of the chain stands).
bool test_certificate_accepted(HINTERNET request, const std::string& host, const certificate& ca) {
    const CERT_CONTEXT* server = nullptr;
    DWORD size = sizeof server;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || server == nullptr) return false;
    certificate held(server);
    if (!certificate_names_host(server, host)) return false;
    if (!ca) return true;
    return CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                             const_cast<CERT_CONTEXT*>(server), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                             const_cast<CERT_CONTEXT*>(ca.get()), 0, nullptr) != 0;
}

std::string query_text_header(HINTERNET request, DWORD which, DWORD units) {
    std::wstring value(units, L'\0');
    DWORD size = units * sizeof(wchar_t);
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
        return std::string();
    }
    value.resize(size / sizeof(wchar_t));
    return wide_to_utf8(value);
}

bool has_header(HINTERNET request, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

// The answer's header fields as the other client keeps them: name and trimmed value, at most
// https_header_limit of them, over-long lines left out.
void keep_header_fields(HINTERNET request, https_response& response) {
    if (!has_header(request, WINHTTP_QUERY_RAW_HEADERS_CRLF)) return;
    const std::string raw = query_text_header(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, 64 * 1024);
    size_t start = raw.find("\r\n");  // the status line is not a field
    while (start != std::string::npos && response.headers.size() < https_header_limit) {
        start += 2;
        const size_t end = raw.find("\r\n", start);
        const std::string line = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end;
        const size_t colon = line.find(':');
        if (line.size() > https_header_line_limit || colon == std::string::npos || colon == 0) continue;
        size_t first = colon + 1;
        while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
        size_t last = line.size();
        while (last > first && (line[last - 1] == ' ' || line[last - 1] == '\t')) --last;
        response.headers.emplace_back(line.substr(0, colon), line.substr(first, last - first));
    }
}

// Sets the send, receive and answer-header limits of one request to limit_ms.
void set_transfer_limits(HINTERNET request, int limit_ms) {
    WinHttpSetTimeouts(request, resolve_timeout_ms, connect_timeout_ms, limit_ms, limit_ms);
    DWORD header_wait = static_cast<DWORD>(limit_ms);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &header_wait, sizeof header_wait);
}

// Called as the request is about to go out, that is once the connection and its handshake
// stand: from here on a stall, not the connect limit, ends the request.
void CALLBACK raise_limits_once_connected(HINTERNET request, DWORD_PTR, DWORD status, void*, DWORD) {
    if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) set_transfer_limits(request, https_stall_limit_ms);
}

// What one request brought: an answer (status, type, body) or a failure code.
struct exchange {
    bool answered = false;
    DWORD error = 0;
    std::string error_text;  // set when the failure has a text of its own
    https_response response;
    std::string location;  // of a redirect
};

// The length the answer announced, when it announced one that counts (not with chunks).
std::optional<unsigned long long> announced_length(HINTERNET request) {
    if (has_header(request, WINHTTP_QUERY_TRANSFER_ENCODING) || !has_header(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
        return std::nullopt;
    }
    const std::string text = query_text_header(request, WINHTTP_QUERY_CONTENT_LENGTH, 32);
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::strtoull(text.c_str(), nullptr, 10);
}

void read_body(HINTERNET request, exchange& result) {
    strbuf body{};
    bool read_failed = false;
    bool cut = false;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) {
            read_failed = true;
            break;
        }
        if (available == 0) break;
        std::unique_ptr<char[]> piece(new (std::nothrow) char[available]);
        if (!piece) {
            cut = true;
            break;
        }
        DWORD read = 0;
        if (!WinHttpReadData(request, piece.get(), available, &read)) {
            read_failed = true;
            break;
        }
        if (read == 0) break;
        strbuf_append_bytes(body, piece.get(), read);
        if (body.length > https_body_limit) {
            // The chunk that crossed the limit is kept; the rest is never read.
            cut = true;
            break;
        }
    }
    // With an announced length the byte count decides, as with the other client: a connection
    // that closes early is a cut body even where WinHTTP reports a plain end, and a query after
    // a complete body is no failure.
    if (!cut) {
        // 204 and 304 answers have no body whatever length they name.
        const int status = result.response.status;
        const std::optional<unsigned long long> announced =
            status == 204 || status == 304 ? std::optional<unsigned long long>() : announced_length(request);
        cut = announced ? body.length < *announced : read_failed;
    }
    result.response.body_cut = cut;
    result.response.body = strbuf_detach(body);
}

exchange request_once(HINTERNET session, const target& where, const std::optional<std::string>& referrer,
                      const std::vector<std::string>& extra_headers) {
    exchange result;
    const std::optional<std::wstring> wide_host = utf8_to_wide(where.host);
    const std::optional<std::wstring> wide_path = utf8_to_wide(where.path);
    const std::optional<std::wstring> wide_referrer = referrer ? utf8_to_wide(*referrer) : std::optional<std::wstring>();
    const bool referrer_is_one_line = !referrer || referrer->find_first_of("\r\n") == std::string::npos;
    if (!wide_host || !wide_path || (referrer && !wide_referrer) || !referrer_is_one_line) {
        result.error_text = https_request_not_made_text;
        return result;
    }
    const std::optional<int> test_port = https_test_connect_port();
    internet_handle connection(test_port ? WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(*test_port), 0)
                                         : WinHttpConnect(session, wide_host->c_str(), INTERNET_DEFAULT_HTTPS_PORT, 0));
    if (!connection) {
        result.error_text = https_host_message("Keine Verbindung zu %s.", where.host);
        return result;
    }
    internet_handle request(WinHttpOpenRequest(connection.get(), L"GET", wide_path->c_str(), nullptr,
                                               WINHTTP_NO_REFERER,
                                               accepted_media_types,
                                               WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE |
                                                   WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
    if (!request) {
        result.error_text = https_request_not_made_text;
        return result;
    }
    // Redirects are followed by the caller, so each hop gets the same checks.
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
    std::string headers = fixed_headers;
    if (test_port) headers += "Host: " + where.host + "\r\n";
    // As a header line rather than the open call's referrer, which not every WinHTTP sends.
    if (referrer) headers += "Referer: " + *referrer + "\r\n";
    for (const std::string& line : extra_headers) headers += line + "\r\n";
    if (const std::optional<std::wstring> wide_headers = utf8_to_wide(headers)) {
        WinHttpAddRequestHeaders(request.get(), wide_headers->c_str(), static_cast<DWORD>(-1),
                                 WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }
    certificate test_ca;
    if (test_port) {
        // The connection goes to 127.0.0.1, so the name is checked against the host below.
        test_ca = test_ca_certificate();
        DWORD flags = SECURITY_FLAG_IGNORE_CERT_CN_INVALID | (test_ca ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0);
        WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    // A server that accepts but never completes the handshake gets the connect limit, as with
    // the other client; the answer's headers get the stall limit (WinHTTP's own default wait
    // for them is longer).
    set_transfer_limits(request.get(), https_connect_timeout_ms);
    WinHttpSetStatusCallback(request.get(), raise_limits_once_connected, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
        result.error = GetLastError();
        return result;
    }
    set_transfer_limits(request.get(), https_stall_limit_ms);  // in case no callback came
    if (test_port && !test_certificate_accepted(request.get(), where.host, test_ca)) {
        result.error = ERROR_WINHTTP_SECURE_FAILURE;
        return result;
    }
    if (!WinHttpReceiveResponse(request.get(), nullptr)) {
        result.error = GetLastError();
        return result;
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        result.response.status = static_cast<int>(status);
    }
    result.answered = true;
    if (has_header(request.get(), WINHTTP_QUERY_CONTENT_TYPE)) {
        std::string type = query_text_header(request.get(), WINHTTP_QUERY_CONTENT_TYPE, content_type_units);
        if (type.size() > https_content_type_max_bytes) {
            type.resize(https_content_type_max_bytes);
            https_drop_partial_utf8_tail(type);
        }
        result.response.content_type = type;
    }
    keep_header_fields(request.get(), result.response);
    if (status >= 300 && status < 400 && status != 304 && has_header(request.get(), WINHTTP_QUERY_LOCATION)) {
        result.location = query_text_header(request.get(), WINHTTP_QUERY_LOCATION, 8192);
    }
    read_body(request.get(), result);
    return result;
}

// The next hop of a redirect, or none when it leaves HTTPS or cannot be read.
std::optional<target> redirect_target(const target& from, const std::string& location) {
    std::string address = location;
    if (address.compare(0, 2, "//") == 0) address = "https:" + address;
    const std::string lower = lower_ascii(address.substr(0, 8));
    if (lower.compare(0, 8, "https://") == 0) {
        const std::string rest = address.substr(8);
        const size_t end = rest.find_first_of("/?#");
        target next{rest.substr(0, end), end == std::string::npos ? "/" : rest.substr(end)};
        if (!next.path.empty() && next.path[0] != '/') next.path = "/" + next.path;
        if (!is_bare_host(next.host)) return std::nullopt;
        next.path = next.path.substr(0, next.path.find('#'));
        return next;
    }
    if (address.find(':') != std::string::npos && address.find(':') < address.find_first_of("/?#")) {
        return std::nullopt;  // another scheme
    }
    target next{from.host, address};
    if (address.empty() || address[0] != '/') {
        const std::string base = from.path.substr(0, from.path.find('?'));
        next.path = base.substr(0, base.rfind('/') + 1) + address;
    }
    next.path = next.path.substr(0, next.path.find('#'));
    return next;
}

internet_handle open_session(const std::string& host) {
    const std::optional<std::wstring> agent = utf8_to_wide(https_user_agent(host));
    if (!agent) return nullptr;
    if (https_test_connect_port()) {
        return internet_handle(WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                           WINHTTP_NO_PROXY_BYPASS, 0));
    }
    internet_handle session(WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, 0));
    // Before Windows 8.1 the automatic setting is unknown; the default one is the nearest.
    if (!session) {
        session.reset(WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    }
    return session;
}

}  // namespace

https_response https_get_with_headers(const std::string& host, const std::string& path,
                                      const std::optional<std::string>& referrer,
                                      const std::vector<std::string>& extra_headers) {
    https_response response;
    if (!is_bare_host(host) || path.find_first_of(" \r\n") != std::string::npos) {
        response.error = https_request_not_made_text;
        return response;
    }
    if (https_test_name_never_resolves(host)) {
        response.error = network_error_text(ERROR_WINHTTP_NAME_NOT_RESOLVED, host);
        return response;
    }
    internet_handle session = open_session(host);
    if (!session) {
        response.error = network_not_opened_text;
        return response;
    }
    WinHttpSetTimeouts(session.get(), resolve_timeout_ms, connect_timeout_ms, send_timeout_ms, receive_timeout_ms);

    target where{host, path.empty() ? "/" : path};
    for (int hop = 0;; hop++) {
        // Credentials go only to the host the caller named, never to one a redirect leads to.
        const bool same_host = lower_ascii(where.host) == lower_ascii(host);
        exchange result = request_once(session.get(), where, referrer, same_host ? extra_headers : std::vector<std::string>{});
        if (!result.answered) {
            response.error = !result.error_text.empty() ? result.error_text : network_error_text(result.error, host);
            return response;
        }
        if (result.location.empty()) {
            response = std::move(result.response);
            break;
        }
        const std::optional<target> next = redirect_target(where, result.location);
        if (!next || hop >= https_max_redirects) {
            response.error = network_error_text(ERROR_WINHTTP_REDIRECT_FAILED, host);
            return response;
        }
        if (https_test_name_never_resolves(next->host)) {
            response.error = network_error_text(ERROR_WINHTTP_NAME_NOT_RESOLVED, host);
            return response;
        }
        where = *next;
    }
    if (response.status == 0 && response.error.empty()) {
        // No status line means no answer.
        response.content_type.reset();
        response.body.reset();
        response.error = network_error_text(ERROR_WINHTTP_INVALID_SERVER_RESPONSE, host);
    }
    return response;
}
