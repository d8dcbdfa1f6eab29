/*
 * Checks the MD5 helpers: the one-shot hex digest of a text, the streaming digest object fed by
 * Update and read after Finalize, lowercase hex encoding, and hashing a file from disk. Streaming
 * results are compared with the one-shot result on the same bytes. File results are compared with
 * the one-shot result on the bytes written. Each path therefore rests on the known vectors checked
 * first, and file hashing reports every unreadable source as an empty string.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "identity/md5.h"
#include "temp_dir.h"

namespace tolva {
namespace {

using testing_support::TempDir;

// The test suite of RFC 1321, appendix A.5.
const struct {
    const char* text;
    const char* hex;
} kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Makes deterministic pseudo-random bytes. Each step advances a 32-bit linear congruential state,
// which wraps modulo 2^32 because it is unsigned, and keeps its top 8 bits. A size of 0 gives an
// empty string.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245U + 12345U;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

TEST(Md5, RfcTestSuite) {
    for (const auto& c : kRfcSuite) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Md5Hex(c.text), c.hex);
        // The constructor that takes a text yields a finished digest, so Digest() is read here
        // without any Finalize call.
        const Md5Digest digest(c.text);
        EXPECT_EQ(HexEncode(digest.Digest().data(), digest.Digest().size()), c.hex);
    }
}

TEST(Md5, IncrementalUpdatesEqualOneShot) {
    const std::string data = Pattern(1000);
    const std::string expected = Md5Hex(data);
    // Chunk sizes that cross the 56- and 64-byte boundaries from every side.
    const std::vector<std::vector<std::size_t>> splits = {
        {1}, {3, 61}, {55, 1, 8}, {56}, {63, 2}, {64}, {65, 127}, {128, 0, 7}, {999},
    };
    for (const auto& split : splits) {
        Md5Digest digest;
        std::size_t offset = 0;
        // The split's sizes are reused in a cycle until all 1000 bytes are fed. With {3, 61} the
        // chunks run 3, 61, 3, 61, ..., so every pair ends on a 64-byte boundary.
        for (std::size_t i = 0; offset < data.size(); ++i) {
            // The last chunk is clipped to what remains: with {999} the second call feeds only 1
            // byte. The 0 in {128, 0, 7} feeds an empty update.
            const std::size_t size = std::min(split[i % split.size()], data.size() - offset);
            digest.Update(data.data() + offset, size);
            offset += size;
        }
        digest.Finalize();
        EXPECT_EQ(digest.Hex(), expected) << "first chunk " << split.front();
    }
}

TEST(Md5, FinalisedOnceAndEmptyBefore) {
    Md5Digest digest;
    digest.Update("abc", 3);
    // Before Finalize the hex form is empty rather than a partial digest.
    EXPECT_EQ(digest.Hex(), "");
    EXPECT_FALSE(digest.IsFinalized());
    digest.Finalize();
    // A second Finalize and the Update after it change nothing, so the result is still the digest
    // of "abc" alone.
    digest.Finalize();
    digest.Update("more", 4);
    EXPECT_EQ(digest.Hex(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, HexEncode) {
    // Each byte becomes two lowercase digits, and the leading zero of 0x00 is kept.
    EXPECT_EQ(HexEncode(std::string_view("\x00\xAB\xFF", 3)), "00abff");
    EXPECT_EQ(HexEncode(std::string_view()), "");
}

TEST(Md5File, DigestEqualsDigestOfSameBytes) {
    const TempDir dir;
    // Empty, and a few MiB that do not end on a block boundary.
    for (const std::size_t size : {std::size_t{0}, std::size_t{3} * 1024 * 1024 + 17}) {
        SCOPED_TRACE(size);
        const std::string bytes = Pattern(size);
        const auto file = dir.Write("data-" + std::to_string(size), bytes);
        EXPECT_EQ(Md5HexOfFile(file), Md5Hex(bytes));
    }
}

TEST(Md5File, UnreadableGivesEmpty) {
    const TempDir dir;
    const struct {
        const char* what;
        std::filesystem::path path;
    } cases[] = {
        {"missing", dir.Path() / "missing.dwg"},
        {"folder", dir.Path()},
        // Reports size 0 but has content: the length read differs from the size taken.
        {"size disagrees with content", "/proc/self/status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The missing path, the directory and the proc file each give an empty string instead of a
        // digest.
        EXPECT_EQ(Md5HexOfFile(c.path), "");
    }
}

TEST(Md5File, NoReadPermissionGivesEmpty) {
    // Root ignores permission bits, so a mode-0 file would still be read and the empty result
    // could not be shown.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    const TempDir dir;
    const auto file = dir.Write("locked.dwg", "content");
    // Mode 0 removes every read permission. ASSERT stops the test if chmod fails, so a
    // still-readable file never reaches the check.
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    EXPECT_EQ(Md5HexOfFile(file), "");
}

}  // namespace
}  // namespace tolva
