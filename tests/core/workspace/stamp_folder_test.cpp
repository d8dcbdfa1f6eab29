// What the workspace may remove from a stamp folder: only its own files, only in its own folders,
// never a copy another program holds open.
#include "workspace/stamp_folder.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "held_open.h"
#include "temp_dir.h"

namespace tolva::workspace {
namespace {

namespace fs = std::filesystem;
using testing_support::HeldOpenElsewhere;
using testing_support::TempDir;

// Every test here builds its stamp folder under this one fixed name, so the results depend only on
// what each test puts inside the folder and where the folder sits.
constexpr const char* kStamp = "f-2024-03-05T10-20-30-7";

// The two name tests are checked side by side: the state file name must match "file.cfg" exactly,
// in that case, or be followed by ".tmp-" and a suffix. An own name also covers a dot-led copy
// name such as ".plan.dwg.part-1", while the same name without the leading dot is neither.
TEST(StampFolder, StateFileNamesAndOwnFileNames) {
    struct Case {
        const char* name;
        bool state;
        bool own;
    };
    const std::vector<Case> cases = {
        {"file.cfg", true, true},          {"file.cfg.tmp-123", true, true},
        {"file.cfg.tmp", false, false},    {"file.cfgx", false, false},
        {"File.cfg", false, false},        {".plan.dwg.part-1", false, true},
        {"plan.dwg.part-1", false, false}, {"plan.dwg", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsStateFileName(c.name), c.state) << c.name;
        EXPECT_EQ(IsOwnFileName(c.name), c.own) << c.name;
    }
}

// A folder with only the state file and its temporaries holds nothing of the user's. Any other
// entry does, including a bare "plan" and a folder that merely carries the state file's name.
TEST(StampFolder, UserFilesAreAnythingButTheStateFileAndItsTemporaries) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        bool holdsUserFiles;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}, false},
        {"state file and temporaries", {"file.cfg", "file.cfg.tmp-1", "file.cfg.tmp-2"}, {}, false},
        {"a copy", {"file.cfg", "plan.dwg"}, {}, true},
        {"a base copy", {"plan"}, {}, true},
        {"a folder named like the state file", {}, {"file.cfg"}, true},
    };
    for (const auto& c : cases) {
        // A fresh TempDir for each case, so no case sees the files or folders another case left
        // behind.
        const TempDir dir;
        const fs::path folder = dir.Path() / kStamp;
        fs::create_directory(folder);
        for (const auto& file : c.files) {
            dir.Write(std::string(kStamp) + "/" + file, "x");
        }
        for (const auto& sub : c.folders) {
            fs::create_directory(folder / sub);
        }
        EXPECT_EQ(HoldsUserFiles(folder), c.holdsUserFiles) << c.what;
    }
    const TempDir dir;
    fs::create_directory(dir.Path() / kStamp);
    dir.Write("elsewhere", "x");
    // A link named "file.cfg" that points outside the folder still counts as a user file. The
    // state file's name alone does not make an entry the workspace's own.
    fs::create_symlink(dir.Path() / "elsewhere", dir.Path() / kStamp / "file.cfg");
    EXPECT_TRUE(HoldsUserFiles(dir.Path() / kStamp)) << "a linked state file";
}

TEST(StampFolder, ClearingOwnFilesKeepsTheUsersFilesAndTheirFolder) {
    const TempDir dir;
    const fs::path user = dir.Path() / "user";
    const fs::path folder = user / kStamp;
    // Two own state names, a base copy "plan" and a note of the user's.
    for (const char* name : {"file.cfg", "file.cfg.tmp-9", "plan", "notes.txt"}) {
        dir.Write(std::string("user/") + kStamp + "/" + name, "x");
    }
    // "plan", the copy's name without its extension, is removed along with the state files even
    // though "plan.dwg" itself was never written. The user's note is kept, and so is the folder
    // that holds it.
    ClearOwnFiles(user, folder, folder / "plan.dwg");
    EXPECT_FALSE(fs::exists(folder / "file.cfg"));
    EXPECT_FALSE(fs::exists(folder / "file.cfg.tmp-9"));
    EXPECT_FALSE(fs::exists(folder / "plan"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));

    fs::remove(folder / "notes.txt");
    dir.Write(std::string("user/") + kStamp + "/file.cfg", "x");
    // With only own files left in it, the clearing also removes the stamp folder itself.
    ClearOwnFiles(user, folder, folder / "plan.dwg");
    EXPECT_FALSE(fs::exists(folder)) << "nothing of the user's left";
}

TEST(StampFolder, NothingIsRemovedOutsideTheUsersStampFolders) {
    const TempDir dir;
    const fs::path user = dir.Path() / "user";
    const fs::path other = dir.Path() / "other" / kStamp;
    const fs::path copy = dir.Write(std::string("other/") + kStamp + "/plan.dwg", "x");
    dir.Write(std::string("other/") + kStamp + "/file.cfg", "x");
    fs::create_directory(user);

    // The stamp folder lies under "other", not under the user folder. Each of the three calls must
    // refuse, leaving both the copy and its state file in place.
    EXPECT_FALSE(DeleteCopyInStampFolder(user, copy));
    ClearOwnFiles(user, other, copy);
    EXPECT_FALSE(RemoveStampFolder(user, other));
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(other / "file.cfg"));
}

TEST(StampFolder, DeletingACopyTakesItsOwnFilesButNotOneHeldOpen) {
    const TempDir dir;
    const fs::path user = dir.Path() / "user";
    const fs::path folder = user / kStamp;
    const fs::path copy = dir.Write(std::string("user/") + kStamp + "/plan.dwg", "x");
    dir.Write(std::string("user/") + kStamp + "/plan", "x");
    dir.Write(std::string("user/") + kStamp + "/file.cfg", "x");
    {
        // While another holder keeps the copy open, the delete returns false and leaves both the
        // copy and the state file.
        HeldOpenElsewhere held(copy);
        ASSERT_TRUE(held.Opened());
        EXPECT_FALSE(DeleteCopyInStampFolder(user, copy));
        EXPECT_TRUE(fs::exists(copy));
        EXPECT_TRUE(fs::exists(folder / "file.cfg"));
    }
    // Once the copy is released, the delete succeeds and takes the whole folder, including the
    // base copy "plan" and "file.cfg".
    EXPECT_TRUE(DeleteCopyInStampFolder(user, copy));
    EXPECT_FALSE(fs::exists(folder));
    // A second delete of a copy that no longer exists returns false rather than true.
    EXPECT_FALSE(DeleteCopyInStampFolder(user, copy)) << "already gone";
}

}  // namespace
}  // namespace tolva::workspace
