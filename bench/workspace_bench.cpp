// workspace_bench <folder>: signing in to a workspace of 10000 local copies (each a stamp folder
// with a small drawing, its base copy and "file.cfg") against `cat` reading the same 10000
// "file.cfg" files, best of five runs each after one warm-up of both. The tree is made once in
// <folder> and reused; the workspace clock stays a day after its stamps, so no base copy expires
// and the scan leaves the tree as it found it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "identity/md5.h"
#include "workspace/cloud_workspace.h"
#include "workspace/layout.h"
#include "workspace/stamp_folder.h"
#include "workspace/state_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCopies = 10000;
constexpr std::int32_t kUserId = 4242;
constexpr std::int64_t kStampTime = 1700000000;
constexpr std::int64_t kDay = 86400;
constexpr int kRounds = 5;

bool BuildTree(const fs::path& user) {
    const std::string content(2048, 'd');
    const std::string digest = tolva::Md5Hex(content);
    for (int i = 0; i < kCopies; ++i) {
        const fs::path folder = user / tolva::workspace::MakeStampName(
                                           static_cast<std::time_t>(kStampTime + i % 600), i);
        std::error_code ec;
        fs::create_directories(folder, ec);
        const std::string name = "drawing-" + std::to_string(i) + ".dwg";
        std::ofstream(folder / name, std::ios::binary) << content;
        std::ofstream(*tolva::workspace::BaseCopyPath(folder / name), std::ios::binary) << content;
        tolva::CloudFileInfo record;
        record.id = 100000 + i;
        record.refid = record.id;
        record.parentId = 7;
        record.size = static_cast<std::int64_t>(content.size());
        record.name = name;
        record.type = "dwg";
        record.modifytime = "2023-11-14 22:13:20";
        record.localTime = record.modifytime;
        record.localPath = (folder / name).string();
        record.fileMD5 = digest;
        record.mcounter = 1;
        record.syncState = tolva::kSyncSynchronized;
        tolva::platform::Error error;
        if (!tolva::workspace::WriteLocalState(folder, &record, 1, &error)) {
            static_cast<void>(std::fprintf(stderr, "workspace_bench: %s\n", error.message.c_str()));
            return false;
        }
    }
    return true;
}

std::size_t CountEntries(const fs::path& folder) {
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

template <typename Run>
double BestSeconds(Run run) {
    auto best = Clock::duration::max();
    for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, Clock::now() - start);
    }
    return std::chrono::duration<double>(best).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        static_cast<void>(std::fprintf(stderr, "usage: workspace_bench <folder>\n"));
        return 2;
    }
    const fs::path base = fs::absolute(argv[1]);
    const fs::path documents = base / "docs";
    const fs::path user =
        tolva::workspace::UserFolder(tolva::workspace::WorkspaceRoot(documents), kUserId);
    const fs::path ready = base / "ready";
    if (!fs::exists(ready)) {
        std::error_code ec;
        fs::remove_all(base, ec);
        fs::create_directories(user);
        std::printf("making %d local copies in %s\n", kCopies, user.c_str());
        if (!BuildTree(user)) {
            return 1;
        }
        std::ofstream(ready) << "tree complete\n";
    }
    tolva::workspace::SetDocumentsFolderOverride(documents);

    // The copies are a day old.
    class BenchClock final : public tolva::platform::Clock {
    public:
        std::uint32_t Tick() override { return 0; }
        std::chrono::system_clock::time_point WallTime() override {
            return std::chrono::system_clock::time_point(std::chrono::seconds(kStampTime + kDay));
        }
    } clock;
    tolva::CloudWorkspace workspace;
    workspace.SetClock(clock);
    const std::string command =
        "find '" + user.string() + "' -name file.cfg -print0 | xargs -0 cat > /dev/null";

    // Warm both: the same cache state for each. The first opening makes "img".
    workspace.OpenUserWorkspace(kUserId);
    const std::size_t entriesBefore = CountEntries(user);
    if (std::system(command.c_str()) != 0) {
        static_cast<void>(std::fprintf(stderr, "workspace_bench: %s failed\n", command.c_str()));
        return 1;
    }

    const double ours = BestSeconds([&] { workspace.OpenUserWorkspace(kUserId); });
    const double theirs = BestSeconds([&] { static_cast<void>(std::system(command.c_str())); });

    const std::size_t copies = workspace.LocalCopyCount();
    const std::size_t entriesAfter = CountEntries(user);
    std::printf("local copies              %zu\n", copies);
    std::printf("OpenUserWorkspace         %8.1f ms\n", ours * 1000.0);
    std::printf("find | xargs cat file.cfg %8.1f ms\n", theirs * 1000.0);
    std::printf("ratio                     %8.2f (ours / cat)\n", ours / theirs);
    if (copies != static_cast<std::size_t>(kCopies) || entriesAfter != entriesBefore) {
        static_cast<void>(std::fprintf(stderr,
                                       "workspace_bench: expected %d copies and an unchanged tree "
                                       "(%zu entries before, %zu after)\n",
                                       kCopies, entriesBefore, entriesAfter));
        return 1;
    }
    tolva::workspace::SetDocumentsFolderOverride(std::nullopt);
    return 0;
}
