// A client killed at a random moment while it registers downloads and uploads, renames copies and
// rewrites "file.cfg" leaves a workspace whose next scan loses none of the user's edits. The
// moment is a crash point drawn from the round's seed, so a failing run replays exactly.
//
//   TOLVA_CRASH_ROUNDS=<n>  kills per run (default 6); scripts/crash_campaign.sh runs thousands.
//   TOLVA_CRASH_SEED=<n>    the first round's seed (default 1); a failure names its seed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crash_harness.h"
#include "workspace_fixture.h"

namespace tolva {
namespace {

using namespace workspace_testing;  // NOLINT(google-build-using-namespace)

constexpr int kFiles = 4;
// The kill falls within the first this many crash points a client passes (some 50 rounds).
constexpr long kKillWithin = 400;
// A client that passes no crash point for this many rounds is stuck.
constexpr std::uint32_t kRoundLimit = 100000;

// The temporary folder is part of a replay: the order a folder lists its files in is the file
// system's.
std::string TempFolderSetting() {
    const char* value = std::getenv("TMPDIR");
    return value != nullptr && *value != '\0' ? "TMPDIR=" + std::string(value) + " " : "";
}

int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

std::string Content(const std::string& tag, std::mt19937& rng) {
    std::uniform_int_distribution<std::size_t> size(1000, 60000);
    std::string text = tag + "\n";
    text.resize(size(rng), static_cast<char>('a' + rng() % 26));
    return text;
}

class CrashSafetyTest : public CloudWorkspaceTest {
protected:
    fs::path Journal() const { return temp_.Path() / "journal"; }

    // The client: works on the workspace until it is killed. Every edit the user makes is
    // journaled ("<file> <tag>") before it is written.
    void Client(unsigned seed) {
        std::mt19937 rng(seed);
        CloudWorkspace ws;
        testing_support::ManualClock clock{kBase + kDay};
        ws.SetClock(clock);
        ws.OpenUserWorkspace(7);
        std::ofstream journal(Journal(), std::ios::app);
        for (std::uint32_t round = 1; round <= kRoundLimit; ++round) {
            clock.SetTick(round * 7);
            const std::int32_t id = static_cast<std::int32_t>(rng() % kFiles) + 1;
            const auto copy = ws.FindLocalCopy(id);
            CloudFileInfo cloud;
            cloud.id = id;
            cloud.refid = id + 100;
            cloud.name = copy ? copy->name : "plan" + std::to_string(id) + ".dwg";
            switch (rng() % 5) {
                case 0: {  // the user saves an edit
                    if (!copy) {
                        break;
                    }
                    // Saved as editors save: a whole new file renamed over the copy.
                    const std::string tag = "edit-" + std::to_string(round);
                    journal << "begin " << id << " " << tag << std::endl;
                    const std::string saving = copy->localPath + ".saving";
                    const std::string content = Content(tag, rng);
                    workspace::CrashPoint("editor.write");
                    std::ofstream(saving, std::ios::binary | std::ios::trunc) << content;
                    workspace::CrashPoint("editor.rename");
                    ::rename(saving.c_str(), copy->localPath.c_str());
                    journal << "done " << id << " " << tag << std::endl;
                    break;
                }
                case 1: {  // a download of a newer cloud version registers
                    const std::string content = Content("cloud-" + std::to_string(round), rng);
                    cloud.fileMD5 = Md5Hex(content);
                    cloud.mcounter = static_cast<std::int32_t>(round);
                    CloudWorkspace::DownloadPlan plan;
                    if (ws.PrepareDownload(cloud, plan) && !plan.reuse) {
                        std::ofstream(plan.target, std::ios::binary) << content;
                    }
                    if (!plan.target.empty()) {
                        CloudFileInfo done = cloud;
                        done.localPath = plan.target.string();
                        ws.RecordLocalFile(done);
                    }
                    break;
                }
                case 2: {  // an upload of the copy registers
                    if (!copy) {
                        break;
                    }
                    fs::path staged;
                    if (ws.PrepareUploadCopy(*copy, staged) && !staged.empty()) {
                        CloudFileInfo done = *copy;
                        done.localPath = staged.string();
                        done.fileMD5 = Md5Hex(ReadFile(staged));
                        done.mcounter = static_cast<std::int32_t>(round);
                        // Registration follows a finished upload: from here the edit is the
                        // cloud's, and a newer version may replace it.
                        journal << "uploaded " << id << " -" << std::endl;
                        ws.RecordLocalFile(done);
                    }
                    break;
                }
                case 3:  // renamed in the cloud
                    if (copy) {
                        static_cast<void>(ws.RenameLocalCopy(
                            id,
                            "plan" + std::to_string(id) + "-" + std::to_string(round % 3) + ".dwg",
                            nullptr));
                    }
                    break;
                default:  // the state of a file is computed
                    cloud.mcounter = static_cast<std::int32_t>(round);
                    static_cast<void>(ws.ComputeState(cloud));
                    break;
            }
        }
    }

    // For each file, the edits of which one must be on disk: the last saved one, and the one
    // being saved when the client died (either may be the content now); none once the last
    // edit was uploaded, also while a later save is unfinished (its content is no saved edit,
    // and the uploaded one is the cloud's).
    std::map<std::int32_t, std::vector<std::string>> LastEdits() const {
        std::map<std::int32_t, std::vector<std::string>> last;
        std::ifstream in(Journal());
        std::string phase;
        std::int32_t id = 0;
        std::string tag;
        while (in >> phase >> id >> tag) {
            auto& edits = last[id];
            if (phase == "begin") {
                if (edits.empty()) {
                    continue;
                }
                edits.resize(1);
                edits.push_back(tag);
            } else if (phase == "done") {
                edits = {tag};
            } else {
                edits.clear();  // uploaded
            }
        }
        return last;
    }

    // The first lines of the user's files in the user folder (base copies and state aside).
    std::multiset<std::string> TagsOnDisk() const {
        std::multiset<std::string> tags;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(User(), ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->is_regular_file() && it->path().extension() == ".dwg") {
                const std::string content = ReadFile(it->path());
                tags.insert(content.substr(0, content.find('\n')));
            }
        }
        return tags;
    }
};

TEST_F(CrashSafetyTest, KilledClientLosesNoEdit) {
    const int rounds = EnvInt("TOLVA_CRASH_ROUNDS", 6);
    const unsigned firstSeed = static_cast<unsigned>(EnvInt("TOLVA_CRASH_SEED", 1));
    // Each file starts synchronised, then edited by the user.
    std::mt19937 setup(firstSeed);
    {
        std::ofstream journal(Journal());
        for (std::int32_t id = 1; id <= kFiles; ++id) {
            const fs::path copy = WriteCopy(User(), {.stamp = Stamp(kBase, id),
                                                     .id = id,
                                                     .name = "plan" + std::to_string(id) + ".dwg",
                                                     .content = "synced\n"});
            Put(copy, Content("initial-edit-" + std::to_string(id), setup));
            journal << "done " << id << " initial-edit-" << id << "\n";
        }
    }
    for (int round = 0; round < rounds; ++round) {
        const unsigned seed = firstSeed + static_cast<unsigned>(round);
        std::mt19937 rng(seed);
        const long dieAt = std::uniform_int_distribution<long>(0, kKillWithin - 1)(rng);
        const ChildEnd ending = RunUntilCrashPoint(
            dieAt, [] {}, [&] { Client(seed); });
        ASSERT_TRUE(ending.killedAtPoint)
            << "seed " << seed << ": the client was not killed at crash point " << dieAt << ": "
            << (ending.finished ? "it passed only " + std::to_string(ending.passed)
                                : ending.trouble);
        const std::string where = "seed " + std::to_string(seed) + ", killed at crash point " +
                                  std::to_string(dieAt) + " (" + ending.point + ")";

        // The next start: scanning twice changes nothing of the user's.
        for (int scan = 0; scan < 2; ++scan) {
            CloudWorkspace next;
            next.SetClock(now_);
            ASSERT_TRUE(next.OpenUserWorkspace(7));
            const auto tags = TagsOnDisk();
            for (const auto& [id, edits] : LastEdits()) {
                if (edits.empty()) {
                    continue;
                }
                const bool kept = std::any_of(edits.begin(), edits.end(),
                                              [&](const auto& tag) { return tags.count(tag) > 0; });
                EXPECT_TRUE(kept) << where << ": the last edit of file " << id << " ("
                                  << edits.front() << ") is gone; replay with "
                                  << TempFolderSetting() << "TOLVA_CRASH_SEED=" << firstSeed
                                  << " TOLVA_CRASH_ROUNDS=" << round + 1;
            }
            for (std::int32_t id = 1; id <= kFiles; ++id) {
                if (const auto copy = next.FindLocalCopy(id)) {
                    EXPECT_TRUE(fs::exists(copy->localPath))
                        << where << ": the copy of file " << id << " is gone; replay with "
                        << TempFolderSetting() << "TOLVA_CRASH_SEED=" << firstSeed
                        << " TOLVA_CRASH_ROUNDS=" << round + 1;
                }
            }
        }
        if (HasFailure()) {
            // What the user folder holds, for the replay.
            std::error_code ec;
            for (fs::recursive_directory_iterator it(User(), ec), end; !ec && it != end;
                 it.increment(ec)) {
                if (it->is_regular_file() && it->path().filename() != "file.cfg") {
                    const std::string content = ReadFile(it->path());
                    std::printf("%s: %s\n", it->path().lexically_relative(User()).c_str(),
                                content.substr(0, content.find('\n')).c_str());
                }
            }
            return;
        }
    }
}

}  // namespace
}  // namespace tolva
