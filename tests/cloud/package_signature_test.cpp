// The signature served beside the update package: made with the key of the data folder, checked
// by the minisign tool and by our own verifier, and switched by tests to what a forger would serve.
#include <sys/stat.h>

#include <regex>

#include "cloud_fixture.h"
#include "process.h"
#include "signature/minisign.h"

namespace tolva::cloud::testing {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;

constexpr const char* kVersion = "3.0.2000";
constexpr const char* kPackageName = "update-3.0.2000.zip";

// Each test writes a 300000-byte package into its own folder, points the upgrade route at it as
// the latest version, and keeps the service's public key parsed for checking the signatures it
// serves.
class PackageSignatureTest : public CloudTest {
protected:
    void SetUp() override {
        CloudTest::SetUp();
        package_ = dir_.Write(kPackageName, RandomBytes(300000, 4));
        Control("upgrade", R"({"latestVersion": ")" + std::string(kVersion) +
                               R"(", "packageFile": ")" + package_.string() + R"("})");
        const auto key = minisign::ParsePublicKey(service_.PackagePublicKey());
        // A fatal failure here stops the setup, and gtest then does not run the test body.
        ASSERT_TRUE(key);
        key_ = *key;
    }

    // The served signature, written beside the package; empty when it is not served.
    fs::path FetchSignature(int expectedStatus = 200) {
        // Writing the signature beside the package lets VerifyFile and the minisign tool take it
        // by path; each fetch overwrites the last.
        const auto res = Client().Get(std::string("/packages/") + kPackageName + ".minisig");
        EXPECT_TRUE(res);
        if (!res) {
            return {};
        }
        EXPECT_EQ(res->status, expectedStatus) << res->body;
        if (res->status != 200) {
            return {};
        }
        return dir_.Write(std::string(kPackageName) + ".minisig", res->body);
    }

    fs::path package_;
    minisign::PublicKey key_;
};

// The served signature is checked three ways: it parses as prehashed, our verifier accepts it with
// a trusted comment naming timestamp, file and version, and the minisign tool accepts it.
TEST_F(PackageSignatureTest, ServedSignatureVerifiesWithTheToolAndHere) {
    EXPECT_EQ(minisign::PublicKeyFile(key_),
              ReadFile(options_.dataDir / "package-signing.pub"));  // the same key on disk
    const auto sig = FetchSignature();
    ASSERT_FALSE(sig.empty());
    const auto signature = minisign::ParseSignature(ReadFile(sig));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(signature->prehashed);

    std::string comment;
    platform::Error error;
    EXPECT_TRUE(minisign::VerifyFile(package_, sig, key_, &comment, &error)) << error.message;
    EXPECT_TRUE(std::regex_match(
        comment, std::regex(R"(timestamp:\d+\tfile:update-3\.0\.2000\.zip\tversion:3\.0\.2000)")))
        << comment;

    // A package replaced under the same name is signed again.
    const std::string replaced = RandomBytes(200000, 5);
    (void)dir_.Write(kPackageName, replaced);
    // The package path now holds new bytes, so this signature verifies only if the service signed
    // the file as it is now.
    const auto again = FetchSignature();
    EXPECT_TRUE(minisign::VerifyFile(package_, again, key_, nullptr, &error)) << error.message;

    const auto tool = testing_support::FindProgram("minisign");
    // Without the tool only the remaining check is skipped; everything above has already run.
    if (tool.empty()) {
        GTEST_SKIP() << "the minisign program is not installed (scripts/bootstrap.sh installs it)";
    }
    // The key as the control route gives it, in a public-key file of the tool's.
    const auto pub = dir_.Write("package.pub", "untrusted comment: stand-in package key\n" +
                                                   service_.PackagePublicKey() + "\n");
    // -m names the package and -x the signature, and the trusted comment the tool prints must name
    // the version.
    const auto checked = testing_support::RunProcess(
        {tool, "-V", "-H", "-p", pub.string(), "-m", package_.string(), "-x", again.string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    EXPECT_NE(checked.output.find("version:3.0.2000"), std::string::npos) << checked.output;
}

// The legacy mode's signature verifies although it is not prehashed. The wrong and other-key modes
// are served but fail, the latter under another key id. The missing mode gives 404 while the
// package itself still downloads.
TEST_F(PackageSignatureTest, EachModeServesWhatItSays) {
    const struct {
        const char* mode;
        const char* version;
        bool served;
        bool verifies;
        bool prehashed;
        bool ourKey;
        const char* named;
    } cases[] = {
        {"legacy", "", true, true, false, true, kVersion},
        {"wrong", "", true, false, true, true, kVersion},
        {"other-key", "", true, false, true, false, kVersion},
        {"missing", "", false, false, false, false, ""},
        {"good", "3.1", true, true, true, true, "3.1"},
        {"good", "", true, true, true, true, kVersion},  // back to the default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.version);
        service_.SetPackageSignature(c.mode, c.version);
        const auto sig = FetchSignature(c.served ? 200 : 404);
        if (!c.served) {
            EXPECT_EQ(Client().Get(std::string("/packages/") + kPackageName)->status, 200);
            continue;
        }
        const auto signature = minisign::ParseSignature(ReadFile(sig));
        ASSERT_TRUE(signature);
        EXPECT_EQ(signature->prehashed, c.prehashed);
        EXPECT_EQ(signature->keyId == key_.keyId, c.ourKey);
        std::string comment;
        EXPECT_EQ(minisign::VerifyFile(package_, sig, key_, &comment, nullptr), c.verifies);
        // The trusted comment names kVersion only in rows that expect it, so the 3.1 row shows the
        // default version left out.
        EXPECT_TRUE(minisign::CommentNamesVersion(signature->trustedComment, c.named))
            << signature->trustedComment;
        EXPECT_EQ(minisign::CommentNamesVersion(signature->trustedComment, kVersion),
                  std::string(c.named) == kVersion);
    }
    // A mode the route does not know is refused with status 400.
    const auto refused =
        Client().Post("/__control/package-signature", R"({"mode": "forged"})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
}

// The key lives in the data folder, which RestartService keeps, so the public key is unchanged;
// the secret key file has mode 0600, and its public half is the served key line.
TEST_F(PackageSignatureTest, KeySurvivesARestartAndIsOwnerOnly) {
    const auto before = service_.PackagePublicKey();
    RestartService();
    EXPECT_EQ(service_.PackagePublicKey(), before);

    const auto keyFile = options_.dataDir / "package-signing.key";
    struct stat info {};
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    const auto secret = minisign::ParseSecretKeyText(ReadFile(keyFile));
    ASSERT_TRUE(secret);
    EXPECT_EQ(minisign::PublicKeyLine(minisign::PublicHalf(*secret)), before);
    // The signature served after the restart is still by that key.
    platform::Error error;
    EXPECT_TRUE(minisign::VerifyFile(package_, FetchSignature(), key_, nullptr, &error))
        << error.message;
}

}  // namespace
}  // namespace tolva::cloud::testing
