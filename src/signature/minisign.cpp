/*
 * Implements minisign-compatible Ed25519 signatures on OpenSSL. Text is split into lines and
 * strictly base64-decoded into PublicKey and Signature. VerifyFile then checks the key id, the
 * file signature, and the global signature over that signature plus the trusted comment.
 * WithSignedMessage produces the signed message, either a BLAKE2b-512 digest read in 64 KiB blocks
 * or a read-only mapping of the whole file. SignFile uses the same helper, so signing and checking
 * build the same message, and secret keys round-trip through a hex text with its own header.
 */
#include "signature/minisign.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include <tolva/platform/fd.h>
#include <tolva/platform/text.h>

namespace tolva::minisign {

namespace {

using platform::Error;
using platform::Fail;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kAlgorithmPrehashed = "ED";
constexpr std::string_view kAlgorithmLegacy = "Ed";
constexpr std::string_view kSecretKeyHeader = "tolva minisign secret key";
// A signature file is four short lines; anything much longer is not one.
constexpr std::size_t kSignatureFileLimit = std::size_t{64} * 1024;
// Digest block size: memory for the prehashed form stays at this one buffer whatever the file's
// size.
constexpr std::size_t kReadBlock = std::size_t{64} * 1024;
// Decoded sizes: a two-byte algorithm tag, the eight-byte key id, then the 32-byte key or the
// 64-byte signature.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// Deleters so each EVP object is freed on every early return.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// A read-only mapping of a whole file, unmapped when dropped.
class Mapping {
public:
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { Reset(nullptr, 0); }
    // Unmaps the previous region, if any, before taking the new one. Reset(nullptr, 0) is how the
    // destructor unmaps.
    void Reset(void* address, std::size_t size) {
        if (address_ != nullptr) {
            ::munmap(address_, size_);
        }
        address_ = address;
        size_ = size;
    }
    [[nodiscard]] const unsigned char* Data() const {
        return static_cast<const unsigned char*>(address_);
    }

private:
    void* address_ = nullptr;
    std::size_t size_ = 0;
};

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Padded base64. Two leftover bytes become three characters and one '=', one leftover byte two
// characters and '=='. A 42-byte key gives exactly 56 characters with no padding.
std::string Base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) {
            v |= std::uint32_t{bytes[i + 1]} << 8;
        }
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// -1 marks any character outside the alphabet, including '='; the decoder strips padding before
// calling this.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Strict: padded to a multiple of four, the alphabet only, no bits beyond the last byte, and
// exactly `expected` bytes, so that one key or signature has one spelling.
bool Base64DecodeExact(std::string_view text, std::size_t expected,
                       std::vector<std::uint8_t>& out) {
    // Length checks come before decoding. Example: 42 expected bytes need 56 characters; 74 bytes
    // need 100 characters with one '=', because 96 characters hold only 72 bytes and 104 leave
    // more than two spare.
    if (text.empty() || text.size() % 4 != 0 || text.size() / 4 * 3 < expected ||
        text.size() / 4 * 3 > expected + 2) {
        return false;
    }
    std::size_t padding = 0;
    // At most two trailing '=' count as padding. A third stays in the data and fails as a
    // non-alphabet character.
    while (padding < 2 && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    // Example: 88 characters with two '=' give 66 − 2 = 64 bytes, the global signature's size.
    if (text.size() / 4 * 3 - padding != expected) {
        return false;
    }
    out.clear();
    out.reserve(expected);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int v = Base64Value(text[i]);
        if (v < 0) {
            return false;
        }
        // Only the low 20 bits are kept. At most 13 are live, since a byte is taken out whenever
        // eight have gathered.
        acc = ((acc << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFFU;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // Leftover bits after the last byte must be zero, so a spelling that differs from the
    // canonical one only in those unused bits is refused.
    return (acc & ((1U << bits) - 1)) == 0 && out.size() == expected;
}

std::string SystemText(int code) {
    return std::generic_category().message(code);
}

std::string_view Trim(std::string_view text) {
    // Only ASCII spaces, tabs and line ends are trimmed.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The lines of a text, each without its "\n" or "\r\n".
std::vector<std::string_view> Lines(std::string_view text) {
    // One final '\n' adds no empty line, and each further one adds one. An empty text gives no
    // lines at all.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string HexOf(std::span<const std::uint8_t> bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// False on a length other than two digits per byte or on any non-hex digit. `out` may be partly
// written by then.
bool HexTo(std::string_view hex, std::span<std::uint8_t> out) {
    if (hex.size() != out.size() * 2) {
        return false;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = platform::HexDigitValue(hex[2 * i]);
        const int low = platform::HexDigitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out[i] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return true;
}

// As minisign prints it: the eight bytes read as a little-endian number, in hexadecimal without
// leading zeros (one key in sixteen has one).
std::string KeyIdText(const KeyId& id) {
    // Example: id bytes 34 12 00 00 00 00 00 00 reverse to 0000000000001234 and print as 1234.
    KeyId reversed = id;
    std::reverse(reversed.begin(), reversed.end());
    std::string text = HexOf(reversed, true);
    const auto first = text.find_first_not_of('0');
    text.erase(0, first == std::string::npos ? text.size() - 1 : first);
    return text;
}

// Only the 'Ed' tag is accepted for keys; for signatures, the tag in the signature itself decides
// prehashing.
std::optional<PublicKey> DecodePublicKeyLine(std::string_view line, Error* error) {
    std::vector<std::uint8_t> raw;
    if (!Base64DecodeExact(line, kPublicKeyBytes, raw)) {
        Fail(error, "the public key is not the base64 of a minisign key");
        return std::nullopt;
    }
    if (std::string_view(reinterpret_cast<const char*>(raw.data()), 2) != kAlgorithmLegacy) {
        Fail(error, "the public key is not an Ed25519 key");
        return std::nullopt;
    }
    PublicKey key;
    // Offsets follow the layout: tag at 0..1, key id at 2..9, key from 10.
    std::copy_n(raw.begin() + 2, key.keyId.size(), key.keyId.begin());
    std::copy_n(raw.begin() + 10, key.key.size(), key.key.begin());
    return key;
}

// Null when OpenSSL rejects the bytes; every caller checks before use.
PkeyPtr PublicPkey(const PublicKey& key) {
    return PkeyPtr(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
}

PkeyPtr PrivatePkey(const SecretKey& key) {
    return PkeyPtr(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size()));
}

bool Ed25519Verify(EVP_PKEY* pkey, std::span<const std::uint8_t> signature,
                   std::span<const unsigned char> message) {
    // The one-byte dummy supplies a valid address for an empty message, such as an unmapped empty
    // legacy file whose data pointer is null; the length passed stays 0.
    static const unsigned char kNothing = 0;
    const MdCtxPtr ctx(EVP_MD_CTX_new());
    // Null digest and engine select Ed25519's one-shot form. Any result other than 1, errors
    // included, counts as a mismatch.
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            message.empty() ? &kNothing : message.data(), message.size()) == 1;
}

bool Ed25519Sign(EVP_PKEY* pkey, std::span<const unsigned char> message,
                 std::array<std::uint8_t, 64>& signature) {
    static const unsigned char kNothing = 0;
    const MdCtxPtr ctx(EVP_MD_CTX_new());
    // length starts at the buffer size and must come back as 64, or signing counts as failed.
    std::size_t length = signature.size();
    return ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey) == 1 &&
           EVP_DigestSign(ctx.get(), signature.data(), &length,
                          message.empty() ? &kNothing : message.data(), message.size()) == 1 &&
           length == signature.size();
}

// The signed message of the global signature: the file's signature, then the trusted comment.
std::vector<unsigned char> GlobalMessage(const std::array<std::uint8_t, 64>& signature,
                                         std::string_view trustedComment) {
    // The 64 signature bytes followed by the comment bytes, with no separator or line end.
    std::vector<unsigned char> message(signature.begin(), signature.end());
    message.insert(message.end(), trustedComment.begin(), trustedComment.end());
    return message;
}

// BLAKE2b-512 of the whole file, read block by block from its start.
bool Blake2bOfFile(int fd, std::array<unsigned char, 64>& digest, Error* error) {
    const MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) {
        return Fail(error, "BLAKE2b-512 is not available");
    }
    std::vector<unsigned char> block(kReadBlock);
    off_t offset = 0;
    for (;;) {
        // pread at explicit offsets always starts at 0 and leaves the descriptor's own file
        // position untouched.
        const ssize_t n = ::pread(fd, block.data(), block.size(), offset);
        if (n < 0) {
            const int code = errno;
            // An interrupted read retries the same offset.
            if (code == EINTR) {
                continue;
            }
            return Fail(error, "cannot read the signed file: " + SystemText(code), code);
        }
        // 0 means end of file; an empty file yields the digest of no input.
        if (n == 0) {
            break;
        }
        if (EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n)) != 1) {
            return Fail(error, "BLAKE2b-512 failed");
        }
        offset += n;
    }
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
        return Fail(error, "BLAKE2b-512 failed");
    }
    return true;
}

// The whole file as one message (the legacy form signs it as it is): mapped, not read into
// memory.
bool MapFile(int fd, Mapping& mapping, std::size_t& size, Error* error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        return Fail(error, "cannot look at the signed file: " + SystemText(code), code);
    }
    // Only regular files are mapped, since their fstat size is taken as the message length.
    if (!S_ISREG(info.st_mode)) {
        return Fail(error, "the signed file is not a regular file");
    }
    size = static_cast<std::size_t>(info.st_size);
    // An empty file is not mapped, because mmap refuses length 0; the mapping stays null and the
    // size 0.
    if (size == 0) {
        return true;
    }
    // The mapping lives in the caller's Mapping and ends with it, so the message is valid only
    // during `use`.
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) {
        const int code = errno;
        return Fail(error, "cannot map the signed file: " + SystemText(code), code);
    }
    mapping.Reset(address, size);
    return true;
}

// The message the file's signature covers, handed to `use`.
template <typename Use>
bool WithSignedMessage(int fd, bool prehashed, Error* error, Use use) {
    // The digest or the mapping exists only for the call to `use`, whose result becomes the
    // verdict.
    if (prehashed) {
        std::array<unsigned char, 64> digest{};
        if (!Blake2bOfFile(fd, digest, error)) {
            return false;
        }
        return use(std::span<const unsigned char>(digest));
    }
    Mapping mapping;
    std::size_t size = 0;
    if (!MapFile(fd, mapping, size, error)) {
        return false;
    }
    return use(std::span<const unsigned char>(mapping.Data(), size));
}

}  // namespace

std::optional<PublicKey> ParsePublicKey(std::string_view text, Error* error) {
    text = Trim(text);
    const auto lines = Lines(text);
    // One line is the bare base64 key; two lines need the untrusted comment first. Any other count
    // fails.
    if (lines.size() == 1) {
        return DecodePublicKeyLine(Trim(lines[0]), error);
    }
    if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) {
        return DecodePublicKeyLine(Trim(lines[1]), error);
    }
    Fail(error, "not a minisign public key: one base64 line, or its comment line and that line");
    return std::nullopt;
}

std::optional<Signature> ParseSignature(std::string_view text, Error* error) {
    // Checked before splitting, so an oversized input is never split into lines.
    if (text.size() > kSignatureFileLimit) {
        Fail(error, "not a minisign signature: too long");
        return std::nullopt;
    }
    auto lines = Lines(text);
    // One final line break is usual; nothing else may follow the fourth line.
    while (lines.size() > 4 && lines.back().empty()) {
        lines.pop_back();
    }
    if (lines.size() != 4) {
        Fail(error, "not a minisign signature: not four lines");
        return std::nullopt;
    }
    if (!lines[0].starts_with(kUntrustedPrefix)) {
        Fail(error, "not a minisign signature: no untrusted comment line");
        return std::nullopt;
    }
    if (!lines[2].starts_with(kTrustedPrefix)) {
        Fail(error, "not a minisign signature: no trusted comment line");
        return std::nullopt;
    }
    std::vector<std::uint8_t> raw;
    if (!Base64DecodeExact(lines[1], kSignatureBytes, raw)) {
        Fail(error, "not a minisign signature: the signature line is not valid base64");
        return std::nullopt;
    }
    Signature signature;
    // The first two decoded bytes pick the form: 'ED' means prehashed, 'Ed' means legacy, and the
    // two differ only in case.
    const std::string_view algorithm(reinterpret_cast<const char*>(raw.data()), 2);
    if (algorithm == kAlgorithmPrehashed) {
        signature.prehashed = true;
    } else if (algorithm == kAlgorithmLegacy) {
        signature.prehashed = false;
    } else {
        Fail(error, "unknown signature algorithm");
        return std::nullopt;
    }
    std::copy_n(raw.begin() + 2, signature.keyId.size(), signature.keyId.begin());
    std::copy_n(raw.begin() + 10, signature.signature.size(), signature.signature.begin());
    // `raw` is reused, and the decoder clears it first.
    if (!Base64DecodeExact(lines[3], signature.globalSignature.size(), raw)) {
        Fail(error, "not a minisign signature: the global signature is not valid base64");
        return std::nullopt;
    }
    std::copy(raw.begin(), raw.end(), signature.globalSignature.begin());
    // Each comment keeps everything after its prefix, spaces included; Lines has already removed
    // any '\r'.
    signature.untrustedComment = lines[0].substr(kUntrustedPrefix.size());
    signature.trustedComment = lines[2].substr(kTrustedPrefix.size());
    return signature;
}

bool VerifyFile(int fd, const Signature& signature, const PublicKey& key, Error* error) {
    // The key id is compared first, so a signature by another key is reported by its id rather
    // than as a mismatch.
    if (signature.keyId != key.keyId) {
        return Fail(error, "signed with another key (key id " + KeyIdText(signature.keyId) +
                               ", expected " + KeyIdText(key.keyId) + ")");
    }
    const PkeyPtr pkey = PublicPkey(key);
    if (!pkey) {
        return Fail(error, "the public key is not usable");
    }
    // On a mismatch Fail records the error, and its result is what the lambda returns. Read and
    // map errors come back from WithSignedMessage with the error already set.
    const bool fileSigned =
        WithSignedMessage(fd, signature.prehashed, error, [&](std::span<const unsigned char> m) {
            return Ed25519Verify(pkey.get(), signature.signature, m) ||
                   Fail(error, "the signature does not match the file");
        });
    if (!fileSigned) {
        return false;
    }
    // The global signature is checked only after the file matched. It ties the trusted comment to
    // this exact file signature.
    if (!Ed25519Verify(pkey.get(), signature.globalSignature,
                       GlobalMessage(signature.signature, signature.trustedComment))) {
        return Fail(error, "the trusted comment is not signed by the key");
    }
    return true;
}

bool VerifyFile(const std::filesystem::path& file, const std::filesystem::path& signatureFile,
                const PublicKey& key, std::string* trustedComment, Error* error) {
    std::string text;
    // The signature file is read under the same 64 KiB cap that ParseSignature enforces.
    if (!platform::ReadWholeFile(signatureFile, text, kSignatureFileLimit, error)) {
        return false;
    }
    const auto signature = ParseSignature(text, error);
    if (!signature) {
        platform::AddContext(error, signatureFile.string());
        return false;
    }
    // O_CLOEXEC keeps the descriptor out of child processes, and UniqueFd closes it on every
    // return.
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return platform::FailErrno(error, "cannot open", file);
    }
    if (!VerifyFile(fd.Get(), *signature, key, error)) {
        platform::AddContext(error, file.string());
        return false;
    }
    // The comment is handed back only after all three checks have passed.
    if (trustedComment != nullptr) {
        *trustedComment = signature->trustedComment;
    }
    return true;
}

bool CommentNamesVersion(std::string_view trustedComment, std::string_view version) {
    // An empty version never matches, so a bare 'version:' word is never accepted.
    if (version.empty()) {
        return false;
    }
    std::string wanted = "version:";
    wanted += version;
    std::size_t start = 0;
    // start may equal size(), so an empty word after a trailing separator is still compared. npos
    // from find_first_of is clamped to size(), and the loop ends at size() + 1.
    while (start <= trustedComment.size()) {
        const auto end =
            std::min(trustedComment.find_first_of(" \t", start), trustedComment.size());
        // Example: for 'build:7\tversion:2.1 x' and version '2.1', the second word matches; '2' or
        // '2.1.0' would not.
        if (trustedComment.substr(start, end - start) == wanted) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::optional<SecretKey> GenerateKey(Error* error) {
    SecretKey key;
    // The key id is random too, not derived from the key.
    if (RAND_bytes(key.seed.data(), static_cast<int>(key.seed.size())) != 1 ||
        RAND_bytes(key.keyId.data(), static_cast<int>(key.keyId.size())) != 1) {
        Fail(error, "no random bytes for a new key");
        return std::nullopt;
    }
    return key;
}

PublicKey PublicHalf(const SecretKey& key) {
    PublicKey half;
    half.keyId = key.keyId;
    const PkeyPtr pkey = PrivatePkey(key);
    std::size_t length = half.key.size();
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), half.key.data(), &length) != 1 ||
        length != half.key.size()) {
        half.key.fill(0);  // verifies nothing
    }
    return half;
}

std::string PublicKeyLine(const PublicKey& key) {
    // Public-key layout: 'Ed', key id, key, which is 42 bytes and 56 base64 characters.
    std::vector<std::uint8_t> raw(kAlgorithmLegacy.begin(), kAlgorithmLegacy.end());
    raw.insert(raw.end(), key.keyId.begin(), key.keyId.end());
    raw.insert(raw.end(), key.key.begin(), key.key.end());
    return Base64Encode(raw);
}

std::string PublicKeyFile(const PublicKey& key) {
    // The comment line carries the key id in minisign's printed form.
    return std::string(kUntrustedPrefix) + "minisign public key " + KeyIdText(key.keyId) + "\n" +
           PublicKeyLine(key) + "\n";
}

std::optional<std::string> SignFile(const std::filesystem::path& file, const SecretKey& key,
                                    std::string_view trustedComment, bool legacy, Error* error) {
    // A line break would break the four-line layout ParseSignature expects, so it is refused
    // before any work.
    if (trustedComment.find_first_of("\r\n") != std::string_view::npos) {
        Fail(error, "a trusted comment is one line");
        return std::nullopt;
    }
    const PkeyPtr pkey = PrivatePkey(key);
    if (!pkey) {
        Fail(error, "the secret key is not usable");
        return std::nullopt;
    }
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        platform::FailErrno(error, "cannot open", file);
        return std::nullopt;
    }
    std::array<std::uint8_t, 64> signature{};
    const bool fileSigned =
        WithSignedMessage(fd.Get(), !legacy, error, [&](std::span<const unsigned char> m) {
            return Ed25519Sign(pkey.get(), m, signature) || Fail(error, "signing failed");
        });
    if (!fileSigned) {
        platform::AddContext(error, file.string());
        return std::nullopt;
    }
    std::array<std::uint8_t, 64> global{};
    // The global signature covers the new file signature plus the comment, built the same way
    // VerifyFile rebuilds it.
    if (!Ed25519Sign(pkey.get(), GlobalMessage(signature, trustedComment), global)) {
        Fail(error, "signing the trusted comment failed");
        return std::nullopt;
    }
    const auto algorithm = legacy ? kAlgorithmLegacy : kAlgorithmPrehashed;
    std::vector<std::uint8_t> raw(algorithm.begin(), algorithm.end());
    raw.insert(raw.end(), key.keyId.begin(), key.keyId.end());
    raw.insert(raw.end(), signature.begin(), signature.end());
    // Output is the four lines ParseSignature accepts, each ended by '\n'.
    return std::string(kUntrustedPrefix) + "signature from tolva secret key\n" + Base64Encode(raw) +
           "\n" + std::string(kTrustedPrefix) + std::string(trustedComment) + "\n" +
           Base64Encode(global) + "\n";
}

std::string SecretKeyText(const SecretKey& key) {
    // Three lines: header, key id in hex, seed in hex. ParseSecretKeyText expects exactly this
    // shape after trimming.
    return std::string(kSecretKeyHeader) + "\n" + HexOf(key.keyId, false) + "\n" +
           HexOf(key.seed, false) + "\n";
}

std::optional<SecretKey> ParseSecretKeyText(std::string_view text, Error* error) {
    const auto lines = Lines(Trim(text));
    SecretKey key;
    if (lines.size() != 3 || lines[0] != kSecretKeyHeader || !HexTo(lines[1], key.keyId) ||
        !HexTo(lines[2], key.seed)) {
        // The seed may be partly written when parsing stops, so it is wiped before returning.
        OPENSSL_cleanse(key.seed.data(), key.seed.size());
        Fail(error, "not a secret key file of ours");
        return std::nullopt;
    }
    return key;
}

}  // namespace tolva::minisign
