#pragma once
// A workspace over a documents folder of the test's own, with a clock the test sets, and copies
// written as downloads leave them.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "bytes.h"
#include "held_open.h"
#include "identity/md5.h"
#include "manual_clock.h"
#include "temp_dir.h"
#include "workspace/cloud_workspace.h"
#include "workspace/layout.h"
#include "workspace/stamp_folder.h"
#include "workspace/state_files.h"

namespace tolva::workspace_testing {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kBase = 1700000000;  // 2023-11-14

inline std::string Stamp(std::int64_t time, std::int32_t tick = 1) {
    return workspace::MakeStampName(static_cast<std::time_t>(time), tick);
}

inline void Put(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

using testing_support::HeldOpenElsewhere;

// One copy as a download leaves it: the file, its base copy and "file.cfg".
struct CopyLayout {
    std::string stamp;
    std::int32_t id = 1;
    std::string name = "plan.dwg";
    std::string content = "drawing";
    std::int32_t mcounter = 3;
    std::int32_t inCloud = 1;
    std::int32_t syncState = kSyncSynchronized;
    std::optional<std::string> recordedPath{};  // what "file.cfg" claims, when not the real path
    bool withFile = true;
    bool withBase = true;
};

class CloudWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace::SetDocumentsFolderOverride(temp_.Path() / "docs");
        ws_.SetClock(now_);
    }
    void TearDown() override { workspace::SetDocumentsFolderOverride(std::nullopt); }

    [[nodiscard]] fs::path User(std::int32_t userId = 7) const {
        return workspace::UserFolder(workspace::WorkspaceRoot(temp_.Path() / "docs"), userId);
    }

    // Writes the copy into `parent` (a user folder or its "conflict" folder); gives its path.
    static fs::path WriteCopy(const fs::path& parent, const CopyLayout& layout) {
        const fs::path folder = parent / layout.stamp;
        fs::create_directories(folder);
        fs::path file = folder / layout.name;
        if (layout.withFile) {
            std::ofstream(file, std::ios::binary) << layout.content;
        }
        if (const auto base = workspace::BaseCopyPath(file); base && layout.withBase) {
            std::ofstream(*base, std::ios::binary) << layout.content;
        }
        CloudFileInfo record;
        record.id = layout.id;
        record.name = layout.name;
        record.size = static_cast<std::int64_t>(layout.content.size());
        record.localPath = layout.recordedPath.value_or(file.string());
        record.fileMD5 = Md5Hex(layout.content);
        record.mcounter = layout.mcounter;
        record.syncState = layout.syncState;
        EXPECT_TRUE(workspace::WriteLocalState(folder, &record, layout.inCloud, nullptr));
        return file;
    }

    TempDir temp_;
    testing_support::ManualClock now_{kBase + kDay};
    CloudWorkspace ws_;
};

}  // namespace tolva::workspace_testing
