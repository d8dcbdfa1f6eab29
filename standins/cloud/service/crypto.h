#pragma once
// Digests, random tokens and the server-list token check, on OpenSSL directly so that the
// stand-in checks the client independently of the product's own code.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::cloud {

std::string Md5Hex(std::string_view bytes);
// `bytes` random bytes as lower-case hex.
std::string RandomHex(std::size_t bytes);

// MD5 (what the client compares) and SHA-256 (the storage key) over one stream.
class ContentDigest {
public:
    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    void Update(const char* data, std::size_t size);
    // Both digests as lower-case hex; the digest cannot be updated afterwards.
    void Finish(std::string& md5, std::string& sha256);
    [[nodiscard]] std::uint64_t Size() const { return size_; }

private:
    struct Contexts;
    std::unique_ptr<Contexts> contexts_;
    std::uint64_t size_ = 0;
};

// MD5 over a stream (the request log's digest of a body).
class Md5Stream {
public:
    Md5Stream();
    ~Md5Stream();
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;
    void Update(const char* data, std::size_t size);
    std::string Hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Reverses the client's token: hex text, single DES in ECB mode with the first 8 bytes of
// `keyText`, PKCS#7 padding. Gives the plain text, or nothing when any step fails.
std::optional<std::string> DecryptToken(std::string_view hex, std::string_view keyText);
// The same cipher forward (tests and the load tool build client tokens with it).
std::string EncryptToken(std::string_view plain, std::string_view keyText);

}  // namespace tolva::cloud
