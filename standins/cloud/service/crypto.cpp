/*
 * Computes MD5 and SHA-256 digests through OpenSSL's EVP interface, draws random bytes as hex, and
 * runs single DES in ECB mode for the token functions. ContentDigest and Md5Stream keep their EVP
 * contexts in private structs, so callers feed chunks through Update and read the hex result once
 * at the end. DecryptToken and EncryptToken both go through RunDes, which gets its cipher from one
 * process-wide DesProvider.
 */
#include "crypto.h"

#include <array>
#include <mutex>
#include <vector>

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include "text.h"

namespace tolva::cloud {

namespace {

// One deleter type serves every OpenSSL handle held in a unique_ptr here; overload resolution
// picks the matching free or unload call by pointer type.
struct CtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
    void operator()(OSSL_LIB_CTX* ctx) const { OSSL_LIB_CTX_free(ctx); }
    void operator()(OSSL_PROVIDER* provider) const { OSSL_PROVIDER_unload(provider); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

// OpenSSL 3 keeps single DES in its legacy provider; a library context of our own loads it
// without changing what the rest of the process sees.
class DesProvider {
public:
    static DesProvider& Get() {
        static DesProvider instance;
        return instance;
    }
    [[nodiscard]] const EVP_CIPHER* Cipher() const { return cipher_.get(); }

private:
    // Any failure leaves cipher_ null instead of throwing, and RunDes then gives nothing for every
    // call.
    DesProvider() : context_(OSSL_LIB_CTX_new()) {
        if (!context_) {
            return;
        }
        default_.reset(OSSL_PROVIDER_load(context_.get(), "default"));
        legacy_.reset(OSSL_PROVIDER_load(context_.get(), "legacy"));
        if (legacy_) {
            cipher_.reset(EVP_CIPHER_fetch(context_.get(), "DES-ECB", nullptr));
        }
    }
    // Members are destroyed in reverse order, so the cipher is freed before the providers are
    // unloaded, and the context that owns them goes last.
    std::unique_ptr<OSSL_LIB_CTX, CtxFree> context_;
    std::unique_ptr<OSSL_PROVIDER, CtxFree> default_;
    std::unique_ptr<OSSL_PROVIDER, CtxFree> legacy_;
    std::unique_ptr<EVP_CIPHER, CtxFree> cipher_;
};

// Only the first 8 bytes of keyText are used; text past 8 bytes is ignored, and when it is shorter
// the remaining key bytes stay zero.
std::array<unsigned char, 8> DesKey(std::string_view keyText) {
    std::array<unsigned char, 8> key{};
    for (std::size_t i = 0; i < key.size() && i < keyText.size(); ++i) {
        key[i] = static_cast<unsigned char>(keyText[i]);
    }
    return key;
}

std::optional<std::string> RunDes(std::string_view input, std::string_view keyText, bool encrypt) {
    const EVP_CIPHER* cipher = DesProvider::Get().Cipher();
    if (cipher == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    const auto key = DesKey(keyText);
    if (!ctx ||
        EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1) {
        return std::nullopt;
    }
    // Room for one extra block: encrypting with padding adds 1 to 8 bytes, so a 5-byte input gives
    // 8 bytes and an 8-byte input gives 16.
    std::vector<unsigned char> out(input.size() + 16);
    int n = 0;
    int tail = 0;
    // When decrypting, Final checks and strips the padding, so padding that does not check out
    // fails here and yields nothing.
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(out.data()),
                       static_cast<std::size_t>(n + tail));
}

// Finalises the context, so each context gives its hex digest only once and takes no further
// Update calls.
std::string DigestHex(MdCtx& ctx) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    return HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

}  // namespace

std::string Md5Hex(std::string_view bytes) {
    MdCtx ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    return DigestHex(ctx);
}

// Gives an empty string when the generator fails; 16 bytes give 32 hex characters.
std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
        return {};
    }
    return HexEncode(std::string_view(reinterpret_cast<const char*>(buffer.data()), bytes));
}

struct ContentDigest::Contexts {
    MdCtx md5{EVP_MD_CTX_new()};
    MdCtx sha{EVP_MD_CTX_new()};
};

ContentDigest::ContentDigest() : contexts_(std::make_unique<Contexts>()) {
    EVP_DigestInit_ex(contexts_->md5.get(), EVP_md5(), nullptr);
    EVP_DigestInit_ex(contexts_->sha.get(), EVP_sha256(), nullptr);
}

ContentDigest::~ContentDigest() = default;

void ContentDigest::Update(const char* data, std::size_t size) {
    EVP_DigestUpdate(contexts_->md5.get(), data, size);
    EVP_DigestUpdate(contexts_->sha.get(), data, size);
    size_ += size;
}

void ContentDigest::Finish(std::string& md5, std::string& sha256) {
    md5 = DigestHex(contexts_->md5);
    sha256 = DigestHex(contexts_->sha);
}

struct Md5Stream::Context {
    MdCtx md5{EVP_MD_CTX_new()};
};

Md5Stream::Md5Stream() : context_(std::make_unique<Context>()) {
    EVP_DigestInit_ex(context_->md5.get(), EVP_md5(), nullptr);
}

Md5Stream::~Md5Stream() = default;

void Md5Stream::Update(const char* data, std::size_t size) {
    EVP_DigestUpdate(context_->md5.get(), data, size);
}

std::string Md5Stream::Hex() {
    return DigestHex(context_->md5);
}

// The ciphertext must be a non-empty whole number of 8-byte blocks, e.g. 32 hex characters are 16
// bytes or two blocks; anything else is refused before the cipher runs.
std::optional<std::string> DecryptToken(std::string_view hex, std::string_view keyText) {
    const auto bytes = HexDecode(hex);
    if (!bytes || bytes->empty() || bytes->size() % 8 != 0) {
        return std::nullopt;
    }
    return RunDes(*bytes, keyText, false);
}

// An unavailable or failing cipher gives an empty string.
std::string EncryptToken(std::string_view plain, std::string_view keyText) {
    const auto bytes = RunDes(plain, keyText, true);
    return bytes ? HexEncode(*bytes) : std::string{};
}

}  // namespace tolva::cloud
