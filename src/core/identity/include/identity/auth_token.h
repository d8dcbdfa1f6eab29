#pragma once
// Proofs the requests carry: the encrypted time-stamp token of the server-list request and the
// signature of device binding.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include <tolva/platform/error.h>

namespace tolva {

// Shared with the server-list service; only its first 8 bytes are the key.
inline constexpr std::string_view kTokenKeyText = "quvarin#582047";

// Single DES, ECB, PKCS#7 padding; the key is the first 8 bytes of keyText, zero-filled. Fails
// (with a reason in `error`, also logged) when OpenSSL cannot provide DES.
[[nodiscard]] bool EncryptToken(std::string_view plain, std::string_view keyText,
                                std::string& cipher, platform::Error* error = nullptr);
// The inverse, for the service side and tests; also fails on a bad length or padding.
[[nodiscard]] bool DecryptToken(std::string_view cipher, std::string_view keyText,
                                std::string& plain, platform::Error* error = nullptr);

// Hex of the encrypted "@@<seconds>" (seconds as a signed 32-bit decimal) under kTokenKeyText;
// empty when the cipher fails.
[[nodiscard]] std::string BuildAuthToken();
[[nodiscard]] std::string BuildAuthToken(std::time_t now);

// Today's local date as "%Y-%m-%d".
[[nodiscard]] std::string LocalDateText();

// MD5 hex of "userId=%d&uuid=%s&date=%s" with today's local date as "%Y-%m-%d".
[[nodiscard]] std::string MakeSignature(std::int32_t userId, std::string_view deviceId);
[[nodiscard]] std::string MakeSignature(std::int32_t userId, std::string_view deviceId,
                                        std::string_view date);

}  // namespace tolva
