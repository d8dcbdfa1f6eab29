// Minisign signatures against the minisign tool itself: what it signs verifies here, what is
// signed here verifies there, and every altered or malformed part is refused.
#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.h"
#include "process.h"
#include "signature/minisign.h"
#include "temp_dir.h"
#include "tolva/platform/fd.h"

namespace tolva::minisign {
namespace {

namespace fs = std::filesystem;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;

// OpenSSL's base64 as the independent reference (DecodeBlock counts padding as zero bytes).
std::string Encode64(const std::string& bytes) {
    // Reserves four characters per started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. For example, 5 bytes reserve 9 characters, and the returned 8 is
    // what resize keeps.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string Decode64(const std::string& text) {
    // Sizes out at three bytes per four characters, the most EVP_DecodeBlock can write.
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    EXPECT_GE(n, 0) << text;
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    // Removes one byte per '=' in the last two characters. "QQ==" decodes to 3 bytes, and its two
    // '=' bring that to 1. The text must have at least two characters.
    out.resize(out.size() - static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '=')));
    return out;
}

// Splits on '\n' only, so a '\r' stays at the end of its line. A final newline adds no empty line,
// while "a\n\nb" gives three lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// eol follows every line, the last included, so JoinLines(SplitLines(t)) returns t for text that
// ends in a single "\n".
std::string JoinLines(const std::vector<std::string>& lines, const std::string& eol = "\n") {
    std::string out;
    for (const auto& line : lines) {
        out += line + eol;
    }
    return out;
}

// The trusted comment the tool signs in. Its fields are tab-separated, and the version field is
// what CommentNamesVersion looks for.
constexpr const char* kComment = "timestamp:1700000000\tfile:update.zip\tversion:3.1";

class MinisignTest : public ::testing::Test {
protected:
    void SetUp() override {
        tool_ = testing_support::FindProgram("minisign");
        // The external program is the reference, so without it every test of this fixture is
        // skipped here.
        if (tool_.empty()) {
            GTEST_SKIP() << "the minisign program is not installed (scripts/bootstrap.sh "
                            "installs it); its signatures are the reference here";
        }
    }

    testing_support::ProcessResult Tool(std::vector<std::string> args) const {
        // The program's path becomes the first argument, as RunProcess expects the command line
        // whole.
        args.insert(args.begin(), tool_);
        return RunProcess(args);
    }

    // A key pair made by the tool: the path of its secret key, and the public key file's text.
    struct ToolKey {
        fs::path secret;
        std::string publicText;
    };
    ToolKey MakeToolKey(const std::string& name) const {
        const auto pub = dir_.Path() / (name + ".pub");
        const auto sec = dir_.Path() / (name + ".key");
        // -G generates a key pair, and -W stores the secret key without a password, so later
        // signing needs no input.
        const auto made = Tool({"-G", "-W", "-p", pub.string(), "-s", sec.string()});
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return {sec, ReadFile(pub)};
    }

    // The tool's signature text of `file`.
    std::string ToolSign(const fs::path& file, const ToolKey& key, bool legacy,
                         const std::string& comment = kComment) const {
        // The signature is written beside the file with ".minisig" appended and then read back. A
        // failed run is reported through EXPECT, and the read still happens.
        const auto sig = fs::path(file.string() + ".minisig");
        std::vector<std::string> args = {"-S",         "-s",          key.secret.string(),
                                         "-m",         file.string(), "-x",
                                         sig.string(), "-t",          comment};
        if (legacy) {
            // -l must come right after -S. It asks for a legacy signature over the file itself
            // instead of a prehashed one, which the first test checks through the parsed prehashed
            // flag.
            args.insert(args.begin() + 1, "-l");
        }
        const auto made = Tool(args);
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return ReadFile(sig);
    }

    static PublicKey Key(const ToolKey& key) {
        platform::Error error;
        const auto parsed = ParsePublicKey(key.publicText, &error);
        EXPECT_TRUE(parsed) << error.message;
        // On a parse failure an empty PublicKey is returned, so the test goes on and later
        // verifications fail rather than stop it.
        return parsed.value_or(PublicKey{});
    }

    // VerifyFile over an open file and a signature text.
    static bool Verify(const fs::path& file, const std::string& signatureText, const PublicKey& key,
                       platform::Error* error) {
        // A signature that does not parse returns false with the parser's message already in
        // error, and the file is never opened.
        const auto signature = ParseSignature(signatureText, error);
        if (!signature) {
            return false;
        }
        const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(fd.Valid());
        return VerifyFile(fd.Get(), *signature, key, error);
    }

    TempDir dir_;
    std::string tool_;
};

TEST_F(MinisignTest, AcceptsTheToolsSignaturesAndGivesBackTheTrustedComment) {
    const auto key = MakeToolKey("vendor");
    const struct {
        std::size_t size;
        bool legacy;
    } cases[] = {
        {300000, false},  // several read blocks
        {300000, true},
        {0, false},
        {0, true},
    };
    // 300000 bytes spans several read blocks, and 0 checks an empty file. Each size is signed in
    // both forms.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.legacy ? " legacy" : " prehashed"));
        // The name differs per case, so each signature is written beside a different file.
        const auto file = dir_.Write("package-" + std::to_string(c.size) + (c.legacy ? "l" : "p"),
                                     RandomBytes(c.size, 7));
        const auto text = ToolSign(file, key, c.legacy);
        const auto signature = ParseSignature(text);
        ASSERT_TRUE(signature);
        EXPECT_EQ(signature->prehashed, !c.legacy);
        EXPECT_EQ(signature->trustedComment, kComment);
        EXPECT_EQ(signature->untrustedComment, "signature from minisign secret key");

        std::string comment;
        platform::Error error;
        // This overload reads the ".minisig" file itself and hands back the trusted comment
        // through &comment.
        EXPECT_TRUE(VerifyFile(file, file.string() + ".minisig", Key(key), &comment, &error))
            << error.message;
        EXPECT_EQ(comment, kComment);

        // Read from the start whatever the descriptor's offset; lines may end in "\r\n".
        const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.Valid());
        // Seeking to the end first shows that VerifyFile hashes from offset zero and not from the
        // descriptor's position.
        ASSERT_GE(::lseek(fd.Get(), 0, SEEK_END), 0);
        const auto crlf = ParseSignature(JoinLines(SplitLines(text), "\r\n"));
        ASSERT_TRUE(crlf);
        EXPECT_EQ(crlf->trustedComment, kComment);
        EXPECT_TRUE(VerifyFile(fd.Get(), *crlf, Key(key), &error)) << error.message;
    }
}

TEST_F(MinisignTest, RefusesAlteredFilesCommentsAndSignatures) {
    const auto key = MakeToolKey("vendor");
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string content = RandomBytes(100000, 3);
        const auto file = dir_.Write(legacy ? "l.zip" : "p.zip", content);
        const auto text = ToolSign(file, key, legacy);
        const auto lines = SplitLines(text);
        ASSERT_EQ(lines.size(), 4U);

        std::string altered = content;
        // Flips one bit of byte 70000 out of 100000.
        altered[70000] = static_cast<char>(altered[70000] ^ 1);
        const auto alteredFile = dir_.Write(legacy ? "l2.zip" : "p2.zip", altered);

        auto otherComment = lines;
        // Only the version changes, from 3.1 to 3.2. The line keeps its "trusted comment: "
        // prefix.
        otherComment[2] = "trusted comment: timestamp:1700000000\tfile:update.zip\tversion:3.2";
        auto globalFlipped = lines;
        auto global = Decode64(lines[3]);
        // The flipped bytes are re-encoded, so each line stays valid base64 of the same length.
        global[10] = static_cast<char>(global[10] ^ 0x40);
        globalFlipped[3] = Encode64(global);
        auto fileSignatureFlipped = lines;
        auto raw = Decode64(lines[1]);
        raw[40] = static_cast<char>(raw[40] ^ 0x01);
        fileSignatureFlipped[1] = Encode64(raw);

        const struct {
            const char* what;
            fs::path file;
            std::string signature;
        } cases[] = {
            {"a file byte", alteredFile, text},
            {"the trusted comment", file, JoinLines(otherComment)},
            {"the global signature", file, JoinLines(globalFlipped)},
            {"the file signature", file, JoinLines(fileSignatureFlipped)},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            platform::Error error;
            // Each of the four changes must be refused with a message, in both signature forms.
            EXPECT_FALSE(Verify(c.file, c.signature, Key(key), &error));
            EXPECT_FALSE(error.message.empty());
        }
    }
}

TEST_F(MinisignTest, RefusesSignaturesOfAnotherKey) {
    const auto vendor = MakeToolKey("vendor");
    const auto intruder = MakeToolKey("intruder");
    const auto file = dir_.Write("update.zip", RandomBytes(5000, 1));
    const auto text = ToolSign(file, intruder, false);

    platform::Error error;
    EXPECT_FALSE(Verify(file, text, Key(vendor), &error));
    // The intruder's signature names a different key id than the vendor's key, which gives this
    // distinct message.
    EXPECT_NE(error.message.find("another key"), std::string::npos) << error.message;

    // The vendor's key id does not make the intruder's signature the vendor's.
    PublicKey sameId = Key(vendor);
    // Copying the intruder's id into the vendor key passes the id comparison, leaving only the
    // signature check to refuse.
    sameId.keyId = Key(intruder).keyId;
    error = {};
    EXPECT_FALSE(Verify(file, text, sameId, &error));
    EXPECT_FALSE(error.message.empty());
}

TEST_F(MinisignTest, RefusesMalformedSignatureFiles) {
    const auto key = MakeToolKey("vendor");
    const auto file = dir_.Write("update.zip", RandomBytes(5000, 1));
    const auto lines = SplitLines(ToolSign(file, key, false));
    ASSERT_EQ(lines.size(), 4U);
    // Copies the four lines, replaces one of them and joins them with "\n".
    const auto with = [&](std::size_t index, const std::string& line) {
        auto changed = lines;
        changed[index] = line;
        return JoinLines(changed);
    };
    const auto algorithm = [&](const std::string& name) {
        // Replaces the first two decoded bytes of the signature line with the name and re-encodes
        // it, so only that tag differs. "Eb" and "ed" show the comparison is exact and
        // case-sensitive.
        return with(1, Encode64(name + Decode64(lines[1]).substr(2)));
    };
    // The last character before the padding carries bits beyond the last byte: set one.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string strayBits = lines[1];
    ASSERT_EQ(strayBits.back(), '=');
    char& last = strayBits[strayBits.size() - 2];
    // Or-ing 1 into the character's alphabet index changes, for example, 'A' (index 0) to 'B'
    // (index 1). That sets the lowest of the bits past the last byte.
    last = alphabet[alphabet.find(last) | 1];

    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"garbage", "not a signature at all\n"},
        {"three lines", JoinLines({lines[0], lines[1], lines[2]})},
        {"a fifth line", JoinLines(lines) + "more\n"},
        {"no untrusted comment", with(0, "comment: x")},
        {"no trusted comment", with(2, "trusted: " + std::string(kComment))},
        {"a bad character", with(1, "*" + lines[1].substr(1))},
        {"a short signature line", with(1, lines[1].substr(4))},
        {"unpadded", with(1, lines[1].substr(0, lines[1].size() - 1))},
        {"stray bits", with(1, strayBits)},
        {"a short global signature", with(3, lines[3].substr(4))},
        {"algorithm Eb", algorithm("Eb")},
        {"algorithm ed", algorithm("ed")},
        {"too long", with(0, "untrusted comment: " + std::string(70000, 'x'))},
    };
    // Each text must be refused by the parser with a message. The path overload must also refuse
    // it when given null pointers for both comment and error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Error error;
        EXPECT_FALSE(ParseSignature(c.text, &error));
        EXPECT_FALSE(error.message.empty());
        const auto sig = dir_.Write("case.minisig", c.text);
        EXPECT_FALSE(VerifyFile(file, sig, Key(key), nullptr, nullptr));
    }
}

TEST_F(MinisignTest, ParsesPublicKeysStrictly) {
    const auto key = MakeToolKey("vendor");
    // The public key file is two lines: the untrusted comment and the base64 key line.
    const auto lines = SplitLines(key.publicText);
    ASSERT_EQ(lines.size(), 2U);
    const PublicKey expected = Key(key);
    const auto raw = Decode64(lines[1]);
    // In the decoded key line, bytes 0–1 are the algorithm and bytes 2–9 are the key id.
    EXPECT_EQ(std::string(expected.keyId.begin(), expected.keyId.end()), raw.substr(2, 8));

    const struct {
        const char* what;
        std::string text;
        bool accepted;
    } cases[] = {
        {"the file", key.publicText, true},
        {"the line", lines[1], true},
        {"with blanks and CRLF", "\r\n  " + lines[0] + "\r\n" + lines[1] + " \r\n\r\n", true},
        {"empty", "", false},
        {"the comment alone", lines[0], false},
        {"another first line", "comment: x\n" + lines[1], false},
        {"a third line", key.publicText + "more\n", false},
        {"a character less", lines[1].substr(1), false},
        {"a bad character", "#" + lines[1].substr(1), false},
        {"algorithm ED", Encode64("ED" + raw.substr(2)), false},
        {"a signature line", Encode64("Ed" + raw.substr(2) + raw.substr(2)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Error error;
        const auto parsed = ParsePublicKey(c.text, &error);
        ASSERT_EQ(parsed.has_value(), c.accepted) << error.message;
        if (parsed) {
            EXPECT_EQ(parsed->keyId, expected.keyId);
            EXPECT_EQ(parsed->key, expected.key);
        } else {
            EXPECT_FALSE(error.message.empty());
        }
    }
    // Written back exactly as the tool writes it (the key id in its comment included).
    EXPECT_EQ(PublicKeyFile(expected), key.publicText);

    // The tool prints the key id without leading zeros, which one random key in sixteen has.
    for (const auto& [last, text] : {std::pair<std::uint8_t, const char*>{0x0A, "AD220BFC099AD65"},
                                     {0x00, "D220BFC099AD65"}}) {
        // The id's bytes are printed last byte first. With 0x0A last the digits are
        // 0AD220BFC099AD65, and the tool drops the leading 0. With 0x00 two zeros go, leaving
        // D220BFC099AD65.
        PublicKey padded = expected;
        padded.keyId = {0x65, 0xAD, 0x99, 0xC0, 0xBF, 0x20, 0xD2, last};
        const std::string file = PublicKeyFile(padded);
        EXPECT_EQ(file.substr(0, file.find('\n')),
                  std::string("untrusted comment: minisign public key ") + text);
    }
}

TEST_F(MinisignTest, ToolVerifiesOurSignatures) {
    const auto key = GenerateKey();
    ASSERT_TRUE(key);
    const auto pub = dir_.Write("ours.pub", PublicKeyFile(PublicHalf(*key)));
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const auto file = dir_.Write("update.zip", RandomBytes(200000, legacy ? 5 : 6));
        platform::Error error;
        // Each form signs different random bytes (seed 5 for legacy, 6 for prehashed) into the
        // same file names.
        const auto text = SignFile(file, *key, kComment, legacy, &error);
        ASSERT_TRUE(text) << error.message;
        const auto sig = dir_.Write("update.zip.minisig", *text);
        auto checked = Tool({"-V", "-p", pub.string(), "-m", file.string(), "-x", sig.string()});
        EXPECT_EQ(checked.exitCode, 0) << checked.output;
        EXPECT_NE(checked.output.find(kComment), std::string::npos) << checked.output;
        if (!legacy) {
            // -H makes the tool demand a prehashed signature, so it runs only for the non-legacy
            // form. -P passes the key line in place of the file.
            checked = Tool({"-V", "-H", "-P", PublicKeyLine(PublicHalf(*key)), "-m", file.string(),
                            "-x", sig.string()});
            EXPECT_EQ(checked.exitCode, 0) << checked.output;
        }
        // And the tool refuses it for other bytes, as we do.
        const auto other = dir_.Write("other.zip", RandomBytes(200000, 9));
        checked = Tool({"-V", "-p", pub.string(), "-m", other.string(), "-x", sig.string()});
        EXPECT_NE(checked.exitCode, 0) << checked.output;
        // Our VerifyFile refuses the same mismatch, with null outputs.
        EXPECT_FALSE(VerifyFile(other, sig, PublicHalf(*key), nullptr, nullptr));
    }
    // A trusted comment that spans two lines, and a file that does not exist, both make SignFile
    // return nothing.
    EXPECT_FALSE(SignFile(dir_.Path() / "update.zip", *key, "two\nlines"));
    EXPECT_FALSE(SignFile(dir_.Path() / "missing.zip", *key, kComment));
}

TEST(MinisignSecretKey, TextRoundTripsAndRefusesOthers) {
    const auto key = GenerateKey();
    const auto another = GenerateKey();
    ASSERT_TRUE(key && another);
    // Two generated keys get different ids.
    EXPECT_NE(key->keyId, another->keyId);
    const auto text = SecretKeyText(*key);
    const auto back = ParseSecretKeyText(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->keyId, key->keyId);
    EXPECT_EQ(back->seed, key->seed);
    // Seed and id survive the text round trip, and the restored seed yields the same public key.
    EXPECT_EQ(PublicHalf(*back).key, PublicHalf(*key).key);
    EXPECT_NE(PublicHalf(*key).key, PublicHalf(*another).key);

    const auto lines = SplitLines(text);
    ASSERT_EQ(lines.size(), 3U);
    // The refused texts are: empty, without the first line, without the third, with the third line
    // cut by two characters, with its first two characters replaced by "zz", and a public key line
    // of an empty key.
    for (const std::string& bad :
         {std::string(), lines[1] + "\n" + lines[2], JoinLines({lines[0], lines[1]}),
          JoinLines({lines[0], lines[1], lines[2].substr(2)}),
          JoinLines({lines[0], lines[1], "zz" + lines[2].substr(2)}), PublicKeyLine({})}) {
        SCOPED_TRACE(bad);
        platform::Error error;
        EXPECT_FALSE(ParseSecretKeyText(bad, &error));
        EXPECT_FALSE(error.message.empty());
    }
}

// "version:" must start the comment or follow a tab or space, and must be followed by exactly the
// version, then the end or a separator. Matching is case-sensitive, and an empty version never
// matches.
TEST(MinisignComment, NamesVersionAsAWholeWord) {
    const struct {
        const char* comment;
        const char* version;
        bool names;
    } cases[] = {
        {"timestamp:1\tfile:a.zip\tversion:3.1", "3.1", true},
        {"version:3.1", "3.1", true},
        {"file:a.zip version:3.1 other", "3.1", true},
        {"version:3.10", "3.1", false},
        {"version:3.1", "3.10", false},
        {"xversion:3.1", "3.1", false},
        {"version: 3.1", "3.1", false},
        {"Version:3.1", "3.1", false},
        {"version:3.1x", "3.1", false},
        {"file:version:3.1", "3.1", false},
        {"", "3.1", false},
        {"version:", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommentNamesVersion(c.comment, c.version), c.names)
            << "'" << c.comment << "' / '" << c.version << "'";
    }
}

}  // namespace
}  // namespace tolva::minisign
