// Names and places in the workspace: user folders, stamp names and times, the base-copy age rule,
// conflict names, names from the service and the folders the workspace may delete.
#include "workspace/layout.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "tolva/platform/resources.h"
#include "workspace/stamp_folder.h"

namespace tolva::workspace {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Seconds in a day and an hour, used below to place base-copy ages exactly on and around the
// expiry boundary.
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kHour = 3600;

// DocumentsFolderFrom prefers its first argument when it is non-empty, otherwise appends
// "Documents" to the home folder, and yields an empty path when both are null or empty. The third
// and last cases show that an empty string counts the same as an unset one.
TEST(WorkspaceLayout, DocumentsFolderRule) {
    struct Case {
        const char* xdg;
        const char* home;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"/x/docs", "/home/a", "/x/docs"},
        {nullptr, "/home/a", "/home/a/Documents"},
        {"", "/home/a", "/home/a/Documents"},
        {nullptr, nullptr, ""},
        {"", "", ""},
    };
    // A null pointer is printed as "null" because streaming a null const char* is undefined.
    for (const auto& c : cases) {
        EXPECT_EQ(DocumentsFolderFrom(c.xdg, c.home), c.expected)
            << (c.xdg ? c.xdg : "null") << " / " << (c.home ? c.home : "null");
    }
}

// The override is process-wide state, so it is cleared with nullopt before the test ends; leaving
// it set would leak into every later test.
TEST(WorkspaceLayout, DocumentsFolderOverrideAndRoot) {
    SetDocumentsFolderOverride(fs::path("/tmp/docs-override"));
    EXPECT_EQ(DocumentsFolder(), fs::path("/tmp/docs-override"));
    EXPECT_EQ(WorkspaceRoot(DocumentsFolder()),
              fs::path("/tmp/docs-override/TolvaArchCloudService"));
    SetDocumentsFolderOverride(std::nullopt);
    // Only the removal of the override is checked, since the real folder depends on the
    // environment.
    EXPECT_NE(DocumentsFolder(), fs::path("/tmp/docs-override"));
    // Unknown documents folder: the root is relative to the current directory.
    EXPECT_EQ(WorkspaceRoot(fs::path()), fs::path("TolvaArchCloudService"));
    EXPECT_TRUE(WorkspaceRoot(fs::path()).is_relative());
}

TEST(WorkspaceLayout, UserFolderNameIsDigestOfIdAndSalt) {
    // Digests computed with md5sum over "<id>-VelkaArchMNOPQR".
    const std::vector<std::pair<std::int32_t, std::string>> cases = {
        {12345, "94e7a295d86f55aa6832bb77b2f5d911"},
        {-1, "22cc3525b65433f96f0cc52334541f50"},
        {0, "ce4160b84ee1a3aa4ec141713aae6967"},
        {std::numeric_limits<std::int32_t>::max(), "7e6f9f97b8463192a72cd70850633312"},
    };
    // The name depends only on the id, so negative, zero and the largest int32 id each get their
    // own folder name.
    for (const auto& [id, digest] : cases) {
        EXPECT_EQ(UserFolderName(id), digest) << id;
    }
    // UserFolder joins the root and that name; img and conflict are fixed subfolders of a user
    // folder.
    const fs::path root = "/d/TolvaArchCloudService";
    EXPECT_EQ(UserFolder(root, 12345), root / "94e7a295d86f55aa6832bb77b2f5d911");
    EXPECT_NE(UserFolder(root, 1), UserFolder(root, 2));
    EXPECT_EQ(ImageFolder("/u"), fs::path("/u/img"));
    EXPECT_EQ(ConflictFolder("/u"), fs::path("/u/conflict"));
}

// The cases pin a loose parser. The lowercase "f-" prefix and year, month and day are required,
// while time and tick may be missing and read as 0. The year must be positive and fit its integer,
// month 1..12, day 1..31 whatever the month, hour 0..23, and minute and second 0..59. Anything
// after the tick is ignored.
TEST(WorkspaceLayout, StampNameValidity) {
    struct Case {
        const char* name;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"f-2019-03-07T14-05-09-482", true},
        {"f-2019-03-07T14-05-09--5", true},           // negative tick
        {"f-2019-03-07T14-05-09-99999999999", true},  // tick not checked
        {"f-2019-3-7T1-2-3-4", true},                 // no fixed widths
        {"f-2019-03-07T14-05-09", true},              // missing tick counts as 0
        {"f-2019-03-07", true},                       // missing time counts as 0
        {"f-2019-03-07T14-05-09-482.tmp", true},      // text after the fields is not read
        {"f-2019-02-31T00-00-00-1", true},            // only 1..31 is checked
        {"f-1899-12-31T00-00-00-1", true},
        {"f-2019-03", false},
        {"f-2019", false},
        {"f-", false},
        {"", false},
        {"img", false},
        {"conflict", false},
        {"F-2019-03-07T14-05-09-1", false},
        {"g-2019-03-07T14-05-09-1", false},
        {"f-20x9-03-07T14-05-09-1", false},
        {"f-0-03-07T14-05-09-1", false},
        {"f--2019-03-07T14-05-09-1", false},
        {"f-99999999999-03-07T14-05-09-1", false},
        {"f-2019-13-01T00-00-00-1", false},
        {"f-2019-00-01T00-00-00-1", false},
        {"f-2019-03-00T00-00-00-1", false},
        {"f-2019-03-32T00-00-00-1", false},
        {"f-2019-03-07T24-00-00-1", false},
        {"f-2019-03-07T-1-00-00-1", false},
        {"f-2019-03-07T23-60-00-1", false},
        {"f-2019-03-07T23-59-60-1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidStampName(c.name), c.valid) << c.name;
    }
    // With a double dash, the second dash belongs to the tick, so it reads back as -5.
    EXPECT_EQ(ReadStampFields("f-2019-03-07T14-05-09--5").tick, -5);
    // Fields are read as numbers, so "05" and "09" come back as 5 and 9.
    const StampFields f = ReadStampFields("f-2019-03-07T14-05-09-482");
    EXPECT_EQ(f.year, 2019);
    EXPECT_EQ(f.month, 3);
    EXPECT_EQ(f.day, 7);
    EXPECT_EQ(f.hour, 14);
    EXPECT_EQ(f.minute, 5);
    EXPECT_EQ(f.second, 9);
    EXPECT_EQ(f.tick, 482);
}

TEST(WorkspaceLayout, MadeStampNamesReadBackToTheirTime) {
    // The made name has fixed widths (4 and 2 digits), unlike what the parser accepts; group 1
    // captures the tick with its sign.
    const std::regex form(R"(f-\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}-(-?\d+))");
    for (const std::time_t t : {std::time_t{1552000000}, std::time_t{1700000123}}) {
        // The smallest int32 tick must be written out in full, exactly as std::to_string gives it.
        for (const std::int32_t tick : {0, 482, -5, std::numeric_limits<std::int32_t>::min()}) {
            const std::string name = MakeStampName(t, tick);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(name, m, form)) << name;
            EXPECT_EQ(m[1].str(), std::to_string(tick));
            EXPECT_TRUE(IsValidStampName(name)) << name;
            // Reading the name back returns the exact second it was made from, whatever the tick.
            EXPECT_EQ(StampNameTime(name), std::optional<std::int64_t>(t)) << name;
        }
    }
    // A freshly made name must pass the same check that scanning applies.
    EXPECT_TRUE(IsValidStampName(NewStampName()));
}

// StampFolderTime looks only at the folder directly holding the file. A stamp below conflict
// counts, and doubled slashes and relative paths are accepted. A parent that is not a valid stamp,
// or no parent at all, gives nullopt.
TEST(WorkspaceLayout, StampFolderTimeComesFromTheFolderOfTheLocalPath) {
    const auto t = StampNameTime("f-2019-03-07T14-05-09-482");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(StampNameTime("f-2019-03-07T14-05-09--77"), t);  // tick ignored
    EXPECT_EQ(StampFolderTime("/w/u/f-2019-03-07T14-05-09-482/plan.dwg"), t);
    EXPECT_EQ(StampFolderTime("/w/u/conflict/f-2019-03-07T14-05-09-1/plan_x.dwg"), t);
    EXPECT_EQ(StampFolderTime("/w/u/f-2019-03-07T14-05-09-482//plan.dwg"), t);
    EXPECT_EQ(StampFolderTime("f-2019-03-07T14-05-09-482/plan.dwg"), t);
    EXPECT_EQ(StampFolderTime("/w/u/img/plan.dwg"), std::nullopt);
    EXPECT_EQ(StampFolderTime("/w/u/f-2019-13-01T00-00-00-1/plan.dwg"), std::nullopt);
    EXPECT_EQ(StampFolderTime("plan.dwg"), std::nullopt);
    // Below 1900: passes the name test, has no time.
    EXPECT_EQ(StampNameTime("f-1899-12-31T00-00-00-1"), std::nullopt);
}

// A base copy expires once its age reaches 15 days exactly: 15*86400-1 = 1295999 seconds keeps it,
// 1296000 expires it. A stamp in the future, with a negative age, never expires.
TEST(WorkspaceLayout, BaseCopyAgeBoundaries) {
    const auto stamp = StampNameTime("f-2019-03-07T14-05-09-482");
    ASSERT_TRUE(stamp.has_value());
    struct Case {
        std::int64_t age;
        bool expired;
    };
    const std::vector<Case> cases = {
        {0, false},
        {-30 * kDay, false},  // stamp in the future
        {14 * kDay, false},
        {14 * kDay + 23 * kHour, false},
        {15 * kDay - 1, false},
        {15 * kDay, true},
        {400 * kDay, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsBaseCopyExpired(stamp, *stamp + c.age), c.expired) << c.age;
    }
    // A folder that cannot be dated keeps its base copy.
    EXPECT_FALSE(IsBaseCopyExpired(std::nullopt, std::numeric_limits<std::int64_t>::max()));
}

// Only the last extension is dropped, so archive.tar.gz gives archive.tar, and a bare trailing dot
// is dropped too. A name without an extension would map onto itself, and a dot-leading name would
// leave an empty stem, so both give nullopt.
TEST(WorkspaceLayout, BaseCopyIsTheNameWithoutExtension) {
    const fs::path folder = "/w/u/f-2019-03-07T14-05-09-482";
    const std::vector<std::pair<std::string, std::optional<fs::path>>> cases = {
        {"plan.dwg", folder / "plan"}, {"archive.tar.gz", folder / "archive.tar"},
        {"plan.", folder / "plan"},    {"图纸.dwg", folder / "图纸"},
        {"README", std::nullopt},   // would be the file itself
        {".bashrc", std::nullopt},  // would have no name
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(BaseCopyPath(folder / name), expected) << name;
    }
}

// ConflictLabel falls back to "conflicted" when there is no current resource module, or when the
// module lacks the entry the third module carries. The previous module is saved and restored
// because the setting is global.
TEST(WorkspaceLayout, ConflictLabelFromStringTable) {
    const auto* previous = platform::SetCurrentResourceModule(nullptr);
    EXPECT_EQ(ConflictLabel(), "conflicted");
    const platform::ResourceModule without{"other", {{1001, "x"}}, ""};
    platform::SetCurrentResourceModule(&without);
    EXPECT_EQ(ConflictLabel(), "conflicted");
    const platform::ResourceModule with{"tolva", {{43600, "冲突"}}, ""};
    platform::SetCurrentResourceModule(&with);
    EXPECT_EQ(ConflictLabel(), "冲突");
    platform::SetCurrentResourceModule(previous);
}

// Each call sees every name made before it, so the first gets the bare label and later ones count
// up from 1.
TEST(WorkspaceLayout, ConflictNameSequence) {
    std::vector<std::string> recorded;
    const std::vector<std::string> expected = {"plan_冲突.dwg", "plan_冲突1.dwg", "plan_冲突2.dwg",
                                               "plan_冲突3.dwg"};
    for (const auto& next : expected) {
        const std::string name = MakeConflictName("plan.dwg", "冲突", TakenAmong(recorded));
        EXPECT_EQ(name, next);
        recorded.push_back(name);
    }
}

// Taken names are compared case-insensitively. The lowest free number fills a gap, so 1 comes
// before an existing 2, and the original file name does not block the bare label. The label goes
// before the last extension, is appended when there is none, and a dot-leading name is treated as
// all extension.
TEST(WorkspaceLayout, ConflictNameCases) {
    struct Case {
        std::string file;
        std::string label;
        std::vector<std::string> taken;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plan.dwg", "conflicted", {}, "plan_conflicted.dwg"},
        {"plan.dwg", "冲突", {"PLAN_冲突.DWG"}, "plan_冲突1.dwg"},  // case-insensitive
        {"plan.dwg", "冲突", {"plan_冲突.dwg", "plan_冲突2.dwg"}, "plan_冲突1.dwg"},  // first free
        {"plan.dwg", "冲突", {"plan.dwg", "plan_冲突1.dwg"}, "plan_冲突.dwg"},
        {"archive.tar.gz", "冲突", {}, "archive.tar_冲突.gz"},
        {"README", "冲突", {}, "README_冲突"},
        {"README", "冲突", {"readme_冲突"}, "README_冲突1"},
        {".bashrc", "冲突", {}, "_冲突.bashrc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeConflictName(c.file, c.label, TakenAmong(c.taken)), c.expected) << c.file;
    }
    // A null taken-set means nothing is taken.
    EXPECT_EQ(MakeConflictName("plan.dwg", "x", nullptr), "plan_x.dwg");
}

// Slash, backslash and control characters (NUL, below 0x20 and 0x7f) each become one underscore,
// so a name can never leave its folder. Empty, "." and ".." become empty, while "..." and
// dot-files pass. Names matching the workspace's own file.cfg, its tmp form or a part file get a
// leading underscore, with or without a further extension. The match is case-sensitive and exact,
// so FILE.CFG, file.cfg2 and file.cfgs.dwg pass.
TEST(WorkspaceLayout, SafeLocalNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plan.dwg", "plan.dwg"},
        {"图纸 A&B.dwg", "图纸 A&B.dwg"},
        {"...", "..."},
        {".hidden", ".hidden"},
        {"a/b.dwg", "a_b.dwg"},
        {"a\\b.dwg", "a_b.dwg"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..\\x", ".._x"},
        {"/", "_"},
        {"a\nb", "a_b"},
        {std::string("a\0b", 3), "a_b"},
        {"a\x1f\x7f"
         "b",
         "a__b"},
        {"", ""},
        {".", ""},
        {"..", ""},
        // Our own files beside a copy, as the copy or as its base copy.
        {"file.cfg", "_file.cfg"},
        {"file.cfg.dwg", "_file.cfg.dwg"},
        {"file.cfg.tmp-Ab12Cd", "_file.cfg.tmp-Ab12Cd"},
        {"file.cfg.tmp-Ab12Cd.dwg", "_file.cfg.tmp-Ab12Cd.dwg"},
        {".plan.dwg.part-Ab12Cd", "_.plan.dwg.part-Ab12Cd"},
        {"FILE.CFG", "FILE.CFG"},
        {"file.cfg2", "file.cfg2"},
        {"file.cfgs.dwg", "file.cfgs.dwg"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(SafeLocalName(in), out) << in;
    }
}

TEST(WorkspaceLayout, StampFolderContainment) {
    const TempDir tmp;
    const fs::path user = tmp.Path() / "root" / "user";
    const fs::path outside = tmp.Path() / "outside";
    const std::string stamp = "f-2019-03-07T14-05-09-482";
    // The tree holds a nested stamp, a stamp below conflict, one below img, an invalid name, a
    // file named like a stamp and a link named like a stamp that points outside.
    fs::create_directories(user / stamp / "f-2019-03-07T14-05-09-9");
    fs::create_directories(user / "conflict" / "f-2019-03-07T14-05-09-1");
    fs::create_directories(user / "img" / stamp);
    fs::create_directories(user / "f-2019-13-01T00-00-00-1");
    fs::create_directories(outside / stamp);
    tmp.Write("root/user/f-2020-01-01T00-00-00-2", "a file, not a folder");
    fs::create_directory_symlink(outside / stamp, user / "f-2020-01-01T00-00-00-1");
    // A second user whose "conflict" folder is a link to elsewhere.
    const fs::path linked = tmp.Path() / "root" / "linked";
    fs::create_directories(linked);
    fs::create_directory_symlink(outside, linked / "conflict");

    struct Case {
        fs::path user;
        fs::path candidate;
        bool allowed;
    };
    // Only existing, real stamp folders directly below the user folder or its conflict folder are
    // allowed. Paths are taken as written, so "." or ".." anywhere, a relative path against an
    // absolute one, or an empty user folder are refused rather than normalised. Trailing slashes
    // on either side are fine. Links are refused both as the stamp folder and as a conflict folder
    // on the way to it.
    const std::vector<Case> cases = {
        {user, user / stamp, true},
        {user, user / stamp / "", true},
        {user / "", user / stamp, true},
        {user, user / "conflict" / "f-2019-03-07T14-05-09-1", true},
        {user, user / "f-2019-03-07T14-05-09-3", false},  // missing
        {user, user / "f-2020-01-01T00-00-00-2", false},  // a file
        {user, user / "f-2020-01-01T00-00-00-1", false},  // link to outside
        {user, user / "f-2019-13-01T00-00-00-1", false},  // not a stamp name
        {user, user / "img", false},
        {user, user / "conflict", false},
        {user, user, false},
        {user, user / "img" / stamp, false},
        {user, user / stamp / "f-2019-03-07T14-05-09-9", false},  // nested
        {user, outside / stamp, false},
        {user, user / ".." / ".." / "outside" / stamp, false},
        {user, user / "conflict" / ".." / stamp, false},
        {user, user / "." / stamp, false},
        {user / "x" / "..", user / stamp, false},
        {user, fs::path("root/user") / stamp, false},  // relative against absolute
        {fs::path(), fs::path(stamp), false},
        {linked, linked / "conflict" / stamp, false},  // through a linked "conflict"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsWorkspaceStampFolder(c.user, c.candidate), c.allowed)
            << c.user << " " << c.candidate;
    }
}

}  // namespace
}  // namespace tolva::workspace
