// Per-user protection of secrets with the system's data protection (CryptProtectData): only the
// same Windows user on the same machine can read them back. Nothing is stored besides the bytes.
#include "platform/protect.h"

#include <windows.h>
#include <dpapi.h>
#include <wincrypt.h>

#include <climits>

namespace {

// Binds every protected blob to its purpose, so bytes protected for something else never pass
// as a token.
constexpr std::string_view associated_data = "korvanta discogs token v1";

DATA_BLOB blob_of(std::string_view bytes) {
    DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

std::string taken_and_freed(DATA_BLOB& blob, bool wipe) {
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    if (wipe) SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}

}  // namespace

std::optional<std::string> platform_protect_secret(std::string_view plain) {
    if (plain.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
    DATA_BLOB input = blob_of(plain);
    DATA_BLOB entropy = blob_of(associated_data);
    DATA_BLOB output{};
    if (!CryptProtectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
        return std::nullopt;
    }
    return taken_and_freed(output, false);
}

std::optional<std::string> platform_unprotect_secret(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
    DATA_BLOB input = blob_of(bytes);
    DATA_BLOB entropy = blob_of(associated_data);
    DATA_BLOB output{};
    if (!CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
        return std::nullopt;
    }
    return taken_and_freed(output, true);
}

std::optional<std::array<unsigned char, 32>> platform_sha256(std::string_view bytes) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return std::nullopt;
    std::optional<std::array<unsigned char, 32>> result;
    HCRYPTHASH hash = 0;
    if (bytes.size() <= ULONG_MAX && CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
        std::array<unsigned char, 32> digest{};
        DWORD length = static_cast<DWORD>(digest.size());
        if (CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
            CryptGetHashParam(hash, HP_HASHVAL, digest.data(), &length, 0) && length == digest.size()) {
            result = digest;
        }
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
    return result;
}

bool platform_digests_equal(const std::array<unsigned char, 32>& a, const std::array<unsigned char, 32>& b) {
    // Every byte is looked at; volatile keeps the compiler from stopping at the first difference.
    volatile unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}
