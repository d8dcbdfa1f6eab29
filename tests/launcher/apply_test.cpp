// Applying a package over an installation: progress, the rule file, files in use, damage, and the
// print mode that replaces only the launcher.
#include <gtest/gtest.h>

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

struct ApplyRun {
    ApplyResult result;
    std::vector<int> positions;
    std::vector<std::string> asked;
    int failures = 0;
};

ApplyRun Apply(const TempDir& dir, const std::string& zip,
               const std::function<InUseAnswer(const std::string&)>& answer = {}) {
    const Installation installation{dir.Path() / "install"};
    fs::create_directories(installation.Package().parent_path());
    (void)dir.Write("install/Update/update.zip", zip);
    ApplyRun run;
    ApplyHooks hooks;
    hooks.progress = [&](int position) { run.positions.push_back(position); };
    hooks.askInUse = [&](const std::string& entry) {
        run.asked.push_back(entry);
        return answer ? answer(entry) : InUseAnswer::Cancel;
    };
    hooks.showFailure = [&] { ++run.failures; };
    run.result = ApplyPackage(installation.Package(), installation.folder, hooks);
    return run;
}

TEST(ApplyPackage, ProgressAndTheRuleFileAtTheTopLevelOnly) {
    struct Case {
        std::vector<ZipEntry> entries;
        bool ruleFile;
    };
    const std::vector<Case> cases = {
        {{{"a.txt", "a", 0}, {"LOAD.RUL", "rules", 0}, {"b.txt", "b"}}, true},
        {{{"a.txt", "a", 0}, {"cfg/load.rul", "rules", 0}, {"b.txt", "b"}}, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const ApplyRun run = Apply(dir, MakeZip(c.entries));
        EXPECT_TRUE(run.result.applied);
        EXPECT_EQ(run.result.ruleFileSeen, c.ruleFile);
        EXPECT_EQ(run.positions, (std::vector<int>{0, 33, 66})) << "never 100";
        EXPECT_EQ(ReadFile(dir.Path() / "install" / "b.txt"), "b");
        EXPECT_EQ(run.failures, 0);
    }
}

TEST(ApplyPackage, FilesInUseAskUnlessItIsTheLauncherItself) {
    const std::vector<ZipEntry> entries = {{"QarnStart.exe", "new launcher", 0},
                                           {"QarnCloud.so", "new module", 0}};
    // The running launcher is skipped without a word; the other file is asked about.
    {
        TempDir dir;
        const auto launcher = dir.Write("install/QarnStart.exe", "running launcher");
        const auto module = dir.Write("install/QarnCloud.so", "old module");
        const HeldOpenElsewhere runningLauncher(launcher);
        auto holder = std::make_unique<HeldOpenElsewhere>(module);
        const ApplyRun run = Apply(dir, MakeZip(entries), [&](const std::string&) {
            holder.reset();  // the user closed the program, then pressed Retry
            return InUseAnswer::Retry;
        });
        EXPECT_TRUE(run.result.applied);
        EXPECT_EQ(run.asked, std::vector<std::string>{"QarnCloud.so"});
        EXPECT_EQ(ReadFile(launcher), "running launcher");
        EXPECT_EQ(ReadFile(module), "new module");
        EXPECT_EQ(run.failures, 0);
    }
    // Cancel: the failure message, the package is not applied.
    {
        TempDir dir;
        const auto module = dir.Write("install/QarnCloud.so", "old module");
        const HeldOpenElsewhere holder(module);
        const ApplyRun run = Apply(dir, MakeZip(entries));
        EXPECT_FALSE(run.result.applied);
        EXPECT_EQ(run.asked, std::vector<std::string>{"QarnCloud.so"});
        EXPECT_EQ(run.failures, 1);
        EXPECT_EQ(ReadFile(module), "old module");
    }
}

TEST(ApplyPackage, DamageFailsAndAnUnreadablePackageCountsAsApplied) {
    TempDir dir;
    ZipEntry damaged{"b.txt", "content"};
    damaged.crc = 7;
    const ApplyRun failed = Apply(dir, MakeZip({{"a.txt", "a", 0}, damaged}));
    EXPECT_FALSE(failed.result.applied);
    EXPECT_EQ(failed.failures, 1);
    EXPECT_TRUE(failed.asked.empty());
    for (const std::string& unreadable : {std::string(), std::string("not an archive")}) {
        TempDir other;
        const ApplyRun run = Apply(other, unreadable);
        EXPECT_TRUE(run.result.applied);
        EXPECT_EQ(run.failures, 0);
        EXPECT_TRUE(run.positions.empty());
    }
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
