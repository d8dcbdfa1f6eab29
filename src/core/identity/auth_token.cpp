/*
 * Encrypts and decrypts token text with single DES in ECB mode through an OpenSSL library context
 * private to this code, and builds two values: an auth token, which is the current seconds count
 * after "@@", encrypted with kTokenKeyText and passed through HexEncode, and a signature, which is
 * Md5Hex over the user id, device id and local date. DesEcb is set up on first use and kept for
 * the process. Each failure is logged with a "Token cipher:" prefix and reported through
 * platform::Fail.
 */
#include "identity/auth_token.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "identity/md5.h"
#include "log/log.h"

namespace tolva {

namespace {

// Deleters that let unique_ptr release each OpenSSL object with its own free call.
struct LibCtxFree {
    void operator()(OSSL_LIB_CTX* p) const { OSSL_LIB_CTX_free(p); }
};
struct ProviderUnload {
    // The unload result is dropped, since nothing can be done about a failure at release.
    void operator()(OSSL_PROVIDER* p) const { static_cast<void>(OSSL_PROVIDER_unload(p)); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

// Pops the thread's OpenSSL error queue; the first entry says most.
std::string TakeOpenSslErrors() {
    std::string text;
    // The whole queue is emptied, not just the first entry, so that a stale entry is not reported
    // by the next failing call.
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        if (text.empty()) {
            std::array<char, 256> buffer{};
            ERR_error_string_n(code, buffer.data(), buffer.size());
            text = buffer.data();
        }
    }
    return text;
}

std::string WithDetail(std::string message) {
    const std::string detail = TakeOpenSslErrors();
    if (!detail.empty()) {
        message += " (" + detail + ")";
    }
    return message;
}

// OpenSSL 3 keeps DES in its legacy provider, which the default configuration does not load.
// A library context of our own loads it without changing what the rest of the process sees.
class DesEcb {
public:
    // A function-local static, so it is made once, on first use and thread-safely. A setup failure
    // is kept in error_, and every later call reports that same message.
    static const DesEcb& Instance() {
        static const DesEcb instance;
        return instance;
    }
    DesEcb(const DesEcb&) = delete;
    DesEcb& operator=(const DesEcb&) = delete;
    ~DesEcb() = default;

    [[nodiscard]] const EVP_CIPHER* Cipher() const { return cipher_.get(); }
    [[nodiscard]] const std::string& Error() const { return error_; }

private:
    // Each step stops at the first failure and leaves cipher_ null. Loading a provider by hand
    // keeps a context from loading the default provider by itself, so that one is loaded as well.
    DesEcb() {
        context_.reset(OSSL_LIB_CTX_new());
        if (!context_) {
            error_ =
                WithDetail("DES is not available: OpenSSL's library context could not be made");
            return;
        }
        legacy_.reset(OSSL_PROVIDER_load(context_.get(), "legacy"));
        if (!legacy_) {
            error_ =
                WithDetail("DES is not available: OpenSSL's legacy provider could not be loaded");
            return;
        }
        default_.reset(OSSL_PROVIDER_load(context_.get(), "default"));
        if (!default_) {
            error_ =
                WithDetail("DES is not available: OpenSSL's default provider could not be loaded");
            return;
        }
        cipher_.reset(EVP_CIPHER_fetch(context_.get(), "DES-ECB", nullptr));
        if (!cipher_) {
            error_ = WithDetail("DES is not available: OpenSSL could not fetch DES-ECB");
        }
    }

    // Released in reverse order: cipher, providers, context.
    std::unique_ptr<OSSL_LIB_CTX, LibCtxFree> context_;
    std::unique_ptr<OSSL_PROVIDER, ProviderUnload> legacy_;
    std::unique_ptr<OSSL_PROVIDER, ProviderUnload> default_;
    std::unique_ptr<EVP_CIPHER, CipherFree> cipher_;
    std::string error_;
};

// Logs the message, then hands it to platform::Fail, and returns what that call returns.
bool Fail(std::string message, platform::Error* error) {
    log::Error("Token cipher: " + message);
    return platform::Fail(error, std::move(message));
}

bool RunDes(bool encrypt, std::string_view input, std::string_view keyText, std::string& output,
            platform::Error* error) {
    const DesEcb& des = DesEcb::Instance();
    if (des.Cipher() == nullptr) {
        return Fail(des.Error(), error);
    }
    // Room for one block of padding; the lengths must fit OpenSSL's int.
    if (input.size() > static_cast<std::size_t>(INT_MAX) - 64) {
        return Fail("token text too long", error);
    }
    // DES works on 8-byte blocks: a 20-byte cipher text is refused here, before OpenSSL sees it.
    if (!encrypt && input.size() % 8 != 0) {
        return Fail("token is not a whole number of DES blocks", error);
    }
    // The key is the first 8 bytes of the key text, and a shorter text is padded with zeros. A
    // 5-byte text, for example, gives those 5 bytes and then 3 zero bytes.
    std::array<unsigned char, 8> key{};
    if (!keyText.empty()) {
        std::memcpy(key.data(), keyText.data(), std::min(key.size(), keyText.size()));
    }

    const std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> context(EVP_CIPHER_CTX_new());
    // ECB takes no IV. OpenSSL's default padding stays on, so any plain length can be encrypted.
    if (!context || EVP_CipherInit_ex2(context.get(), des.Cipher(), key.data(), nullptr,
                                       encrypt ? 1 : 0, nullptr) != 1) {
        return Fail(WithDetail("DES could not be set up"), error);
    }
    // Padding adds 1 to 8 bytes when encrypting: 12 bytes become 16, and 16 become 24. The extra 8
    // bytes cover that.
    std::string result(input.size() + 8, '\0');
    auto* out = reinterpret_cast<unsigned char*>(result.data());
    int updated = 0;
    int finished = 0;
    if (EVP_CipherUpdate(context.get(), out, &updated,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1) {
        return Fail(WithDetail("DES failed"), error);
    }
    // When decrypting, the final step checks the padding, so a wrong key or a damaged text usually
    // fails here.
    if (EVP_CipherFinal_ex(context.get(), out + updated, &finished) != 1) {
        return Fail(WithDetail(encrypt ? "DES failed"
                                       : "token could not be decrypted (wrong key or damaged)"),
                    error);
    }
    // Trimmed to the bytes written: the 16-byte result of a 12-byte plain text keeps 16 of its 24
    // bytes.
    result.resize(static_cast<std::size_t>(updated) + static_cast<std::size_t>(finished));
    output = std::move(result);
    return true;
}

}  // namespace

bool EncryptToken(std::string_view plain, std::string_view keyText, std::string& cipher,
                  platform::Error* error) {
    return RunDes(true, plain, keyText, cipher, error);
}

bool DecryptToken(std::string_view cipher, std::string_view keyText, std::string& plain,
                  platform::Error* error) {
    return RunDes(false, cipher, keyText, plain, error);
}

std::string BuildAuthToken() {
    return BuildAuthToken(std::time(nullptr));
}

// The plain text of now = 1000 is "@@1000", 6 bytes long, which encrypts to one 8-byte block.
std::string BuildAuthToken(std::time_t now) {
    // The service reads a signed 32-bit count of seconds.
    const std::string plain = "@@" + std::to_string(static_cast<std::int32_t>(now));
    std::string cipher;
    // The failure is already logged, and an empty token is returned instead of a partial one.
    if (!EncryptToken(plain, kTokenKeyText, cipher)) {
        return {};
    }
    return HexEncode(cipher);
}

// If localtime_r fails, length stays 0 and the date is an empty string.
std::string LocalDateText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    std::array<char, 128> date{};
    std::size_t length = 0;
    if (localtime_r(&now, &local) != nullptr) {
        length = std::strftime(date.data(), date.size(), "%Y-%m-%d", &local);
    }
    return {date.data(), length};
}

std::string MakeSignature(std::int32_t userId, std::string_view deviceId) {
    return MakeSignature(userId, deviceId, LocalDateText());
}

// The hashed text has the form "userId=7&uuid=abc&date=" followed by the date. The caller chooses
// the date, while the two-argument overload uses today's local date.
std::string MakeSignature(std::int32_t userId, std::string_view deviceId, std::string_view date) {
    std::string text = "userId=" + std::to_string(userId) + "&uuid=";
    text += deviceId;
    text += "&date=";
    text += date;
    return Md5Hex(text);
}

}  // namespace tolva
