/*
 * Tests the token helpers from identity/auth_token.h: BuildAuthToken turns a time into hex whose
 * bytes decrypt to "@@" followed by the seconds, and EncryptToken and DecryptToken pad every text
 * to whole 8-byte blocks and use only the first 8 key bytes. DecryptToken reports failure through
 * platform::Error and leaves its output untouched. The cipher is also checked against the openssl
 * command-line tool with DES-ECB when that tool is on PATH. MakeSignature is checked against the
 * MD5 of a query-style string built from user id, device id and date.
 */
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "identity/auth_token.h"
#include "identity/md5.h"
#include "process.h"
#include "temp_dir.h"

namespace tolva {
namespace {

using testing_support::TempDir;

// Turns each pair of hex digits into one byte; the loop needs i + 1 < size, so an odd trailing
// digit is dropped, and std::stoi throws on a pair that is not hex.
std::string FromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Tries each PATH folder in order and returns the first executable match, or an empty string when
// PATH is unset or nothing matches; empty PATH entries are skipped rather than read as the current
// folder.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::string candidate = folder;
        candidate.append("/").append(name);
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

TEST(AuthToken, KnownTokenDecryptsToTime) {
    const struct {
        std::time_t now;
        const char* plain;
        const char* token;  // from `openssl enc -des-ecb`
    } cases[] = {
        {1700000000, "@@1700000000", "0467eecb3203ddc2264d17b1749144fc"},
        // Past 2038 the seconds wrap as a signed 32-bit number.
        {std::time_t{2147483648} + 5, "@@-2147483643", "293b51c5d7f99161d85ad08bbe62cce5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        // A fixed time makes the token deterministic, so it can be compared with the recorded
        // cipher.
        const std::string token = BuildAuthToken(c.now);
        EXPECT_EQ(token, c.token);
        std::string plain;
        platform::Error error;
        // The token is hex text, so it goes back to raw bytes before decryption.
        ASSERT_TRUE(DecryptToken(FromHex(token), kTokenKeyText, plain, &error)) << error.message;
        EXPECT_EQ(plain, c.plain);
    }
    // With no time given the length still follows from padding: "@@" plus 10 or 11 characters of
    // seconds is 12 or 13 bytes, padded to 16 bytes, which is 32 hex digits.
    EXPECT_EQ(BuildAuthToken().size(), 32U);
}

TEST(AuthToken, PaddingAndKeyRules) {
    for (const std::size_t size : {0, 1, 7, 8, 12, 16}) {
        SCOPED_TRACE(size);
        const std::string plain(size, 'x');
        std::string cipher;
        ASSERT_TRUE(EncryptToken(plain, kTokenKeyText, cipher));
        // Padding always adds bytes, a whole block when the size is already aligned: 0 gives 8, 7
        // gives 8, 8 gives 16, 12 gives 16, 16 gives 24.
        EXPECT_EQ(cipher.size(), (size / 8 + 1) * 8);
        std::string back;
        ASSERT_TRUE(DecryptToken(cipher, kTokenKeyText, back));
        EXPECT_EQ(back, plain);
    }

    // Only the first 8 bytes count; a shorter key is zero-filled.
    const auto encrypt = [](std::string_view key) {
        std::string cipher;
        EXPECT_TRUE(EncryptToken("@@1700000000", key, cipher));
        return cipher;
    };
    EXPECT_EQ(encrypt("quvarin#"), encrypt(kTokenKeyText));
    // A 3-byte key encrypts the same as those 3 bytes followed by five zero bytes.
    EXPECT_EQ(encrypt("abc"), encrypt(std::string_view("abc\0\0\0\0\0", 8)));
    // One differing key byte must change the cipher, so the key is not ignored.
    EXPECT_NE(encrypt("abc"), encrypt("abd"));
}

TEST(AuthToken, DecryptRejectsDamagedInput) {
    std::string cipher;
    ASSERT_TRUE(EncryptToken("@@1700000000", kTokenKeyText, cipher));
    const struct {
        const char* what;
        std::string cipher;
        std::string_view key;
    } cases[] = {
        {"not whole blocks", cipher.substr(0, 12), kTokenKeyText},
        {"wrong key", cipher, "another!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set beforehand so the test can see that a failed decryption writes nothing.
        std::string plain = "unchanged";
        platform::Error error;
        EXPECT_FALSE(DecryptToken(c.cipher, c.key, plain, &error));
        EXPECT_FALSE(error.message.empty());
        EXPECT_EQ(plain, "unchanged");
    }
}

TEST(AuthToken, MatchesOpensslTool) {
    const std::string openssl = FindProgram("openssl");
    if (openssl.empty()) {
        // GTEST_SKIP ends the test here, so the loop never runs without the tool.
        GTEST_SKIP() << "openssl is not installed";
    }
    const TempDir dir;
    for (const std::string plain :
         {"", "@@1700000000", "exactly8", "a longer text of several blocks"}) {
        SCOPED_TRACE(plain);
        const auto in = dir.Write("plain", plain);
        const auto out = dir.Path() / "cipher";
        // -K takes the key as hex and -nosalt keeps the output free of a salt header, so the file
        // holds only cipher blocks; DES lives in OpenSSL's legacy provider, and the default
        // provider is listed as well so the other algorithms stay available.
        const auto result = testing_support::RunProcess(
            {openssl, "enc", "-des-ecb", "-K", HexEncode(std::string_view("quvarin#")), "-nosalt",
             "-provider", "legacy", "-provider", "default", "-in", in.string(), "-out",
             out.string()});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        std::ifstream file(out, std::ios::binary);
        const std::string expected{std::istreambuf_iterator<char>(file),
                                   std::istreambuf_iterator<char>()};
        std::string cipher;
        ASSERT_TRUE(EncryptToken(plain, kTokenKeyText, cipher));
        // Comparing hex keeps a failure message readable instead of printing raw bytes.
        EXPECT_EQ(HexEncode(cipher), HexEncode(expected));
    }
}

TEST(Signature, DigestOfUserDeviceAndDate) {
    EXPECT_EQ(MakeSignature(42, "02-AB-CD-EF-01-23-00-00", "2024-03-05"),
              "d358d151b297ed0541cabf773245f4ca");
    // The signature is the MD5 hex of "userId=…&uuid=…&date=…"; a negative id and an empty device
    // id go into the text unchanged.
    EXPECT_EQ(MakeSignature(-1, "", "2024-03-05"), Md5Hex("userId=-1&uuid=&date=2024-03-05"));

    // Without a date: today's local date, whichever side of midnight the call fell on.
    const auto today = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[16];
        // strftime returns the number of characters written, which sets the string's length.
        return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d", &local));
    };
    const std::string before = today();
    const std::string signature = MakeSignature(7, "X");
    const std::string after = today();
    // Reading the date before and after the call covers a call that crosses midnight, when either
    // date is correct.
    EXPECT_TRUE(signature == MakeSignature(7, "X", before) ||
                signature == MakeSignature(7, "X", after));
}

}  // namespace
}  // namespace tolva
