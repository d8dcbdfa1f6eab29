/*
 * Checks UserRuntimeDir and NamedMutex. UserRuntimeDir picks $XDG_RUNTIME_DIR when it names a
 * folder and otherwise a private per-user folder under $TMPDIR, which it creates or tightens to
 * mode 0700 and rejects when it is a symlink. NamedMutex::Open maps a name to a lock file in a
 * given folder. TryLockFor, IsLocked and Unlock then give exclusion between handles, within one
 * process and across processes. Moving a handle carries its lock, and destroying or assigning over
 * a handle releases it.
 */
#include "tolva/platform/named_mutex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace tolva::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    // The old value is read before Apply, so the destructor can restore it, or unset the variable
    // if it was absent.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            saved_ = old;
        }
        Apply(value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { Apply(saved_); }

private:
    // An empty optional unsets the variable; an empty string sets it to empty, which is a
    // different case.
    void Apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> saved_;
};

mode_t PermissionsOf(const fs::path& path) {
    struct stat st {};
    // lstat reports the entry itself, so a symlink is not followed to its target.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST(UserRuntimeDirTest, PrefersXdgElseOwnPrivateTempFolder) {
    enum class Setup { None, Directory, Symlink, LooseDirectory };
    struct Case {
        const char* name;
        // Of the remaining XDG values, an empty string and a missing path both fall back to the
        // temp folder, just as an unset variable does.
        std::optional<std::string> xdg;  // "@" stands for a real folder
        Setup fallbackSetup;
        bool expectXdg;
        bool expectEmpty;
    };
    const std::vector<Case> cases = {
        {"xdg folder", "@", Setup::None, true, false},
        {"xdg unset", std::nullopt, Setup::None, false, false},
        {"xdg empty", "", Setup::None, false, false},
        {"xdg missing", "/nonexistent/tolva-xdg", Setup::None, false, false},
        {"fallback already ours", std::nullopt, Setup::Directory, false, false},
        {"fallback too open is tightened", std::nullopt, Setup::LooseDirectory, false, false},
        {"fallback is a symlink", std::nullopt, Setup::Symlink, false, true},
    };
    for (const auto& c : cases) {
        const TempDir folder;
        const fs::path xdgDir = folder.Path() / "xdg";
        const fs::path tmpDir = folder.Path() / "tmp";
        fs::create_directories(xdgDir);
        fs::create_directories(tmpDir);
        // The fallback UserRuntimeDir is expected to use: "tolva-" followed by the user id, inside
        // $TMPDIR.
        const fs::path fallback = tmpDir / ("tolva-" + std::to_string(::getuid()));
        switch (c.fallbackSetup) {
            case Setup::None:
                break;
            case Setup::Directory:
                ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
                break;
            case Setup::LooseDirectory:
                ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
                ASSERT_EQ(::chmod(fallback.c_str(), 0777), 0);
                break;
            case Setup::Symlink:
                // The link points at a real folder, so the empty result comes from refusing the
                // link, not from a missing target.
                fs::create_directory_symlink(xdgDir, fallback);
                break;
        }
        const ScopedEnv xdg("XDG_RUNTIME_DIR",
                            c.xdg == "@" ? std::optional(xdgDir.string()) : c.xdg);
        const ScopedEnv tmp("TMPDIR", tmpDir.string());

        const fs::path dir = UserRuntimeDir();
        if (c.expectXdg) {
            EXPECT_EQ(dir, xdgDir) << c.name;
        } else if (c.expectEmpty) {
            EXPECT_TRUE(dir.empty()) << c.name << ": " << dir;
        } else {
            EXPECT_EQ(dir, fallback) << c.name;
            // symlink_status does not follow links, so only a real folder passes this check.
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir))) << c.name;
            EXPECT_EQ(PermissionsOf(dir), 0700u) << c.name;
        }
    }
}

class NamedMutexTest : public ::testing::Test {
protected:
    // A NamedMutex can only come out of the optional, so a failed Open throws to end the test
    // after the failure has been recorded.
    NamedMutex Open(std::string_view name) {
        Error error;
        std::optional<NamedMutex> mutex = NamedMutex::Open(name, folder_.Path(), &error);
        EXPECT_TRUE(mutex.has_value()) << error.message;
        if (!mutex) {
            throw std::runtime_error(error.message);
        }
        return std::move(*mutex);
    }
    TempDir folder_;
};

TEST_F(NamedMutexTest, NamesBecomeSafeFileNamesInTheFolder) {
    struct Case {
        std::string name;
        std::string file;
    };
    // Each byte other than a letter, digit, '-', '_' or '.' becomes '_'. In "a b:c*é" the space,
    // ':' and '*' each give one '_', and the two bytes of é give two more, which yields
    // "a_b_c___". No slash survives, so a name cannot leave the folder. An empty name becomes "_".
    const std::vector<Case> cases = {
        {"Tolva-Sync_1.0", "Tolva-Sync_1.0.lock"},
        {"Global\\Tolva/Sync", "Global_Tolva_Sync.lock"},
        {"../../etc/passwd", ".._.._etc_passwd.lock"},
        {"a b:c*\xC3\xA9", "a_b_c___.lock"},
        {"", "_.lock"},
    };
    for (const auto& c : cases) {
        const NamedMutex mutex = Open(c.name);
        EXPECT_EQ(mutex.LockFile(), folder_.Path() / c.file) << c.name;
        EXPECT_TRUE(fs::is_regular_file(mutex.LockFile())) << c.name;
        // The lock file must have no group or other permission bits.
        EXPECT_EQ(PermissionsOf(mutex.LockFile()) & 0077, 0u) << c.name;
    }

    // Long names stay within a file name's limit and apart from each other.
    const std::string base(400, 'x');
    const NamedMutex a = Open(base + "a");
    const NamedMutex b = Open(base + "b");
    EXPECT_LE(a.LockFile().filename().string().size(), 255u);
    EXPECT_NE(a.LockFile(), b.LockFile());
}

TEST_F(NamedMutexTest, OpenFailsInMissingFolder) {
    Error error;
    EXPECT_FALSE(NamedMutex::Open("m", folder_.Path() / "missing", &error).has_value());
    EXPECT_FALSE(error.message.empty());
    EXPECT_EQ(error.code, ENOENT);
}

TEST_F(NamedMutexTest, TwoHandlesOfOneNameExcludeEachOther) {
    NamedMutex first = Open("m");
    NamedMutex second = Open("m");
    NamedMutex other = Open("other");

    ASSERT_TRUE(first.TryLockFor(0ms));
    EXPECT_TRUE(first.IsLocked());
    // Locking again through the handle that already holds the lock succeeds instead of waiting on
    // itself.
    EXPECT_TRUE(first.TryLockFor(0ms)) << "taking a held lock again must not fail";
    // A second handle of the same name in the same process is refused, and waits the full 50 ms
    // before giving up.
    EXPECT_FALSE(second.TryLockFor(50ms));
    EXPECT_FALSE(second.IsLocked());
    EXPECT_TRUE(other.TryLockFor(0ms));

    first.Unlock();
    EXPECT_FALSE(first.IsLocked());
    EXPECT_TRUE(second.TryLockFor(0ms));
}

TEST_F(NamedMutexTest, MovesCarryTheLockAndDestructionReleasesIt) {
    NamedMutex waiter = Open("m");
    std::optional<NamedMutex> holder = Open("m");
    ASSERT_TRUE(holder->TryLockFor(0ms));

    NamedMutex moved = std::move(*holder);
    EXPECT_TRUE(moved.IsLocked());
    // Destroying the moved-from handle must leave the lock with the handle it moved to.
    holder.reset();
    EXPECT_FALSE(waiter.TryLockFor(0ms)) << "the moved-from handle must not release the lock";

    // Assigning over a held mutex releases what it held.
    moved = Open("unrelated");
    EXPECT_FALSE(moved.IsLocked());
    EXPECT_TRUE(waiter.TryLockFor(0ms));
    waiter.Unlock();

    {
        NamedMutex scoped = Open("m");
        ASSERT_TRUE(scoped.TryLockFor(0ms));
    }
    EXPECT_TRUE(waiter.TryLockFor(0ms));
}

// Owns one file descriptor and closes it once, on Reset or destruction. Later calls do nothing.
class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ~ScopedFd() { Reset(); }
    [[nodiscard]] int Get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

// Writes one byte or reads one; false on failure.
bool Signal(int fd) {
    const char byte = 'x';
    return ::write(fd, &byte, 1) == 1;
}
// Fails on end of input, so a closed pipe returns false instead of blocking.
bool Await(int fd) {
    char byte = 0;
    return ::read(fd, &byte, 1) == 1 && byte == 'x';
}

TEST_F(NamedMutexTest, ExcludesAnotherProcess) {
    NamedMutex mine = Open("shared");
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    ScopedFd readyRead(ready[0]);
    ScopedFd readyWrite(ready[1]);
    ScopedFd releaseRead(release[0]);
    ScopedFd releaseWrite(release[1]);

    // The child inherits copies of all four pipe ends and of the open mutex.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child always leaves through _exit, so it never returns into the test, its destructors or
    // the fixture's folder removal.
    if (child == 0) {
        // The child holds the lock until told to go, then exits without unlocking.
        std::optional<NamedMutex> theirs = NamedMutex::Open("shared", folder_.Path());
        const bool locked = theirs && theirs->TryLockFor(0ms);
        if (!locked || !Signal(readyWrite.Get())) {
            ::_exit(1);
        }
        (void)Await(releaseRead.Get());
        ::_exit(0);
    }
    // With the parent's write end of ready closed, a child that dies early leaves the pipe at end
    // of input, and the Await below returns false instead of hanging.
    readyWrite.Reset();
    releaseRead.Reset();

    const bool childLocked = Await(readyRead.Get());
    EXPECT_TRUE(childLocked) << "the child could not take the lock";
    if (childLocked) {
        EXPECT_FALSE(mine.TryLockFor(100ms));
    }
    // The child exits without unlocking, so the lock is freed only when its process ends.
    ASSERT_TRUE(Signal(releaseWrite.Get()));
    // The poll must notice the release while it waits.
    EXPECT_TRUE(mine.TryLockFor(30s));

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 shows that the child took the lock and signalled before it was released.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tolva::platform
