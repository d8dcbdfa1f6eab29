// The three state files against hand-made bytes, cut-short files and the file operations.
#include "workspace/state_files.h"
#include <cerrno>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "bytes.h"
#include "temp_dir.h"
#include "tolva/platform/fd.h"
#include "workspace/archive.h"

namespace tolva::workspace {
namespace {

using testing_support::Bytes;
using testing_support::ReadFile;
using testing_support::TempDir;

// The wide archive form of a one-character ASCII text.
std::string Wide1(char c) {
    return Bytes({0xFF, 0xFE, 0xFF, 0x01, c, 0x00});
}
// The archive form of an empty text; every text field with no content below is written this way.
const std::string kEmpty = Bytes({0xFF, 0xFE, 0xFF, 0x00});
// Four zero bytes, which begin each of the three records.
const std::string kZero32 = Bytes({0, 0, 0, 0});

// User id -1 and time 0, each XOR 5307214 (0x0050FB4E).
const std::string kSignedOut = kZero32 + Bytes({0xB1, 0x04, 0xAF, 0xFF}) + kEmpty + kEmpty +
                               Bytes({0x4E, 0xFB, 0x50, 0, 0, 0, 0, 0}) + kEmpty;

// Each case checks both directions: the record encodes to exactly these bytes, and decoding these
// bytes sets every field of a record pre-filled with other values.
TEST(StateLogin, HandMadeRecords) {
    struct Case {
        const char* label;
        std::string bytes;
        LoginRecord expected;
    };
    // "Ab" scrambles to the units 0x51A 0x216 0x4F4 0x200.
    const std::string scrambledAb =
        Bytes({0xFF, 0xFE, 0xFF, 0x04, 0x1A, 0x05, 0x16, 0x02, 0xF4, 0x04, 0x00, 0x02});
    const Case cases[] = {
        {"signed out", kSignedOut, {-1, "", "", 0, ""}},
        {"user 0, token Ab, device A, server A",
         kZero32 + Bytes({0x4E, 0xFB, 0x50, 0x00}) + scrambledAb +
             Bytes({0xFF, 0xFE, 0xFF, 0x02, 0x1A, 0x05, 0x16, 0x02}) +
             Bytes({0x4F, 0xFB, 0x50, 0, 0, 0, 0, 0}) +
             Bytes({0xFF, 0xFE, 0xFF, 0x02, 0x1A, 0x05, 0x16, 0x02}),
         {0, "Ab", "A", 1, "A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(EncodeLoginRecord(c.expected), c.bytes);
        // Non-default starting values, so a decode that skipped any field would leave "old", 7 or
        // 99 behind and fail.
        LoginRecord read{7, "old", "old", 99, "old"};
        ASSERT_TRUE(DecodeLoginRecord(c.bytes, read));
        EXPECT_EQ(read.userId, c.expected.userId);
        EXPECT_EQ(read.userToken, c.expected.userToken);
        EXPECT_EQ(read.deviceId, c.expected.deviceId);
        EXPECT_EQ(read.time, c.expected.time);
        EXPECT_EQ(read.serverCode, c.expected.serverCode);
    }
}

// Each text unit is stored as two units, so the stored size is twice the text length, and an empty
// text stores nothing. Input includes 300 units of 0xFFFF to reach the largest unit value. An odd
// stored length drops its last unit on reading: "Ab" plus one stray unit still reads back as "Ab".
TEST(StateLogin, ScramblingRoundTripsAndOddLengthLosesLastUnit) {
    const std::u16string texts[] = {u"", u"token-123", u"\u4E2D\u6587\u7528\u6237",
                                    std::u16string(300, u'\xFFFF')};
    for (const auto& text : texts) {
        const auto stored = ScrambleText(text);
        EXPECT_EQ(stored.size(), 2 * text.size());
        EXPECT_EQ(UnscrambleText(stored), text);
    }
    auto stored = ScrambleText(u"Ab");
    stored.push_back(u'\x0210');
    EXPECT_EQ(UnscrambleText(stored), u"Ab");
}

// A login record with non-ASCII UTF-8 in its token and device id goes through the file on disk and
// must come back field for field.
TEST(StateLogin, CjkRoundTripThroughFile) {
    TempDir dir;
    const LoginRecord record{123456, "\xE4\xB8\xAD\xE6\x96\x87-token", "device-\xE6\x9C\xBA",
                             1700000000, "CN"};
    platform::Error error;
    ASSERT_TRUE(WriteLoginRecord(dir.Path(), record, &error)) << error.message;
    LoginRecord read;
    ASSERT_TRUE(ReadLoginRecord(dir.Path(), read, &error)) << error.message;
    EXPECT_EQ(read.userId, record.userId);
    EXPECT_EQ(read.userToken, record.userToken);
    EXPECT_EQ(read.deviceId, record.deviceId);
    EXPECT_EQ(read.time, record.time);
    EXPECT_EQ(read.serverCode, record.serverCode);

    struct stat info {};
    ASSERT_EQ(::stat((dir.Path() / "cloudlogin.cfg").c_str(), &info), 0);
    // The login file, "cloudlogin.cfg", is left readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

// One server record whose fields are told apart by single letters, in file order.
ServerRecords OneServer() {
    ServerRecord r;
    // The info initializer order is s, c, d, n, true; the file stores these fields in a different
    // order, as the expected bytes below show.
    r.info = {"s", "c", "d", "n", true};
    r.endpoints.api_server = "1";
    r.endpoints.cloud_server = "2";
    r.endpoints.trade_url = "3";
    r.endpoints.user_login = "4";
    r.endpoints.user_server = "5";
    r.endpoints.user_profile = "6";
    r.endpoints.yuntu_server = "7";
    r.endpoints.global_server = "8";
    r.endpoints.jz_url = "9";
    return {{"K", r}};
}

// The expected bytes are built by hand. The saved time 0x76543210 appears as its four bytes, low
// byte first, then four zero bytes. Next comes a learned count of 2: "B" with no addresses, then
// "a" with "x" and "y". Then a server count of 1 with key "K", followed by the info fields in file
// order c, a one-byte true, d, n, s.
TEST(StateServerList, HandMadeFileAndKeyOrder) {
    std::string expected = kZero32 + Bytes({0x10, 0x32, 0x54, 0x76, 0, 0, 0, 0}) +
                           Bytes({2, 0, 0, 0}) + Wide1('B') + Bytes({0, 0, 0, 0}) + Wide1('a') +
                           Bytes({2, 0, 0, 0}) + Wide1('x') + Wide1('y') + Bytes({1, 0, 0, 0}) +
                           Wide1('K') + Wide1('c') + Bytes({1}) + Wide1('d') + Wide1('n') +
                           Wide1('s');
    // The nine endpoints follow in field order, api_server first and jz_url last.
    for (const char c : std::string("123456789")) {
        expected += Wide1(c);
    }
    // Inserted out of order; "B" sorts before "a" by code unit.
    LearnedAddresses learned;
    learned["a"] = {"x", "y"};
    learned["B"] = {};
    EXPECT_EQ(EncodeServerList(learned, OneServer(), 0x76543210), expected);

    // Decoding merges into what the maps already hold. "a" is replaced, "B" is added and "keep" is
    // untouched. "other" stays beside the new "K", so there are two servers.
    LearnedAddresses readLearned{{"a", {"old"}}, {"keep", {"k"}}};
    ServerRecords readServers{{"other", {}}};
    ASSERT_EQ(DecodeServerList(expected, readLearned, readServers, 0x76543210),
              ServerListOutcome::Loaded);
    EXPECT_EQ(readLearned, (LearnedAddresses{{"B", {}}, {"a", {"x", "y"}}, {"keep", {"k"}}}));
    ASSERT_EQ(readServers.size(), 2U);
    const ServerRecord& k = readServers.at("K");
    EXPECT_EQ(k.info.code, "c");
    EXPECT_TRUE(k.info.serverDefault);
    EXPECT_EQ(k.info.cloudSever, "s");
    EXPECT_EQ(k.endpoints.user_login, "4");
    EXPECT_EQ(k.endpoints.jz_url, "9");
}

// A list saved 8 days (8 × 86400 s) or more before now is Stale: exactly 8 days is stale, and one
// second less still loads. Saved times in the future load. The smallest int64 saved time also
// reads as Stale.
TEST(StateServerList, FreshnessBoundaries) {
    constexpr std::int64_t kNow = 1'700'000'000;
    constexpr std::int64_t kDay = 86400;
    struct Case {
        const char* label;
        std::int64_t savedAt;
        ServerListOutcome expected;
    };
    const Case cases[] = {
        {"just now", kNow, ServerListOutcome::Loaded},
        {"7 days 23 hours", kNow - 7 * kDay - std::int64_t{23} * 3600, ServerListOutcome::Loaded},
        {"one second short of 8 days", kNow - 8 * kDay + 1, ServerListOutcome::Loaded},
        {"8 days", kNow - 8 * kDay, ServerListOutcome::Stale},
        {"a year", kNow - 365 * kDay, ServerListOutcome::Stale},
        {"far past", std::numeric_limits<std::int64_t>::min(), ServerListOutcome::Stale},
        {"a month ahead", kNow + 30 * kDay, ServerListOutcome::Loaded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string bytes = EncodeServerList({{"CN", {"p"}}}, OneServer(), c.savedAt);
        // "keep" is preset to show that a Stale outcome adds nothing yet leaves existing learned
        // entries alone. A Loaded outcome adds "CN" beside it.
        LearnedAddresses learned{{"keep", {"k"}}};
        ServerRecords servers;
        EXPECT_EQ(DecodeServerList(bytes, learned, servers, kNow), c.expected);
        const bool loaded = c.expected == ServerListOutcome::Loaded;
        EXPECT_EQ(learned.count("CN"), loaded ? 1U : 0U);
        EXPECT_EQ(servers.size(), loaded ? 1U : 0U);
        EXPECT_EQ(learned.count("keep"), 1U);
    }
}

// The list is saved at time 0. Read at 9 days it is Stale, but the file read still returns true
// and yields no servers. Read at 1 day it loads the one server.
TEST(StateServerList, FileOperationReportsStaleAsTrue) {
    TempDir dir;
    platform::Error error;
    ASSERT_TRUE(WriteServerList(dir.Path(), {}, OneServer(), 0, &error)) << error.message;
    ServerRecords servers;
    LearnedAddresses learned;
    EXPECT_TRUE(ReadServerList(dir.Path(), learned, servers, std::int64_t{9} * 86400, &error));
    EXPECT_TRUE(servers.empty());
    EXPECT_TRUE(ReadServerList(dir.Path(), learned, servers, 86400, &error));
    EXPECT_EQ(servers.size(), 1U);
}

CloudFileInfo SampleCopy() {
    CloudFileInfo r;
    r.id = 7;
    r.refid = 8;
    r.parentId = 9;
    r.size = 10;
    r.name = "a";
    r.fileMD5 = "m";
    r.syncState = 3;
    r.mcounter = 4;
    return r;
}

// id 7, refid 8, parentId 9, size 10, name "a", four empty texts, "", md5 "m", syncState 3.
const std::string kLocalThrough13 =
    kZero32 + Bytes({7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0}) + Bytes({10, 0, 0, 0, 0, 0, 0, 0}) +
    Wide1('a') + kEmpty + kEmpty + kEmpty + kEmpty + kEmpty + Wide1('m') + Bytes({3, 0, 0, 0});

// Fields 14 (inCloud) and 15 (mcounter) may be absent. With neither present, inCloud reads as 1
// and mcounter as -1. With only field 14 present, holding 0, inCloud is 0 and mcounter is still
// -1.
TEST(StateLocal, OptionalTrailingFields) {
    struct Case {
        const char* label;
        std::string bytes;
        std::int32_t inCloud;
        std::int32_t mcounter;
    };
    const Case cases[] = {
        {"before fields 14 and 15", kLocalThrough13, 1, -1},
        {"before field 15", kLocalThrough13 + Bytes({0, 0, 0, 0}), 0, -1},
        {"all fields", kLocalThrough13 + Bytes({1, 0, 0, 0, 4, 0, 0, 0}), 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CloudFileInfo read;
        // The -9 sentinel shows that every successful decode sets inCloud, even when field 14 is
        // absent.
        std::int32_t inCloud = -9;
        ASSERT_TRUE(DecodeLocalState(c.bytes, read, inCloud));
        EXPECT_EQ(inCloud, c.inCloud);
        EXPECT_EQ(read.mcounter, c.mcounter);
        EXPECT_EQ(read.id, 7);
        EXPECT_EQ(read.refid, 8);
        EXPECT_EQ(read.parentId, 9);
        EXPECT_EQ(read.size, 10);
        EXPECT_EQ(read.name, "a");
        EXPECT_EQ(read.fileMD5, "m");
        EXPECT_EQ(read.syncState, 3);
        // Not stored: they keep their defaults.
        EXPECT_EQ(read.attribute, -1);
        EXPECT_TRUE(read.version.empty());
        EXPECT_FALSE(read.isFolder);
    }
    // Encoding always writes both optional fields: SampleCopy with inCloud 1 gives exactly the
    // "all fields" bytes.
    EXPECT_EQ(EncodeLocalState(SampleCopy(), 1), cases[2].bytes);
}

// Every proper prefix of a file is unusable and leaves the target as it was, except where the
// format itself ends a record early.
TEST(StateFiles, EveryCutShortFileIsUnusable) {
    const LoginRecord login{42, "\xE4\xB8\xAD-tok", "dev", 5, "CN"};
    const std::string loginBytes = EncodeLoginRecord(login);
    // Every prefix shorter than the full login record fails, and the token and time keep their
    // starting values.
    for (std::size_t n = 0; n < loginBytes.size(); ++n) {
        LoginRecord read{-1, "keep", "", 77, ""};
        EXPECT_FALSE(DecodeLoginRecord(std::string_view(loginBytes).substr(0, n), read)) << n;
        EXPECT_EQ(read.userToken, "keep");
        EXPECT_EQ(read.time, 77);
    }

    // Saved at 100 and read at 100, so the full list would load. Every shorter prefix is Unusable,
    // and "CN" keeps its one address.
    const std::string listBytes = EncodeServerList({{"CN", {"p", "q"}}}, OneServer(), 100);
    for (std::size_t n = 0; n < listBytes.size(); ++n) {
        LearnedAddresses learned{{"CN", {"keep"}}};
        ServerRecords servers;
        EXPECT_EQ(DecodeServerList(std::string_view(listBytes).substr(0, n), learned, servers, 100),
                  ServerListOutcome::Unusable)
            << n;
        EXPECT_EQ(learned.at("CN"), std::vector<std::string>{"keep"});
        EXPECT_TRUE(servers.empty());
    }

    const std::string localBytes = EncodeLocalState(SampleCopy(), 0);
    for (std::size_t n = 0; n < localBytes.size(); ++n) {
        CloudFileInfo read;
        read.name = "keep";
        std::int32_t inCloud = -9;
        const bool ok = DecodeLocalState(std::string_view(localBytes).substr(0, n), read, inCloud);
        // A prefix that ends right after syncState, or 4 bytes later right after inCloud, is a
        // complete record. Every other length must fail without touching name or inCloud.
        const bool fieldBoundary = n == kLocalThrough13.size() || n == kLocalThrough13.size() + 4;
        EXPECT_EQ(ok, fieldBoundary) << n;
        if (!ok) {
            EXPECT_EQ(read.name, "keep");
            EXPECT_EQ(inCloud, -9);
        }
    }
}

TEST(StateFiles, FileOperationRefusals) {
    TempDir dir;
    const auto missing = dir.Path() / "missing";
    // Three bytes are too short for either record, so both reads refuse.
    dir.Write("short/cloudlogin.cfg", "abc");
    dir.Write("short/serverlist.cfg", "abc");
    platform::Error error;
    LoginRecord login;
    LearnedAddresses learned;
    ServerRecords servers;
    CloudFileInfo copy;
    std::int32_t inCloud = 0;

    struct Case {
        const char* label;
        bool ok;
    };
    const Case cases[] = {
        {"write login, no root", WriteLoginRecord(missing, login, &error)},
        {"read login, no root", ReadLoginRecord(missing, login, &error)},
        {"read login, no file", ReadLoginRecord(dir.Path(), login, &error)},
        {"read login, 3 bytes", ReadLoginRecord(dir.Path() / "short", login, &error)},
        {"write list, no root", WriteServerList(missing, learned, servers, 0, &error)},
        {"read list, 3 bytes", ReadServerList(dir.Path() / "short", learned, servers, 0, &error)},
        {"write local, empty path", WriteLocalState({}, &copy, 1, &error)},
        {"write local, no folder", WriteLocalState(missing, &copy, 1, &error)},
        {"write local, no record", WriteLocalState(dir.Path(), nullptr, 1, &error)},
        {"read local, no record", ReadLocalState(dir.Path(), nullptr, &inCloud, &error)},
        {"read local, no file", ReadLocalState(dir.Path(), &copy, &inCloud, &error)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.ok) << c.label;
    }
    // None of the failed writes created the missing root or a "file.cfg" in the temp folder.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "file.cfg"));

    // A state file far larger than any record is not read into memory.
    CloudFileInfo record;
    record.id = 5;
    // 2 << 20 is 2 MiB of zero bytes after a valid record. The read refuses with EFBIG even though
    // the record at the front would decode.
    dir.Write("huge/file.cfg",
              EncodeLocalState(record, 1) + std::string(std::size_t{2} << 20, '\0'));
    EXPECT_FALSE(ReadLocalState(dir.Path() / "huge", &copy, &inCloud, &error));
    EXPECT_EQ(error.code, EFBIG);
}

// The scans read "file.cfg" through a folder descriptor, taking a complete record from a read that
// stops short; what they read must be what the path reader reads, whatever the file holds.
TEST(StateFiles, ScanReaderReadsWhatThePathReaderReads) {
    TempDir dir;
    CloudFileInfo longText = SampleCopy();
    longText.descp = std::string(20000, 'd');
    // 4096 bytes in all, a record and what follows it: a first read fills its buffer exactly.
    CloudFileInfo firstReadSize = SampleCopy();
    firstReadSize.descp = std::string(2000, 'e');
    // The record with a 2000-byte description stays under 4096 bytes. Padding it with 'x' up to
    // exactly 4096 makes a full record followed by trailing bytes.
    std::string firstRead = EncodeLocalState(firstReadSize, 1);
    ASSERT_LT(firstRead.size(), 4096U);
    firstRead.resize(4096, 'x');
    struct Case {
        const char* label;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"all fields", EncodeLocalState(SampleCopy(), 1)},
        {"all fields, not in the cloud", EncodeLocalState(SampleCopy(), 0)},
        {"before field 15, not in the cloud", kLocalThrough13 + Bytes({0, 0, 0, 0})},
        {"before fields 14 and 15", kLocalThrough13},
        {"longer than a first read", EncodeLocalState(longText, 1)},
        {"filling a first read", firstRead},
        {"bytes after the record", EncodeLocalState(SampleCopy(), 1) + "trailing"},
        {"cut short", EncodeLocalState(SampleCopy(), 1).substr(0, 30)},
        {"empty", ""},
        {"far larger than any record",
         EncodeLocalState(SampleCopy(), 1) + std::string(std::size_t{2} << 20, '\0')},
    };
    // One descriptor on the temp root serves as the parent for every case, and the folder names
    // f0, f1 and so on are given relative to it.
    const platform::UniqueFd parent(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(parent.Valid());
    // One scratch buffer is reused across every call, so any result that depended on a previous
    // case's leftover bytes would show up as a mismatch.
    std::string scratch;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        const std::string folder = "f" + std::to_string(i);
        dir.Write(folder + "/file.cfg", c.bytes);
        CloudFileInfo expected;
        std::int32_t expectedInCloud = -9;
        // The path reader is the reference here: the scan reader must match both its success and
        // the fields it read.
        const bool expectedOk =
            ReadLocalState(dir.Path() / folder, &expected, &expectedInCloud, nullptr);
        CloudFileInfo read;
        std::int32_t inCloud = -9;
        ASSERT_EQ(ReadLocalStateAt(parent.Get(), folder, scratch, read, inCloud), expectedOk);
        if (expectedOk) {
            EXPECT_EQ(inCloud, expectedInCloud);
            EXPECT_EQ(read.id, expected.id);
            EXPECT_EQ(read.descp, expected.descp);
            EXPECT_EQ(read.mcounter, expected.mcounter);
            EXPECT_EQ(read.fileMD5, expected.fileMD5);
        }
    }

    // Nothing readable at the name: no file, a folder, a FIFO with no writer (never waited on).
    std::filesystem::create_directories(dir.Path() / "none");
    std::filesystem::create_directories(dir.Path() / "folder/file.cfg");
    std::filesystem::create_directories(dir.Path() / "fifo");
    ASSERT_EQ(::mkfifo((dir.Path() / "fifo/file.cfg").c_str(), 0600), 0);
    // "missing" names no folder at all, and "" names the parent itself. Both must fail like the
    // other three.
    for (const char* folder : {"none", "folder", "fifo", "missing", ""}) {
        CloudFileInfo read;
        std::int32_t inCloud = 1;
        EXPECT_FALSE(ReadLocalStateAt(parent.Get(), folder, scratch, read, inCloud)) << folder;
    }
}

// The second write carries a far shorter name and inCloud 0. The file must then equal that fresh
// encoding exactly, with no tail left over from the 500-character name.
TEST(StateFiles, RewriteReplacesWholeFileAndLeavesNoTemporary) {
    TempDir dir;
    CloudFileInfo copy = SampleCopy();
    copy.name = std::string(500, 'x') + "\xE5\x9B\xBE\xE7\xBA\xB8.dwg";
    platform::Error error;
    ASSERT_TRUE(WriteLocalState(dir.Path(), &copy, 1, &error)) << error.message;
    copy.name = "\xE5\x9B\xBE.dwg";
    ASSERT_TRUE(WriteLocalState(dir.Path(), &copy, 0, &error)) << error.message;
    EXPECT_EQ(ReadFile(dir.Path() / "file.cfg"), EncodeLocalState(copy, 0));
    struct stat info {};
    ASSERT_EQ(::stat((dir.Path() / "file.cfg").c_str(), &info), 0);
    // The copy's state file is written with mode 0644, unlike the login file's 0600.
    EXPECT_EQ(info.st_mode & 0777, 0644U);

    CloudFileInfo read;
    std::int32_t inCloud = 1;
    ASSERT_TRUE(ReadLocalState(dir.Path(), &read, &inCloud, &error)) << error.message;
    EXPECT_EQ(read.name, copy.name);
    EXPECT_EQ(inCloud, 0);

    // Only "file.cfg" may remain in the folder; no temporary from the two rewrites is left beside
    // it.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1U);
}

}  // namespace
}  // namespace tolva::workspace
