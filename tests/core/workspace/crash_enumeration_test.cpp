// Every operation that changes the workspace on disk, killed at each of its crash points in turn:
// after each death the next start (two scans) still has every saved edit of the user's on disk
// and every copy it registers.
//
//   TOLVA_CRASH_OP=<name>     only that operation (a failure names it).
//   TOLVA_CRASH_POINT=<k>     only the death at its k-th crash point (from 0).
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crash_harness.h"
#include "workspace_fixture.h"

namespace tolva {
namespace {

using namespace workspace_testing;  // NOLINT(google-build-using-namespace)

// Larger than any operation's number of crash points: an operation that still dies here loops.
constexpr long kPointLimit = 1000;
constexpr std::int32_t kUser = 7;

// What an operation needs besides the workspace: the user folder and the paths the set-up wrote.
struct Scene {
    fs::path user;
    fs::path edited;        // file 2's copy
    fs::path conflictCopy;  // the recorded conflict copy of file 3
};

// A workspace in the state the set-up left; extra debris for the scans' own clean-up steps.
enum class Setting { kPlain, kDebris };

struct Operation {
    const char* name;
    Setting setting;
    // A saved edit the operation lets go on purpose (a conflict copy the user forgets).
    const char* released;
    // Runs in the child, crash points counted; `ws` is open unless the operation opens it.
    bool opensItself;
    std::function<void(CloudWorkspace& ws, const Scene& scene)> run;
};

CloudFileInfo Cloud(std::int32_t id, const std::string& name, const std::string& content,
                    std::int32_t mcounter) {
    CloudFileInfo cloud;
    cloud.id = id;
    cloud.refid = id + 100;
    cloud.name = name;
    cloud.fileMD5 = Md5Hex(content);
    cloud.mcounter = mcounter;
    return cloud;
}

// Prepares the target, writes what the transfer would (unless the base copy served it) and
// registers it.
void Download(CloudWorkspace& ws, const CloudFileInfo& cloud, const std::string& content) {
    CloudWorkspace::DownloadPlan plan;
    if (ws.PrepareDownload(cloud, plan) && !plan.reuse && !plan.target.empty()) {
        std::ofstream(plan.target, std::ios::binary) << content;
    }
    if (!plan.target.empty()) {
        CloudFileInfo done = cloud;
        done.localPath = plan.target.string();
        ws.RecordLocalFile(done);
    }
}

void Upload(CloudWorkspace& ws, std::int32_t id) {
    const auto copy = ws.FindLocalCopy(id);
    fs::path staged;
    if (copy && ws.PrepareUploadCopy(*copy, staged) && !staged.empty()) {
        CloudFileInfo done = *copy;
        done.localPath = staged.string();
        done.fileMD5 = Md5Hex(ReadFile(staged));
        done.mcounter = copy->mcounter + 1;
        ws.RecordLocalFile(done);
    }
}

const std::vector<Operation>& Operations() {
    static const std::vector<Operation> operations = {
        {"download-new", Setting::kPlain, nullptr, false,
         [](CloudWorkspace& ws, const Scene&) {
             Download(ws, Cloud(11, "plan11.dwg", "cloud-11\n", 1), "cloud-11\n");
         }},
        {"download-over-unedited", Setting::kPlain, nullptr, false,
         [](CloudWorkspace& ws, const Scene&) {
             Download(ws, Cloud(1, "plan1.dwg", "cloud-1b\n", 4), "cloud-1b\n");
         }},
        // The edit is set aside as a conflict copy before the newer version replaces it.
        {"download-over-edited", Setting::kPlain, nullptr, false,
         [](CloudWorkspace& ws, const Scene&) {
             Download(ws, Cloud(2, "plan2.dwg", "cloud-2b\n", 4), "cloud-2b\n");
         }},
        // The same content again: the target is filled from the base copy.
        {"download-from-base-copy", Setting::kPlain, nullptr, false,
         [](CloudWorkspace& ws, const Scene&) {
             Download(ws, Cloud(1, "plan1.dwg", "synced-1\n", 4), "synced-1\n");
         }},
        {"upload-edited", Setting::kPlain, nullptr, false,
         [](CloudWorkspace& ws, const Scene&) { Upload(ws, 2); }},
        {"upload-unedited", Setting::kPlain, nullptr, false,
         [](CloudWorkspace& ws, const Scene&) { Upload(ws, 1); }},
        {"rename", Setting::kPlain, nullptr, false,
         [](CloudWorkspace& ws, const Scene&) {
             static_cast<void>(ws.RenameLocalCopy(2, "plan2-renamed.dwg", nullptr));
         }},
        {"rename-over-base-copy", Setting::kPlain, nullptr, false,
         [](CloudWorkspace& ws, const Scene&) {
             static_cast<void>(ws.RenameLocalCopy(2, "plan2", nullptr));
         }},
        // The new name's base copy would be the old name.
        {"rename-adding-extension", Setting::kPlain, nullptr, false,
         [](CloudWorkspace& ws, const Scene&) {
             static_cast<void>(ws.RenameLocalCopy(2, "plan2.dwg.bak", nullptr));
         }},
        // Forgetting an edited copy sets the edit aside.
        {"set-aside-edited", Setting::kPlain, nullptr, false,
         [](CloudWorkspace& ws, const Scene&) { static_cast<void>(ws.ForgetLocalCopy(2)); }},
        // A copy another program holds open is marked gone instead, for the next start.
        {"forget-in-use", Setting::kPlain, nullptr, false,
         [](CloudWorkspace& ws, const Scene& scene) {
             const HeldOpenElsewhere held(scene.edited);
             static_cast<void>(ws.ForgetLocalCopy(2));
         }},
        {"forget-unedited", Setting::kPlain, nullptr, false,
         [](CloudWorkspace& ws, const Scene&) { static_cast<void>(ws.ForgetLocalCopy(1)); }},
        {"forget-conflict-copy", Setting::kPlain, "conflict-3", false,
         [](CloudWorkspace& ws, const Scene& scene) {
             static_cast<void>(ws.ForgetConflictCopy(scene.conflictCopy));
         }},
        {"compute-state", Setting::kPlain, nullptr, false,
         [](CloudWorkspace& ws, const Scene&) {
             static_cast<void>(ws.ComputeState(Cloud(2, "plan2.dwg", "cloud-2b\n", 4)));
             static_cast<void>(ws.ComputeState(Cloud(1, "plan1.dwg", "synced-1\n", 3)));
         }},
        {"open-plain", Setting::kPlain, nullptr, true,
         [](CloudWorkspace& ws, const Scene&) { static_cast<void>(ws.OpenUserWorkspace(kUser)); }},
        // Two records of one file, copies gone from the cloud, records without copies, an empty
        // shell, an expired base copy and a forgotten conflict copy.
        {"open-with-debris", Setting::kDebris, "released-10", true,
         [](CloudWorkspace& ws, const Scene&) { static_cast<void>(ws.OpenUserWorkspace(kUser)); }},
    };
    return operations;
}

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

class CrashEnumerationTest : public CloudWorkspaceTest {
protected:
    // A fresh workspace: file 1 synchronised, file 2 edited by the user, file 3 a conflict copy.
    // Gives the edits that must survive.
    std::vector<std::string> Populate(Setting setting, Scene& scene) {
        std::error_code ec;
        fs::remove_all(temp_.Path() / "docs", ec);
        scene.user = User(kUser);
        WriteCopy(
            scene.user,
            {.stamp = Stamp(kBase, 1), .id = 1, .name = "plan1.dwg", .content = "synced-1\n"});
        scene.edited = WriteCopy(
            scene.user,
            {.stamp = Stamp(kBase, 2), .id = 2, .name = "plan2.dwg", .content = "synced-2\n"});
        Put(scene.edited, "edit-2\n");
        scene.conflictCopy =
            WriteCopy(workspace::ConflictFolder(scene.user), {.stamp = Stamp(kBase, 3),
                                                              .id = 3,
                                                              .name = "plan3_conflicted.dwg",
                                                              .content = "conflict-3\n",
                                                              .syncState = kSyncConflicted,
                                                              .withBase = false});
        std::vector<std::string> edits = {"edit-2", "conflict-3"};
        if (setting == Setting::kDebris) {
            // File 4: two records, the older copy edited; file 5: two records, none edited.
            Put(WriteCopy(scene.user, {.stamp = Stamp(kBase - kHour, 4),
                                       .id = 4,
                                       .name = "plan4.dwg",
                                       .content = "synced-4\n"}),
                "edit-4\n");
            WriteCopy(scene.user, {.stamp = Stamp(kBase, 5),
                                   .id = 4,
                                   .name = "plan4.dwg",
                                   .content = "cloud-4\n",
                                   .mcounter = 4});
            WriteCopy(scene.user, {.stamp = Stamp(kBase - kHour, 6),
                                   .id = 5,
                                   .name = "plan5.dwg",
                                   .content = "synced-5\n"});
            WriteCopy(scene.user, {.stamp = Stamp(kBase, 7),
                                   .id = 5,
                                   .name = "plan5.dwg",
                                   .content = "cloud-5\n",
                                   .mcounter = 4});
            // Gone from the cloud: file 6 edited, file 7 not.
            Put(WriteCopy(scene.user, {.stamp = Stamp(kBase, 8),
                                       .id = 6,
                                       .name = "plan6.dwg",
                                       .content = "synced-6\n",
                                       .inCloud = 0}),
                "edit-6\n");
            WriteCopy(scene.user, {.stamp = Stamp(kBase, 9),
                                   .id = 7,
                                   .name = "plan7.dwg",
                                   .content = "synced-7\n",
                                   .inCloud = 0});
            // File 8's copy deleted by hand, base copy left.
            WriteCopy(scene.user, {.stamp = Stamp(kBase, 10),
                                   .id = 8,
                                   .name = "plan8.dwg",
                                   .content = "synced-8\n",
                                   .withFile = false});
            // A shell a killed state writer left.
            Put(scene.user / Stamp(kBase, 11) / "file.cfg.tmp-Ab12Cd", "");
            // File 9, edited, with a base copy past its keeping time.
            Put(WriteCopy(scene.user, {.stamp = Stamp(kBase - 30 * kDay, 12),
                                       .id = 9,
                                       .name = "plan9.dwg",
                                       .content = "synced-9\n"}),
                "edit-9\n");
            // A conflict copy the user let go that could not be deleted then.
            WriteCopy(workspace::ConflictFolder(scene.user), {.stamp = Stamp(kBase, 13),
                                                              .id = 10,
                                                              .name = "plan10_conflicted.dwg",
                                                              .content = "released-10\n",
                                                              .inCloud = 0,
                                                              .withBase = false});
            edits.insert(edits.end(), {"edit-4", "edit-6", "edit-9"});
        }
        return edits;
    }

    // The next start, twice: the required edits are on disk and every registered copy exists.
    void CheckNextStarts(const std::vector<std::string>& edits, const std::string& where) {
        for (int scan = 0; scan < 2; ++scan) {
            CloudWorkspace next;
            next.SetClock(now_);
            ASSERT_TRUE(next.OpenUserWorkspace(kUser)) << where;
            const auto tags = UserTags(User(kUser));
            for (const std::string& edit : edits) {
                EXPECT_GT(tags.count(edit), 0U) << where << ": the edit " << edit << " is gone";
            }
            for (std::int32_t id = 1; id <= 11; ++id) {
                if (const auto copy = next.FindLocalCopy(id)) {
                    EXPECT_TRUE(fs::exists(copy->localPath))
                        << where << ": the registered copy of file " << id << " ("
                        << copy->localPath << ") is missing";
                }
            }
        }
    }

    void PrintUserFolder() const {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(User(kUser), ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code typeEc;
            if (it->is_regular_file(typeEc)) {
                const std::string content = ReadFile(it->path());
                std::printf("  %s: %s\n", it->path().lexically_relative(User(kUser)).c_str(),
                            content.substr(0, content.find('\n')).c_str());
            }
        }
    }
};

TEST_F(CrashEnumerationTest, EveryCrashPointOfEveryOperationKeepsTheSavedEdits) {
    const std::string onlyOperation = EnvText("TOLVA_CRASH_OP");
    const std::string onlyPointText = EnvText("TOLVA_CRASH_POINT");
    const long onlyPoint = onlyPointText.empty() ? -1 : std::atol(onlyPointText.c_str());
    int operations = 0;
    long points = 0;
    std::string perOperation;
    for (const Operation& operation : Operations()) {
        if (!onlyOperation.empty() && onlyOperation != operation.name) {
            continue;
        }
        ++operations;
        const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        for (long k = onlyPoint < 0 ? 0 : onlyPoint; k < kPointLimit; ++k) {
            const int partsBefore = result->total_part_count();
            Scene scene;
            std::vector<std::string> edits = Populate(operation.setting, scene);
            if (operation.released != nullptr) {
                std::erase(edits, operation.released);
            }
            CloudWorkspace ws;
            ws.SetClock(now_);
            const ChildEnd end = RunUntilCrashPoint(
                k,
                [&] {
                    if (!operation.opensItself) {
                        static_cast<void>(ws.OpenUserWorkspace(kUser));
                    }
                },
                [&] { operation.run(ws, scene); });
            const std::string where =
                std::string("operation ") + operation.name +
                (end.finished
                     ? ", finished"
                     : ", killed at crash point " + std::to_string(k) + " (" + end.point + ")") +
                "; replay with TOLVA_CRASH_OP=" + operation.name +
                " TOLVA_CRASH_POINT=" + std::to_string(k) +
                " workspace_tests --gtest_filter=CrashEnumerationTest.*";
            EXPECT_TRUE(end.killedAtPoint || end.finished) << where << ": " << end.trouble;
            if (end.killedAtPoint || end.finished) {
                CheckNextStarts(edits, where);
            }
            if (result->total_part_count() != partsBefore) {
                // The first failing point of an operation is enough; the others go on.
                std::printf("%s; the user folder holds:\n", where.c_str());
                PrintUserFolder();
                break;
            }
            EXPECT_LT(k, kPointLimit - 1) << where << ": still dying at crash point " << k;
            if (end.finished || onlyPoint >= 0) {
                if (end.finished) {
                    points += end.passed;
                    perOperation += std::string(perOperation.empty() ? "" : ", ") + operation.name +
                                    " " + std::to_string(end.passed);
                }
                break;
            }
        }
    }
    RecordProperty("operations", operations);
    RecordProperty("crash_points", static_cast<int>(points));
    std::printf(
        "crash enumeration: %d operations, %ld crash points, each a death and two starts (%s)\n",
        operations, points, perOperation.c_str());
    EXPECT_GT(operations, 0) << "no operation named " << onlyOperation;
}

}  // namespace
}  // namespace tolva
