#pragma once
// What the service is started with (command line of tolva-cloud, or set by tests).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolva::cloud {

struct ServiceOptions {
    std::filesystem::path dataDir = "cloud-data";
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    int threads = 64;
    // Empty: plain http. Otherwise https with the certificate "valid", "expired" or "wronghost".
    std::string https;
    std::filesystem::path tlsDir;      // default: <data>/tls
    std::filesystem::path requestLog;  // default: <data>/requests.jsonl
    std::filesystem::path serviceLog;  // default: <data>/service.log
    bool seed = false;                 // fill the demo data set when the store is empty
    std::int64_t seedLargeBytes = 64LL * 1024 * 1024;
    int tokenWindowSeconds = 300;
    std::string tokenKey = "quvarin#582047";
    std::string customerName = "MIRONDEL";
    std::string customerPassword = "pelkanor";
    std::int64_t defaultQuota = 10LL * 1024 * 1024 * 1024;
    // Upgrade offer set at start (kept in the store).
    std::string upgradeVersion;
    std::filesystem::path upgradePackage;
    int upgradeBeta = 0;
    int upgradeForced = 0;
    bool verbose = false;  // request lines on standard output too
    // Print the package-signing public key of the data folder (made when missing) and exit.
    bool printPackageKey = false;
};

// Parses the command line (without the program name). `seedOnly` is set by the "seed" command.
bool ParseOptions(const std::vector<std::string>& args, ServiceOptions& options, bool& seedOnly,
                  std::string& error);
std::string Usage();

}  // namespace tolva::cloud
