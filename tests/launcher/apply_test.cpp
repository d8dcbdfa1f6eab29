// Applying a package over an installation: progress, the rule file, files in use, damage, and the
// print mode that replaces only the launcher.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "bytes.h"
#include "held_open.h"
#include "launcher/apply.h"
#include "temp_dir.h"
#include "zip_writer.h"

namespace tolva::launcher {
namespace {

namespace fs = std::filesystem;
using package::testing::MakeZip;
using package::testing::ZipEntry;
using testing_support::HeldOpenElsewhere;
using testing_support::ReadFile;
using testing_support::TempDir;

// Records what one ApplyPackage call reported through its hooks: the result, every progress
// position in order, every entry name it asked about, and how many times the failure message was
// shown.
struct ApplyRun {
    ApplyResult result;
    std::vector<int> positions;
    std::vector<std::string> asked;
    int failures = 0;
};

// Writes `zip` as install/Update/update.zip and applies it with recording hooks. With no `answer`,
// every in-use question is answered Cancel, so a test that expects no questions passes none.
ApplyRun Apply(const TempDir& dir, const std::string& zip,
               const std::function<InUseAnswer(const std::string&)>& answer = {},
               const ApplyOptions& options = {}) {
    const Installation installation{dir.Path() / "install"};
    // Makes the folder that holds the package under install/ before the package is written there.
    fs::create_directories(installation.Package().parent_path());
    (void)dir.Write("install/Update/update.zip", zip);
    ApplyRun run;
    ApplyHooks hooks;
    hooks.progress = [&](int position) { run.positions.push_back(position); };
    // The name is recorded before the answer is chosen, so `asked` lists every question, including
    // those answered Retry.
    hooks.askInUse = [&](const std::string& entry) {
        run.asked.push_back(entry);
        return answer ? answer(entry) : InUseAnswer::Cancel;
    };
    hooks.showFailure = [&] { ++run.failures; };
    run.result = ApplyPackage(installation.Package(), installation.folder, hooks, options);
    return run;
}

// Every path below `folder` (the package's own folder aside) with its type, mode and content.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    // Walks the whole tree, so a new file or folder anywhere shows up as an extra key when two
    // snapshots are compared.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const std::string relative = it->path().lexically_relative(folder).string();
        // A prefix test, since rfind at position 0 only matches at the start: "Update" and
        // "Update/update.zip" are skipped, and so would be a sibling such as "UpdateX".
        if (relative.rfind("Update", 0) == 0) {
            continue;
        }
        struct stat st {};
        // lstat rather than stat, so a link is recorded as a link and not as what it points to.
        EXPECT_EQ(::lstat(it->path().c_str(), &st), 0);
        // A folder's own time changes with every temporary made in it; its entries count.
        std::string entry = std::to_string(st.st_mode);
        // Only regular files carry a time and their content; a changed mode, time or byte in any
        // file makes the snapshots differ.
        if (S_ISREG(st.st_mode)) {
            entry += " " + std::to_string(st.st_mtime);
            entry += " " + ReadFile(it->path());
        }
        files[relative] = entry;
    }
    return files;
}

// An installation with a program, a module in a folder and a document.
void Install(const TempDir& dir) {
    // The loader is given 0755 so that a mode the apply step changes shows up in a snapshot.
    fs::permissions(dir.Write("install/QarnLoader.exe", "old loader"), fs::perms(0755));
    (void)dir.Write("install/bin/QarnCloud.so", "old module");
    (void)dir.Write("install/docs/readme.txt", "old readme");
}

// Two stored entries where the second one's header and data lie inside the first one's data:
// one stream read twice, as archives that inflate to far more than they hold are made.
std::string OverlappingZip() {
    using package::testing::Put16;
    using package::testing::Put32;
    // The CRC-32 that both the local and the central header store, so the headers agree with the
    // data.
    const auto crcOf = [](const std::string& data) {
        return static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    };
    // A local file header: signature, version 20, flags 0, method 0 (stored), zero time and date,
    // CRC, equal compressed and uncompressed sizes because stored data is not compressed, the name
    // length and no extra field. The fixed part is 30 bytes long.
    const auto local = [&](const std::string& name, const std::string& data) {
        std::string out;
        Put32(out, 0x04034B50);
        Put16(out, 20);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, 0);
        Put32(out, crcOf(data));
        Put32(out, static_cast<std::uint32_t>(data.size()));
        Put32(out, static_cast<std::uint32_t>(data.size()));
        Put16(out, static_cast<std::uint32_t>(name.size()));
        Put16(out, 0);
        return out + name + data;
    };
    // A central directory header made on Unix (0x0314: host 3, version 20), with zero flags,
    // method, time and date, then zero extra, comment, disk and internal-attribute fields.
    const auto central = [&](const std::string& name, const std::string& data,
                             std::uint32_t offset) {
        std::string out;
        Put32(out, 0x02014B50);
        Put16(out, 0x0314);
        Put16(out, 20);
        for (int i = 0; i < 4; ++i) {
            Put16(out, 0);
        }
        Put32(out, crcOf(data));
        Put32(out, static_cast<std::uint32_t>(data.size()));
        Put32(out, static_cast<std::uint32_t>(data.size()));
        Put16(out, static_cast<std::uint32_t>(name.size()));
        for (int i = 0; i < 4; ++i) {
            Put16(out, 0);
        }
        // The Unix mode, a regular file rw-r--r--, sits in the upper 16 bits of the external
        // attributes.
        Put32(out, 0100644U << 16);
        Put32(out, offset);
        return out + name;
    };
    const std::string inner = local("b.txt", "inner");
    const std::string outer = local("a.txt", inner);
    // 30 + 5 is the outer header's fixed part plus "a.txt", which is where a.txt's data, the inner
    // header, begins. So b.txt's entry points into a.txt's bytes.
    const std::string directory = central("a.txt", inner, 0) + central("b.txt", "inner", 30 + 5);
    std::string zip = outer + directory;
    Put32(zip, 0x06054B50);
    // One 32-bit zero covers both 16-bit disk-number fields of the end record.
    Put32(zip, 0);
    Put16(zip, 2);
    Put16(zip, 2);
    Put32(zip, static_cast<std::uint32_t>(directory.size()));
    // The directory starts right after the single outer entry, so its offset is outer.size().
    Put32(zip, static_cast<std::uint32_t>(outer.size()));
    Put16(zip, 0);
    return zip;
}

TEST(ApplyPackage, ProgressAndTheRuleFileAtTheTopLevelOnly) {
    struct Case {
        std::vector<ZipEntry> entries;
        bool ruleFile;
    };
    // The same three entries, with the rule file named LOAD.RUL at the top level in one case and
    // cfg/load.rul in the other; only the top-level name, in any case, counts as seen.
    const std::vector<Case> cases = {
        {{{"a.txt", "a", 0}, {"LOAD.RUL", "rules", 0}, {"b.txt", "b"}}, true},
        {{{"a.txt", "a", 0}, {"cfg/load.rul", "rules", 0}, {"b.txt", "b"}}, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const ApplyRun run = Apply(dir, MakeZip(c.entries));
        EXPECT_TRUE(run.result.applied);
        EXPECT_EQ(run.result.ruleFileSeen, c.ruleFile);
        // Three entries give three positions, one per entry: 0, 33 and 66.
        EXPECT_EQ(run.positions, (std::vector<int>{0, 33, 66})) << "never 100";
        EXPECT_EQ(ReadFile(dir.Path() / "install" / "b.txt"), "b");
        EXPECT_EQ(run.failures, 0);
    }
}

TEST(ApplyPackage, FilesInUseAskUnlessItIsTheLauncherItselfAndOnlyWhenHeld) {
    const std::vector<ZipEntry> entries = {{"QarnStart.exe", "new launcher", 0},
                                           {"QarnCloud.so", "new module", 0}};
    // The running launcher is skipped without a word; the other file is asked about.
    {
        TempDir dir;
        const auto launcher = dir.Write("install/QarnStart.exe", "running launcher");
        const auto module = dir.Write("install/QarnCloud.so", "old module");
        const HeldOpenElsewhere runningLauncher(launcher);
        // Held through a pointer so the answer callback can let go of the file partway through the
        // run.
        auto holder = std::make_unique<HeldOpenElsewhere>(module);
        const ApplyRun run = Apply(dir, MakeZip(entries), [&](const std::string&) {
            holder.reset();  // the user closed the program, then pressed Retry
            return InUseAnswer::Retry;
        });
        EXPECT_TRUE(run.result.applied);
        EXPECT_EQ(run.asked, std::vector<std::string>{"QarnCloud.so"});
        // The held launcher is neither replaced nor asked about.
        EXPECT_EQ(ReadFile(launcher), "running launcher");
        EXPECT_EQ(ReadFile(module), "new module");
        EXPECT_EQ(run.failures, 0);
    }
    // The launcher that nobody holds open is replaced like any file.
    {
        TempDir dir;
        const auto launcher = dir.Write("install/QarnStart.exe", "old launcher");
        const ApplyRun run = Apply(dir, MakeZip(entries));
        EXPECT_TRUE(run.result.applied);
        EXPECT_EQ(ReadFile(launcher), "new launcher");
    }
    // Cancel: the failure message, the package is not applied.
    {
        TempDir dir;
        const auto module = dir.Write("install/QarnCloud.so", "old module");
        const HeldOpenElsewhere holder(module);
        // No answer callback, so the question is answered Cancel.
        const ApplyRun run = Apply(dir, MakeZip(entries));
        EXPECT_FALSE(run.result.applied);
        EXPECT_EQ(run.asked, std::vector<std::string>{"QarnCloud.so"});
        EXPECT_EQ(run.failures, 1);
        EXPECT_EQ(ReadFile(module), "old module");
        // The launcher entry comes first in the archive and no launcher existed before, so its
        // absence shows that the entry ahead of the cancelled one was not written either.
        EXPECT_FALSE(fs::exists(dir.Path() / "install" / "QarnStart.exe")) << "nothing changed";
    }
}

TEST(ApplyPackage, DamageFailsAndAnUnreadablePackageCountsAsApplied) {
    TempDir dir;
    ZipEntry damaged{"b.txt", "content"};
    // A stored checksum that cannot match "content", on the second entry.
    damaged.crc = 7;
    const ApplyRun failed = Apply(dir, MakeZip({{"a.txt", "a", 0}, damaged}));
    EXPECT_FALSE(failed.result.applied);
    EXPECT_EQ(failed.failures, 1);
    EXPECT_TRUE(failed.asked.empty());
    // a.txt comes before the damaged entry, yet it must not appear.
    EXPECT_FALSE(fs::exists(dir.Path() / "install" / "a.txt")) << "nothing before the damage";
    // An empty file and a file that is not an archive are both reported as applied, with no
    // failure message and no progress reported.
    for (const std::string& unreadable : {std::string(), std::string("not an archive")}) {
        TempDir other;
        const ApplyRun run = Apply(other, unreadable);
        EXPECT_TRUE(run.result.applied);
        EXPECT_EQ(run.failures, 0);
        EXPECT_TRUE(run.positions.empty());
    }
}

// Whatever goes wrong before every entry is whole, the installation stays as it was: no entry
// in place, no temporary, no folder made; the failure is said once and nothing is asked.
TEST(ApplyPackage, AFailureBeforeEveryEntryIsWholeChangesNothing) {
    struct Case {
        const char* what;
        std::string zip;
        // The size limit handed to ApplyOptions; only the last case lowers it.
        std::uint64_t maxSize = kDefaultMaxPackageSize;
    };
    // Puts the bad entry between a file that replaces the loader and one that needs a new folder,
    // so any change made before or after the failure would show in the snapshot.
    const auto three = [](ZipEntry middle) {
        return MakeZip(
            {{"QarnLoader.exe", "new loader"}, std::move(middle), {"newdir/c.txt", "new c", 0}});
    };
    ZipEntry badCrc{"bin/QarnCloud.so", std::string(100000, 'm')};
    badCrc.crc = 7;
    // Flag bit 0x0001 is the ZIP encryption flag.
    ZipEntry encrypted{"bin/QarnCloud.so", "x", 0, 0x0001};
    const std::vector<Case> cases = {
        {"a checksum", three(badCrc)},
        {"an unsupported method", three({"bin/QarnCloud.so", "x", 12})},
        {"an encrypted entry", three(encrypted)},
        {"a name leaving the installation", three({"../outside.txt", "x", 0})},
        {"a NUL in a name", three({std::string("bin/a\0b", 7), "x", 0})},
        {"a file where a folder is", three({"docs", "x", 0})},
        {"a name longer than the file system holds", three({std::string(256, 'n'), "x", 0})},
        {"a folder where the package put a file",
         MakeZip({{"QarnLoader.exe", "new"}, {"f", "file", 0}, {"f/g.txt", "under", 0}})},
        {"overlapping entry data", OverlappingZip()},
        {"more than the deployment allows", three({"b.txt", std::string(5000, 'b')}), 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Install(dir);
        const auto before = Snapshot(dir.Path() / "install");
        ApplyOptions options;
        options.maxSize = c.maxSize;
        const ApplyRun run = Apply(dir, c.zip, {}, options);
        EXPECT_FALSE(run.result.applied);
        EXPECT_EQ(run.failures, 1);
        EXPECT_TRUE(run.asked.empty());
        // Modes, times and contents all match, and no temporaries or new folders remain.
        EXPECT_EQ(Snapshot(dir.Path() / "install"), before);
        // For the "../outside.txt" case: nothing is written beside the installation.
        EXPECT_FALSE(fs::exists(dir.Path() / "outside.txt"));
    }
}

// A full disk is a failure, not a file in use: nothing is asked, and it is not skipped as the
// running launcher would be, even when it hits "QarnStart.exe".
TEST(ApplyPackage, AFullDiskIsAFailureNotAFileInUse) {
    // The same full disk hits once on an ordinary module and once on the launcher's name.
    for (const char* big : {"bin/QarnCloud.so", "QarnStart.exe"}) {
        SCOPED_TRACE(big);
        TempDir dir;
        Install(dir);
        (void)dir.Write("install/QarnStart.exe", "old launcher");
        const auto before = Snapshot(dir.Path() / "install");
        const std::string zip = MakeZip(
            {{"QarnLoader.exe", "new loader", 0}, {big, testing_support::RandomBytes(300000, 1)}});
        // Built by hand instead of through Apply, so that the lowered limit wraps only the
        // ApplyPackage call and not the writing of the 300000-byte package.
        const Installation installation{dir.Path() / "install"};
        (void)dir.Write("install/Update/update.zip", zip);
        ApplyRun run;
        ApplyHooks hooks;
        hooks.askInUse = [&](const std::string& entry) {
            run.asked.push_back(entry);
            return InUseAnswer::Cancel;
        };
        hooks.showFailure = [&] { ++run.failures; };
        // Writes beyond 64 KiB fail as they would on a full disk.
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Ignoring SIGXFSZ turns a write past the limit into a failing write instead of a signal
        // that would end the test process.
        const auto previous = ::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 65536;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        run.result = ApplyPackage(installation.Package(), installation.folder, hooks);
        // Restored right after the call, so the snapshot below and the temporary folder's cleanup
        // run without the limit.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        ::signal(SIGXFSZ, previous);
        EXPECT_FALSE(run.result.applied);
        EXPECT_EQ(run.failures, 1);
        EXPECT_TRUE(run.asked.empty());
        EXPECT_EQ(Snapshot(dir.Path() / "install"), before);
    }
}

TEST(ApplyPackage, ModesFollowTheEntryOrTheFileItReplaces) {
    struct Case {
        const char* name;
        ZipEntry entry;
        std::optional<unsigned> existing;  // mode of the file it replaces
        unsigned mode;
    };
    // An entry made on MS-DOS (host 0) with only the archive attribute, 0x20, so it carries no
    // Unix mode.
    const auto windows = [](const char* name, std::uint32_t attributes = 0x20) {
        return ZipEntry{name, "content", 0, 0, 0x0014, attributes};
    };
    // An entry made on Unix, whose mode sits in the upper 16 bits of its attributes.
    const auto unix = [](const char* name, std::uint32_t mode) {
        return ZipEntry{name, "content", 0, 0, 0x0314, mode << 16};
    };
    // Entries without a Unix mode keep the mode of the file they replace; a new one gets 0755 for
    // an .exe name, matched in any case, and 0644 otherwise. Entries with a Unix mode use their
    // own mode even over an existing file.
    const std::vector<Case> cases = {
        {"QarnLoader.exe", windows("QarnLoader.exe"), 0755, 0755},
        {"tool.EXE", windows("tool.EXE"), std::nullopt, 0755},
        {"notes.txt", windows("notes.txt"), std::nullopt, 0644},
        {"kept.txt", windows("kept.txt"), 0600, 0600},
        {"unix-program", unix("unix-program", 0100755), std::nullopt, 0755},
        {"unix-replaces.exe", unix("unix-replaces.exe", 0100644), 0755, 0644},
        {"unix-read-only", unix("unix-read-only", 0100444), 0644, 0444},
    };
    TempDir dir;
    std::vector<ZipEntry> entries;
    for (const Case& c : cases) {
        if (c.existing) {
            fs::permissions(dir.Write(std::string("install/") + c.name, "old"),
                            fs::perms(*c.existing));
        }
        entries.push_back(c.entry);
    }
    // Folders: a name ending in a separator is one whatever it says it is, and always enterable.
    entries.push_back(ZipEntry{"plain/", "", 0, 0, 0x0314, 0100644U << 16});
    // A folder named with a backslash separator.
    entries.push_back(ZipEntry{"win\\", "", 0, 0, 0x0014, 0x20});
    // A folder whose mode grants nobody anything; the file under it must still be written.
    entries.push_back(ZipEntry{"closed/", "", 0, 0, 0x0314, 040000U << 16});
    entries.push_back(ZipEntry{"closed/inside.txt", "in", 0});
    const ApplyRun run = Apply(dir, MakeZip(entries));
    ASSERT_TRUE(run.result.applied);
    for (const Case& c : cases) {
        struct stat st {};
        ASSERT_EQ(::stat((dir.Path() / "install" / c.name).c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
        EXPECT_EQ(ReadFile(dir.Path() / "install" / c.name), "content");
    }
    for (const char* folder : {"plain", "win", "closed"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir.Path() / "install" / folder).c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        // Each of the three folders must grant its owner read, write and search.
        EXPECT_EQ(st.st_mode & S_IRWXU, S_IRWXU) << folder;
    }
    EXPECT_EQ(ReadFile(dir.Path() / "install" / "closed" / "inside.txt"), "in");
}

TEST(ApplyPackage, NamesAtTheLengthLimitAndNamesThatDifferOnlyInCase) {
    TempDir dir;
    Install(dir);
    // 255 bytes, one less than the name that failed in the test above.
    const std::string longest(255, 'n');
    const ApplyRun run = Apply(dir, MakeZip({{longest, "long", 0},
                                             {"./", "", 0},
                                             {"DOCS/README.TXT", "new readme", 0},
                                             {"new.txt", "first", 0},
                                             {"NEW.TXT", "second", 0}}));
    ASSERT_TRUE(run.result.applied);
    EXPECT_EQ(ReadFile(dir.Path() / "install" / longest), "long");
    EXPECT_EQ(ReadFile(dir.Path() / "install" / "docs" / "readme.txt"), "new readme");
    EXPECT_EQ(ReadFile(dir.Path() / "install" / "new.txt"), "second");
    EXPECT_FALSE(fs::exists(dir.Path() / "install" / "NEW.TXT"));
    EXPECT_FALSE(fs::exists(dir.Path() / "install" / "DOCS"));
}

TEST(ReplaceLauncherOnly, ExtractsTheTopLevelLauncherAndNothingElse) {
    TempDir dir;
    const Installation installation{dir.Path() / "install"};
    const auto launcher = dir.Write("install/QarnStart.exe", "old launcher");
    (void)dir.Write("install/Update/update.zip", MakeZip({{"bin/QarnStart.exe", "nested", 0},
                                                          {"QarnCloud.so", "new module", 0},
                                                          {"qarnstart.EXE", "new launcher", 0}}));
    EXPECT_TRUE(ReplaceLauncherOnly(installation.Package(), installation.folder));
    EXPECT_EQ(ReadFile(launcher), "new launcher");
    EXPECT_FALSE(fs::exists(installation.folder / "QarnCloud.so"));
    EXPECT_FALSE(fs::exists(installation.folder / "bin"));
    EXPECT_TRUE(fs::exists(installation.Package())) << "the package stays";
    // Damage is silent.
    (void)dir.Write("install/Update/update.zip", "garbage");
    EXPECT_FALSE(ReplaceLauncherOnly(installation.Package(), installation.folder));
    EXPECT_EQ(ReadFile(launcher), "new launcher");
}

}  // namespace
}  // namespace tolva::launcher
