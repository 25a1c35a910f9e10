// Keeps a secret readable for the current user only, so the settings file can hold the Discogs token.
// The key lives in the user's config folder with owner-only access; nothing else is stored there.
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// 12-byte nonce, AES-256-GCM ciphertext and 16-byte tag. Creates the user's key on first use;
// none when no key could be read or made, or the cipher failed.
[[nodiscard]] std::optional<std::string> platform_protect_secret(std::string_view plain);

// The secret again; none when the key file is missing or unreadable, the bytes are too short,
// or they were not protected with this user's key. Never creates a key.
[[nodiscard]] std::optional<std::string> platform_unprotect_secret(std::string_view bytes);

// The SHA-256 digest of the bytes; none when the system's hash failed.
[[nodiscard]] std::optional<std::array<unsigned char, 32>> platform_sha256(std::string_view bytes);

// Whether two digests are equal, taking the same time wherever they differ, so the time of a
// refusal tells nothing about how close a guess came.
[[nodiscard]] bool platform_digests_equal(const std::array<unsigned char, 32>& a, const std::array<unsigned char, 32>& b);
