#pragma once
// Test certificates made with OpenSSL: a CA, and signed by it a server certificate for
// 127.0.0.1 and localhost, an expired one, and one for another host name.
#include <filesystem>
#include <optional>
#include <string>

namespace tolva::cloud {

struct CertPair {
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
};

struct Certificates {
    std::filesystem::path caFile;
    CertPair valid;
    CertPair expired;
    CertPair wrongHost;
};

// Makes the files in `dir` when they are missing (kept across starts so that clients can
// keep trusting the CA); several processes may call it at once.
std::optional<Certificates> EnsureCertificates(const std::filesystem::path& dir,
                                               std::string* error);

}  // namespace tolva::cloud
