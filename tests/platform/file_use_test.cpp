// The "file is in use" probe: open in another process, open in this one, closed, missing.
#include "tolva/platform/file_use.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "held_open.h"

#include "temp_dir.h"

namespace tolva::platform {
namespace {

namespace fs = std::filesystem;

using tolva::testing_support::HeldOpenElsewhere;

TEST(FileUse, OpenInAnotherProcessIsInUseUntilClosed) {
    testing_support::TempDir folder;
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
    testing_support::TempDir folder;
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
    testing_support::TempDir folder;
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
