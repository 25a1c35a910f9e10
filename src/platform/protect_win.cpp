// Per-user protection of secrets with the system's data protection (CryptProtectData): only the
// same Windows user on the same machine can read them back. Nothing is stored besides the bytes.
#include "platform/protect.h"

#include <windows.h>
#include <dpapi.h>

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
