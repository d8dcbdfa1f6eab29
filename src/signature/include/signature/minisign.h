#pragma once
// Detached signatures in the format of the minisign tool (Ed25519): public keys, signature files,
// checking a file against them, and making them (for the stand-in service and the tests). Only
// the vendor's signed package is ever installed, so the update chain checks every package here.
//
//   public key:  "untrusted comment: ..." then base64("Ed" | key id (8) | public key (32))
//   signature:   "untrusted comment: ..." then base64(algorithm (2) | key id (8) | signature (64)),
//                "trusted comment: <text>" then base64(global signature (64))
//
// The algorithm "ED" signs the BLAKE2b-512 digest of the file (minisign's default); the legacy
// "Ed" signs the file itself. The global signature covers the signature and the trusted comment,
// so the comment cannot be changed without the key.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tolva/platform/error.h>

namespace tolva::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId keyId{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED": over the BLAKE2b-512 of the file; "Ed": over the file
    KeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string untrustedComment;
    std::string trustedComment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> globalSignature{};
};

// The base64 line of a public-key file, or the whole file (its comment line is skipped).
// Surrounding white space is ignored.
[[nodiscard]] std::optional<PublicKey> ParsePublicKey(std::string_view text,
                                                      platform::Error* error = nullptr);
// The text of a ".minisig" file (lines may end in "\r\n").
[[nodiscard]] std::optional<Signature> ParseSignature(std::string_view text,
                                                      platform::Error* error = nullptr);

// Checks the content of the open file `fd` (read from offset 0 to its end, with bounded memory
// for the prehashed form) against `signature` and `key`: the key id, the file's signature and
// the global signature over the trusted comment. False with `error` filled otherwise.
[[nodiscard]] bool VerifyFile(int fd, const Signature& signature, const PublicKey& key,
                              platform::Error* error = nullptr);
// The same for a file and its signature file, by path. The trusted comment of a valid signature
// is given back in `trustedComment` when it is not null.
[[nodiscard]] bool VerifyFile(const std::filesystem::path& file,
                              const std::filesystem::path& signatureFile, const PublicKey& key,
                              std::string* trustedComment, platform::Error* error = nullptr);

// Whether the trusted comment holds the word "version:<version>" (words are separated by
// white space or tabs; the whole word must match).
[[nodiscard]] bool CommentNamesVersion(std::string_view trustedComment, std::string_view version);

// The signing half, for whoever publishes packages (the stand-in service, tests).
struct SecretKey {
    KeyId keyId{};
    std::array<std::uint8_t, 32> seed{};  // the Ed25519 private key
};

// A new random key pair.
[[nodiscard]] std::optional<SecretKey> GenerateKey(platform::Error* error = nullptr);
[[nodiscard]] PublicKey PublicHalf(const SecretKey& key);
// The base64 line of a public-key file, and the whole file.
[[nodiscard]] std::string PublicKeyLine(const PublicKey& key);
[[nodiscard]] std::string PublicKeyFile(const PublicKey& key);
// The text of a ".minisig" file for the content of `file`, prehashed unless `legacy`.
[[nodiscard]] std::optional<std::string> SignFile(const std::filesystem::path& file,
                                                  const SecretKey& key,
                                                  std::string_view trustedComment,
                                                  bool legacy = false,
                                                  platform::Error* error = nullptr);
// A secret key kept as text in a file of the signer's own (not minisign's encrypted format):
// written owner-only through a temporary file.
[[nodiscard]] std::string SecretKeyText(const SecretKey& key);
[[nodiscard]] std::optional<SecretKey> ParseSecretKeyText(std::string_view text,
                                                          platform::Error* error = nullptr);

}  // namespace tolva::minisign
