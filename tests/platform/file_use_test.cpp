// The "file is in use" probe: open in another process, open in this one, closed, missing.
#include "tolva/platform/file_use.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "temp_folder.h"

namespace tolva::platform {
namespace {

namespace fs = std::filesystem;

// A child process that keeps `path` open until the holder goes away.
class HeldOpenElsewhere {
public:
    explicit HeldOpenElsewhere(const fs::path& path) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0) {
            return;
        }
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDONLY);
            const char status = fd >= 0 ? '1' : '0';
            static_cast<void>(::write(ready[1], &status, 1));
            char byte = 0;
            // Returns when the parent closes its end.
            static_cast<void>(::read(release[0], &byte, 1));
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char status = '0';
        opened_ = pid_ > 0 && ::read(ready[0], &status, 1) == 1 && status == '1';
        ::close(ready[0]);
    }
    HeldOpenElsewhere(const HeldOpenElsewhere&) = delete;
    HeldOpenElsewhere& operator=(const HeldOpenElsewhere&) = delete;
    ~HeldOpenElsewhere() { Release(); }

    [[nodiscard]] bool Opened() const { return opened_; }
    void Release() {
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            static_cast<void>(::waitpid(pid_, &status, 0));
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool opened_ = false;
};

TEST(FileUse, OpenInAnotherProcessIsInUseUntilClosed) {
    testing_support::TempFolder folder;
    const fs::path file = folder.Path() / "plan.dwg";
    std::ofstream(file) << "drawing";

    EXPECT_FALSE(IsOpenElsewhere(file));
    {
        HeldOpenElsewhere holder(file);
        ASSERT_TRUE(holder.Opened());
        EXPECT_TRUE(IsOpenElsewhere(file));
        holder.Release();
        EXPECT_FALSE(IsOpenElsewhere(file));
    }
    // The probe itself leaves nothing behind: a second probe still finds the file free.
    EXPECT_FALSE(IsOpenElsewhere(file));
}

TEST(FileUse, AnotherDescriptorOfThisProcessCounts) {
    testing_support::TempFolder folder;
    const fs::path file = folder.Path() / "plan.dwg";
    std::ofstream(file) << "drawing";
    {
        std::ofstream writer(file, std::ios::app);
        ASSERT_TRUE(writer.is_open());
        EXPECT_TRUE(IsOpenElsewhere(file));
    }
    EXPECT_FALSE(IsOpenElsewhere(file));
}

TEST(FileUse, MissingFilesAndLinksAreNotInUse) {
    testing_support::TempFolder folder;
    EXPECT_FALSE(IsOpenElsewhere(folder.Path() / "missing.dwg"));
    EXPECT_FALSE(IsOpenElsewhere(fs::path()));

    // Removing a link leaves its target alone, so a held target does not make the link busy.
    const fs::path target = folder.Path() / "target.dwg";
    std::ofstream(target) << "drawing";
    const fs::path link = folder.Path() / "link.dwg";
    fs::create_symlink(target, link);
    HeldOpenElsewhere holder(target);
    ASSERT_TRUE(holder.Opened());
    EXPECT_FALSE(IsOpenElsewhere(link));
}

}  // namespace
}  // namespace tolva::platform
