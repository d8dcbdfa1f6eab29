#pragma once
// Keys and signatures for test packages, made by the minisign program itself, so that the
// launcher's checks are held against an independent implementation of the format.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "process.h"

namespace tolva::launcher::testing {

// The minisign program, found along PATH.
inline std::string MinisignProgram() {
    std::string found = testing_support::FindProgram("minisign");
    if (found.empty()) {
        ADD_FAILURE() << "minisign is not installed (scripts/bootstrap.sh installs it)";
        return "minisign";
    }
    return found;
}

class MinisignKey {
public:
    // A new key pair in `folder` (no password).
    explicit MinisignKey(const std::filesystem::path& folder)
        : publicFile_(folder / "test.pub"), secretFile_(folder / "test.key") {
        std::filesystem::create_directories(folder);
        const auto made =
            testing_support::RunProcess({MinisignProgram(), "-G", "-f", "-W", "-p",
                                         publicFile_.string(), "-s", secretFile_.string()});
        EXPECT_EQ(made.exitCode, 0) << made.output;
        std::istringstream lines(testing_support::ReadFile(publicFile_));
        std::getline(lines, line_);  // untrusted comment
        std::getline(lines, line_);
    }

    // The base64 line, as the deployment holds it.
    [[nodiscard]] const std::string& Line() const { return line_; }
    [[nodiscard]] const std::filesystem::path& PublicFile() const { return publicFile_; }

    // Signs `file` into `signature` (default: beside it, ".minisig" added), with `comment` as
    // the trusted comment; `legacy` makes the older form that signs the file itself.
    bool Sign(const std::filesystem::path& file, const std::string& comment = "version:3.1",
              bool legacy = false, std::filesystem::path signature = {}) const {
        if (signature.empty()) {
            signature = file.string() + ".minisig";
        }
        std::vector<std::string> argv = {
            MinisignProgram(),  "-S", "-s",   secretFile_.string(), "-m", file.string(), "-x",
            signature.string(), "-t", comment};
        if (legacy) {
            argv.push_back("-l");
        }
        const auto signed_ = testing_support::RunProcess(argv);
        EXPECT_EQ(signed_.exitCode, 0) << signed_.output;
        return signed_.exitCode == 0;
    }

    // "Deployment.ini" in `folder` with this key (and `extra` lines).
    void WriteDeployment(const std::filesystem::path& folder, const std::string& extra = {}) const {
        std::ofstream out(folder / "Deployment.ini", std::ios::trunc);
        out << "[Deployment]\nPACKAGE_PUBLIC_KEY=" << line_ << "\n" << extra;
    }

private:
    std::filesystem::path publicFile_;
    std::filesystem::path secretFile_;
    std::string line_;
};

}  // namespace tolva::launcher::testing
