// Digests are reused only while the file provably has not changed.
#include "workspace/digest_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "identity/md5.h"
#include "temp_dir.h"
#include "wait.h"

namespace tolva::workspace {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

void Write(const fs::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// Sets the modification time `ago` into the past (the change time stays now).
void Age(const fs::path& file, std::chrono::seconds ago) {
    timespec times[2]{};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= ago.count();
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

timespec ModificationTime(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_mtim;
}

TEST(DigestCache, ReusesADigestOnlyWhileTheFileIsUnchanged) {
    TempDir dir;
    const fs::path file = dir.Path() / "plan.dwg";
    Write(file, "abcdef");
    DigestCache cache;
    EXPECT_EQ(cache.Md5Of(file), Md5Hex("abcdef"));
    EXPECT_EQ(cache.FilesHashed(), 1U);

    // Just written: the next write could share its timestamp, so it is read again, until the
    // file's times are safely in the past.
    EXPECT_EQ(cache.Md5Of(file), Md5Hex("abcdef"));
    EXPECT_EQ(cache.FilesHashed(), 2U);

    // utimensat sets the change time to now, so wait until that too is old enough.
    Age(file, std::chrono::hours(1));
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::uint64_t hashed = cache.FilesHashed();
    while (std::chrono::steady_clock::now() < settled) {
        EXPECT_EQ(cache.Md5Of(file), Md5Hex("abcdef"));
        if (cache.FilesHashed() == hashed) {
            break;  // cached
        }
        hashed = cache.FilesHashed();
    }
    const std::uint64_t cached = cache.FilesHashed();
    EXPECT_EQ(cache.Md5Of(file), Md5Hex("abcdef"));
    EXPECT_EQ(cache.FilesHashed(), cached);

    // Edited in place with the same size and its modification time put back: the change time
    // still tells.
    const timespec mtime = ModificationTime(file);
    Write(file, "abcdeX");
    const timespec times[2] = {mtime, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(cache.Md5Of(file), Md5Hex("abcdeX"));

    // Replaced by another file under the same name.
    const fs::path other = dir.Path() / "other";
    Write(other, "abcdeY");
    fs::rename(other, file);
    EXPECT_EQ(cache.Md5Of(file), Md5Hex("abcdeY"));

    fs::remove(file);
    EXPECT_EQ(cache.Md5Of(file), "");
    EXPECT_EQ(cache.Md5Of(dir.Path()), "");
}

// A path that names nothing counts as a missing copy; one that names something unreadable as a
// file that cannot be read.
TEST(DigestCache, TellsAMissingFileFromOneThatCannotBeRead) {
    TempDir dir;
    const fs::path file = dir.Path() / "plan.dwg";
    Write(file, "abcdef");
    ASSERT_EQ(::mkfifo((dir.Path() / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* what;
        fs::path path;
        std::string md5;
        bool missing;
    };
    const std::vector<Case> cases = {
        {"a file", file, Md5Hex("abcdef"), false},
        {"a folder", dir.Path(), "", false},
        {"a FIFO (never waited on)", dir.Path() / "pipe", "", false},
        {"nothing", dir.Path() / "gone.dwg", "", true},
        {"below a file", file / "x", "", true},
        {"an empty path", fs::path(), "", true},
    };
    DigestCache cache;
    for (const auto& c : cases) {
        bool missing = !c.missing;
        EXPECT_EQ(cache.Md5Of(c.path.string(), &missing), c.md5) << c.what;
        EXPECT_EQ(missing, c.missing) << c.what;
        EXPECT_EQ(cache.Md5Of(c.path), c.md5) << c.what;
    }
}

// The workspace's copies keep their source's modification time, so a file put where a digest was
// cached may come with the very size and modification time that digest was taken with.
TEST(DigestCache, FileReplacedWithTheCachedSizeAndModificationTimeIsReadAgain) {
    // In the past, with a fraction: the file counts as settled once its change time is.
    constexpr timespec kCopiedTime{1600000000, 123456789};
    const timespec times[2] = {kCopiedTime, kCopiedTime};
    struct Case {
        const char* how;
        std::function<void(const fs::path& file, const fs::path& other)> replace;
    };
    const std::vector<Case> cases = {
        {"overwritten in place",
         [](const fs::path& file, const fs::path&) { Write(file, "abcdeX"); }},
        {"renamed over it",
         [](const fs::path& file, const fs::path& other) {
             Write(other, "abcdeX");
             fs::rename(other, file);
         }},
        {"deleted and written anew",
         [](const fs::path& file, const fs::path&) {
             fs::remove(file);
             Write(file, "abcdeX");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TempDir dir;
        const fs::path file = dir.Path() / "plan.dwg";
        Write(file, "abcdef");
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        DigestCache cache;
        ASSERT_TRUE(testing_support::WaitUntil(
            [&] {
                const std::uint64_t before = cache.FilesHashed();
                return cache.Md5Of(file) == Md5Hex("abcdef") && cache.FilesHashed() == before;
            },
            "the digest is cached"));

        c.replace(file, dir.Path() / "other");
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        ASSERT_EQ(fs::file_size(file), 6U);
        EXPECT_EQ(cache.Md5Of(file), Md5Hex("abcdeX"));
    }
}

}  // namespace
}  // namespace tolva::workspace
