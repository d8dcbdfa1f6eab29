/*
 * Creates, once per directory, a test certificate authority and three server certificates it
 * signs: one valid for the local address, one already expired and one for another host name.
 * EnsureCertificates holds an exclusive flock on a lock file in the directory so concurrent
 * processes do not write the same files, reuses what is on disk, and otherwise builds keys with
 * NewKey, certificates with MakeCert and files with WritePem. A new authority forces every server
 * certificate to be rebuilt, since the old ones carry the previous authority's signature.
 */
#include "tls.h"

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "content_store.h"

namespace tolva::cloud {

namespace fs = std::filesystem;

namespace {

// One deleter type for every OpenSSL object held here; overload resolution picks the matching free
// function from the pointer type.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(ASN1_INTEGER* p) const { ASN1_INTEGER_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertPtr = std::unique_ptr<X509, Free>;

// Holds an exclusive flock for its lifetime, the constructor blocking while another process holds
// it; when the file cannot be opened fd_ stays negative and no lock is taken.
class FileLock {
public:
    explicit FileLock(const fs::path& file)
        : fd_(::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_EX);
        }
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// A fresh P-256 elliptic-curve key, or null when generation fails.
KeyPtr NewKey() {
    return KeyPtr(EVP_EC_gen("P-256"));
}

// The context names both issuer and subject so "hash" can derive a subject key identifier from the
// certificate's public key and "keyid" can copy the issuer's one; the public key must be set
// before this runs.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    const std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool SetName(X509_NAME* name, const char* commonName) {
    return X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>("Tolva test"), -1, -1,
                                      0) == 1 &&
           X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                      0) == 1;
}

// A certificate for `key`, signed by `issuerKey` (itself when `issuer` is null).
CertPtr MakeCert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const char* commonName,
                 const char* altNames, long fromDays, long toDays) {
    CertPtr cert(X509_new());
    if (!cert) {
        return nullptr;
    }
    // 63 random bits keep the serial positive and within eight bytes.
    std::unique_ptr<BIGNUM, Free> serial(BN_new());
    BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    std::unique_ptr<ASN1_INTEGER, Free> asn(BN_to_ASN1_INTEGER(serial.get(), nullptr));
    // Validity is relative to now: fromDays -60 and toDays -30 give a certificate that expired
    // thirty days ago.
    constexpr long kDay = 86400;
    // Version value 2 marks an X.509 v3 certificate, which the extensions need; the subject is set
    // before the issuer so a self-signed certificate can copy its own subject.
    const bool ok = X509_set_version(cert.get(), 2) == 1 && asn &&
                    X509_set_serialNumber(cert.get(), asn.get()) == 1 &&
                    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromDays * kDay) != nullptr &&
                    X509_gmtime_adj(X509_getm_notAfter(cert.get()), toDays * kDay) != nullptr &&
                    X509_set_pubkey(cert.get(), key) == 1 &&
                    SetName(X509_get_subject_name(cert.get()), commonName) &&
                    X509_set_issuer_name(cert.get(), issuer != nullptr
                                                         ? X509_get_subject_name(issuer)
                                                         : X509_get_subject_name(cert.get())) == 1;
    if (!ok) {
        return nullptr;
    }
    X509* signer = issuer != nullptr ? issuer : cert.get();
    // The authority gets CA:TRUE, signing usages and a subject key identifier; a server
    // certificate gets CA:FALSE, server-auth usage, its alternative names and an authority key
    // identifier taken from the authority's subject key identifier.
    const bool extensions =
        issuer == nullptr
            ? AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                  AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash")
            : AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
                  AddExtension(cert.get(), signer, NID_key_usage,
                               "critical,digitalSignature,keyEncipherment") &&
                  AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
                  AddExtension(cert.get(), signer, NID_subject_alt_name, altNames) &&
                  AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    // Signing comes last because it covers every field and extension set above.
    if (!extensions || X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) {
        return nullptr;
    }
    return cert;
}

// Writes a sibling ".tmp" file and renames it over the target, so readers see either the old file
// or a complete new one; a non-null cert is written as a certificate, otherwise the key as an
// unencrypted private key.
bool WritePem(const fs::path& file, X509* cert, EVP_PKEY* key) {
    const auto tmp = file.string() + ".tmp";
    {
        FilePtr out(std::fopen(tmp.c_str(), "wb"));
        if (!out) {
            return false;
        }
        const bool ok = cert != nullptr ? PEM_write_X509(out.get(), cert) == 1
                                        : PEM_write_PrivateKey(out.get(), key, nullptr, nullptr, 0,
                                                               nullptr, nullptr) == 1;
        if (!ok) {
            return false;
        }
    }
    std::error_code ec;
    // The inner scope has already ended `out`, so the rename moves a finished file.
    fs::rename(tmp, file, ec);
    return !ec;
}

// `reader` is a PEM_read_* function; the null arguments ask for a new object and no password
// callback, and a missing or unparsable file gives null.
template <typename T, typename Reader>
std::unique_ptr<T, Free> ReadPem(const fs::path& file, Reader reader) {
    FilePtr in(std::fopen(file.c_str(), "rb"));
    if (!in) {
        return nullptr;
    }
    return std::unique_ptr<T, Free>(reader(in.get(), nullptr, nullptr, nullptr));
}

}  // namespace

std::optional<Certificates> EnsureCertificates(const fs::path& dir, std::string* error) {
    auto fail = [error](const std::string& text) -> std::optional<Certificates> {
        if (error != nullptr) {
            *error = text;
        }
        return std::nullopt;
    };
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        return fail("cannot create " + dir.string());
    }
    // Held until return, so every existence check and write below happens under the lock.
    const FileLock lock(dir / ".lock");
    Certificates certs;
    certs.caFile = dir / "ca.pem";
    certs.valid = {dir / "server.pem", dir / "server.key"};
    certs.expired = {dir / "expired.pem", dir / "expired.key"};
    certs.wrongHost = {dir / "wronghost.pem", dir / "wronghost.key"};
    const auto caKeyFile = dir / "ca.key";

    KeyPtr caKey;
    CertPtr ca;
    // The authority is reused only when both files exist and parse; otherwise a new key and a
    // self-signed authority valid from one day ago for 3650 days replace both files.
    if (fs::exists(certs.caFile) && fs::exists(caKeyFile)) {
        caKey = ReadPem<EVP_PKEY>(caKeyFile, PEM_read_PrivateKey);
        ca = ReadPem<X509>(certs.caFile, PEM_read_X509);
    }
    const bool newCa = !caKey || !ca;
    if (newCa) {
        caKey = NewKey();
        ca = caKey ? MakeCert(caKey.get(), nullptr, caKey.get(), "Tolva test CA", nullptr, -1, 3650)
                   : nullptr;
        if (!ca || !WritePem(caKeyFile, nullptr, caKey.get()) ||
            !WritePem(certs.caFile, ca.get(), nullptr)) {
            return fail("cannot make the test CA in " + dir.string());
        }
    }
    struct Leaf {
        const CertPair* pair;
        const char* commonName;
        const char* altNames;
        long from;
        long to;
    };
    // Each entry gives the target files, the subject common name, the alternative names and the
    // validity in days relative to now.
    const Leaf leaves[] = {
        {&certs.valid, "127.0.0.1", "IP:127.0.0.1,DNS:localhost", -1, 3650},
        {&certs.expired, "127.0.0.1", "IP:127.0.0.1,DNS:localhost", -60, -30},
        {&certs.wrongHost, "wrong.example", "DNS:wrong.example", -1, 3650},
    };
    for (const auto& leaf : leaves) {
        // Existing server files are kept only when the authority was reused, and only their
        // existence is checked, not their contents.
        if (!newCa && fs::exists(leaf.pair->certFile) && fs::exists(leaf.pair->keyFile)) {
            continue;
        }
        auto key = NewKey();
        auto cert = key ? MakeCert(key.get(), ca.get(), caKey.get(), leaf.commonName, leaf.altNames,
                                   leaf.from, leaf.to)
                        : nullptr;
        if (!cert || !WritePem(leaf.pair->keyFile, nullptr, key.get()) ||
            !WritePem(leaf.pair->certFile, cert.get(), nullptr)) {
            return fail("cannot make the certificate " + leaf.pair->certFile.string());
        }
    }
    return certs;
}

}  // namespace tolva::cloud
