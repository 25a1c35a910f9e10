// Per-user protection of secrets with AES-256-GCM and a random key in $XDG_CONFIG_HOME/korvanta.
// Whoever can read the key file can read the secret: the file is the user's alone (0600, folder 0700).
#include "platform/protect.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system.h"

namespace {

constexpr size_t key_size = 32;
constexpr size_t nonce_size = 12;
constexpr size_t tag_size = 16;
// Binds every ciphertext to its purpose, so bytes protected for something else never pass as a token.
constexpr std::string_view associated_data = "korvanta discogs token v1";
constexpr const char* key_file_name = "token.key";

struct secret_key {
    unsigned char bytes[key_size] = {};
    secret_key() = default;
    secret_key(const secret_key&) = delete;
    secret_key& operator=(const secret_key&) = delete;
    ~secret_key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

struct fd_guard {
    int fd = -1;
    explicit fd_guard(int descriptor) : fd(descriptor) {}
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
};

struct cipher_ctx_free {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using cipher_ctx = std::unique_ptr<EVP_CIPHER_CTX, cipher_ctx_free>;

std::string protect_home_folder() {
    std::string home = platform_env("HOME");
    if (!home.empty() && home[0] == '/') return home;
    if (passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/') {
        return entry->pw_dir;
    }
    return "";
}

// Empty when neither the config variable nor a home folder gives an absolute place.
std::string protect_key_folder() {
    std::string config = platform_env("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') {
        const std::string home = protect_home_folder();
        if (home.empty()) return "";
        config = home + "/.config";
    }
    return config + "/korvanta";
}

// Like folder_create_path, but every folder it makes is the user's alone, as config folders
// should be; folders that already exist keep their modes.
bool protect_folder_create(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    }
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    struct stat info {};
    return errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

enum class key_read_result { read, missing, unusable };

key_read_result key_file_read(const std::string& path, secret_key& key) {
    // O_NOFOLLOW: a key planted through a link by someone else must not be used to encrypt.
    fd_guard file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0) return errno == ENOENT ? key_read_result::missing : key_read_result::unusable;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_size != static_cast<off_t>(key_size)) {
        return key_read_result::unusable;
    }
    size_t done = 0;
    while (done < key_size) {
        const ssize_t got = ::read(file.fd, key.bytes + done, key_size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return key_read_result::unusable;
        done += static_cast<size_t>(got);
    }
    return key_read_result::read;
}

bool fd_write_all(int fd, const unsigned char* bytes, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t put = ::write(fd, bytes + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// Writes a fresh key under a private temporary name and links it into place, so no reader ever
// sees a half-written key, and of two processes racing here exactly one key wins.
bool key_file_create(const std::string& folder, const std::string& path) {
    secret_key key;
    if (RAND_bytes(key.bytes, static_cast<int>(key_size)) != 1) return false;
    std::string temp = folder + "/.token.key.XXXXXX";
    fd_guard file(::mkostemp(temp.data(), O_CLOEXEC));  // O_CREAT | O_EXCL, mode 0600
    if (file.fd < 0) return false;
    const bool written = fd_write_all(file.fd, key.bytes, key_size) && ::fsync(file.fd) == 0;
    const bool linked = written && (::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
    ::unlink(temp.c_str());
    return linked;
}

bool key_for_protect(secret_key& key) {
    const std::string folder = protect_key_folder();
    if (folder.empty()) return false;
    const std::string path = folder + "/" + key_file_name;
    switch (key_file_read(path, key)) {
    case key_read_result::read:
        return true;
    case key_read_result::unusable:
        // Replacing it would make every token protected with it unreadable for good.
        return false;
    case key_read_result::missing:
        break;
    }
    if (!protect_folder_create(folder) || !key_file_create(folder, path)) return false;
    return key_file_read(path, key) == key_read_result::read;
}

bool key_for_unprotect(secret_key& key) {
    const std::string folder = protect_key_folder();
    if (folder.empty()) return false;
    return key_file_read(folder + "/" + key_file_name, key) == key_read_result::read;
}

const unsigned char* as_bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }
unsigned char* as_bytes(char* text) { return reinterpret_cast<unsigned char*>(text); }

std::optional<std::string> seal(const secret_key& key, std::string_view plain) {
    // GCM counts are int; a token is a few dozen bytes, so anything near the limit is not one.
    if (plain.size() > static_cast<size_t>(INT_MAX) - tag_size - nonce_size) return std::nullopt;
    std::string sealed(nonce_size + plain.size() + tag_size, '\0');
    unsigned char* nonce = as_bytes(sealed.data());
    unsigned char* cipher_text = nonce + nonce_size;
    unsigned char* tag = cipher_text + plain.size();
    if (RAND_bytes(nonce, static_cast<int>(nonce_size)) != 1) return std::nullopt;

    cipher_ctx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, as_bytes(associated_data.data()),
                          static_cast<int>(associated_data.size())) != 1) {
        return std::nullopt;
    }
    if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), cipher_text, &length, as_bytes(plain.data()),
                                            static_cast<int>(plain.size())) != 1) {
        return std::nullopt;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), tag, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size), tag) != 1) {
        return std::nullopt;
    }
    return sealed;
}

std::optional<std::string> open_sealed(const secret_key& key, std::string_view sealed) {
    if (sealed.size() < nonce_size + tag_size || sealed.size() > static_cast<size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const unsigned char* nonce = as_bytes(sealed.data());
    const unsigned char* cipher_text = nonce + nonce_size;
    const size_t text_size = sealed.size() - nonce_size - tag_size;
    unsigned char tag[tag_size];
    std::memcpy(tag, cipher_text + text_size, tag_size);

    std::string plain(text_size, '\0');
    cipher_ctx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    bool opened = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), nullptr, &length, as_bytes(associated_data.data()),
                                    static_cast<int>(associated_data.size())) == 1;
    if (opened && text_size > 0) {
        opened = EVP_DecryptUpdate(ctx.get(), as_bytes(plain.data()), &length, cipher_text,
                                   static_cast<int>(text_size)) == 1;
    }
    opened = opened && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag) == 1;
    // Only a verified tag makes the decrypted bytes trustworthy; before that they are discarded.
    unsigned char tail[tag_size];
    opened = opened && EVP_DecryptFinal_ex(ctx.get(), tail, &length) > 0;
    if (!opened) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace

std::optional<std::string> platform_protect_secret(std::string_view plain) {
    secret_key key;
    if (!key_for_protect(key)) return std::nullopt;
    return seal(key, plain);
}

std::optional<std::string> platform_unprotect_secret(std::string_view bytes) {
    if (bytes.size() < nonce_size + tag_size) return std::nullopt;
    secret_key key;
    if (!key_for_unprotect(key)) return std::nullopt;
    return open_sealed(key, bytes);
}

std::optional<std::array<unsigned char, 32>> platform_sha256(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
        return std::nullopt;
    }
    std::array<unsigned char, 32> result{};
    std::memcpy(result.data(), digest.data(), result.size());
    return result;
}

bool platform_digests_equal(const std::array<unsigned char, 32>& a, const std::array<unsigned char, 32>& b) {
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
