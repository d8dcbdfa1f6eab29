// workspace_bench <folder>: signing in to a workspace of 10000 local copies (each a stamp folder
// with a small drawing, its base copy and "file.cfg") and computing every copy's state, as the
// window does after sign-in, against `cat` reading the same 10000 "file.cfg" files. With no
// digest known (the first sign-in of a process) every copy is read: that part is set against
// `md5sum` of the same drawings. Best of five runs each after one warm-up of all; the peak
// resident size of the runs. The tree is made once in <folder> and reused; the workspace clock
// stays a day after its stamps, so no base copy expires and the scan leaves the tree as it found
// it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "identity/md5.h"
#include "workspace/cloud_workspace.h"
#include "workspace/layout.h"
#include "workspace/stamp_folder.h"
#include "workspace/state_files.h"

namespace {

namespace fs = std::filesystem;
using tolva::bench::StatusKiB;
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

// Starts the peak resident size afresh from the current one.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;  // NOLINT(cert-env33-c): a benchmark's own tools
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
    const std::string files = "find '" + user.string() + "'";
    const std::string cat = files + " -name file.cfg -print0 | xargs -0 cat > /dev/null";
    const std::string md5sum = files + " -name '*.dwg' -print0 | xargs -0 md5sum > /dev/null";

    // The cloud's side of every copy, as the window's listing has it: unchanged since the download.
    std::vector<tolva::CloudFileInfo> cloud(kCopies);
    for (int i = 0; i < kCopies; ++i) {
        cloud[i].id = 100000 + i;
        cloud[i].mcounter = 1;
    }
    // The window's rows: every copy's state after the scan.
    const auto computeStates = [&] {
        int synchronised = 0;
        for (const auto& file : cloud) {
            synchronised += workspace.ComputeState(file) == tolva::kSyncSynchronized ? 1 : 0;
        }
        return synchronised;
    };

    // Warm all sides: the same page cache for each. The first opening makes "img".
    workspace.OpenUserWorkspace(kUserId);
    const std::size_t entriesBefore = CountEntries(user);
    if (!Shell(cat) || !Shell(md5sum) || computeStates() != kCopies) {
        static_cast<void>(std::fprintf(stderr, "workspace_bench: warm-up failed\n"));
        return 1;
    }
    ResetPeak();
    const long residentBefore = StatusKiB("VmRSS");

    // Signing in with no digest known (the first sign-in of the process): every copy is read.
    std::uint64_t hashedCold = 0;
    double coldScan = 1e18;
    const double cold = BestSeconds([&] {
        workspace.Digests().Clear();
        const std::uint64_t before = workspace.Digests().FilesHashed();
        const auto start = Clock::now();
        workspace.OpenUserWorkspace(kUserId);
        coldScan = std::min(coldScan, std::chrono::duration<double>(Clock::now() - start).count());
        static_cast<void>(computeStates());
        hashedCold = workspace.Digests().FilesHashed() - before;
    });
    const long peakCold = StatusKiB("VmHWM");
    // Signing in again in the same process: the digests of unchanged copies are known.
    static_cast<void>(computeStates());
    int synchronised = 0;
    std::uint64_t hashedWarm = 0;
    const double warm = BestSeconds([&] {
        const std::uint64_t before = workspace.Digests().FilesHashed();
        workspace.OpenUserWorkspace(kUserId);
        synchronised = computeStates();
        hashedWarm = workspace.Digests().FilesHashed() - before;
    });
    const double scan = BestSeconds([&] { workspace.OpenUserWorkspace(kUserId); });
    const long peak = StatusKiB("VmHWM");
    const double peerCat = BestSeconds([&] { static_cast<void>(Shell(cat)); });
    const double peerMd5 = BestSeconds([&] { static_cast<void>(Shell(md5sum)); });

    const std::size_t copies = workspace.LocalCopyCount();
    const std::size_t entriesAfter = CountEntries(user);
    const double coldStates = cold - coldScan;
    std::printf("sign-in with %zu local copies of 2 KiB (best of %d)\n", copies, kRounds);
    std::printf("  scan alone (OpenUserWorkspace)     %8.1f ms   %.2f x cat\n", scan * 1000.0,
                scan / peerCat);
    std::printf(
        "  scan + states, digests known       %8.1f ms   %.2f x cat (target: at most 1.5)\n",
        warm * 1000.0, warm / peerCat);
    std::printf("  scan + states, no digest known     %8.1f ms   (every copy read: %llu files)\n",
                cold * 1000.0, static_cast<unsigned long long>(hashedCold));
    std::printf("    of which the states (hashing)    %8.1f ms   %.2f x md5sum\n",
                coldStates * 1000.0, coldStates / peerMd5);
    std::printf("  find | xargs cat file.cfg          %8.1f ms\n", peerCat * 1000.0);
    std::printf("  find | xargs md5sum *.dwg          %8.1f ms\n", peerMd5 * 1000.0);
    std::printf("  synchronised %d, read again with digests known %llu\n", synchronised,
                static_cast<unsigned long long>(hashedWarm));
    std::printf(
        "  peak resident %.1f MiB (%.1f MiB above the opened workspace; %.1f MiB after the first "
        "sign-ins)\n",
        static_cast<double>(peak) / 1024.0, static_cast<double>(peak - residentBefore) / 1024.0,
        static_cast<double>(peakCold) / 1024.0);
    if (copies != static_cast<std::size_t>(kCopies) || entriesAfter != entriesBefore ||
        synchronised != kCopies) {
        static_cast<void>(std::fprintf(stderr,
                                       "workspace_bench: expected %d synchronised copies and an "
                                       "unchanged tree (%zu entries before, %zu after)\n",
                                       kCopies, entriesBefore, entriesAfter));
        return 1;
    }
    tolva::workspace::SetDocumentsFolderOverride(std::nullopt);
    return 0;
}
