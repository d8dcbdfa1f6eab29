// sync_state_bench <folder>: the states of 1000 local copies of 1 MiB. The first computation
// reads every copy (against `md5sum` of the same files); computing them again finds the digests
// of the unchanged copies in the cache (against `find` printing the size and time of the same
// files). Best of five runs each, after a warm-up of both; the tree is made once and reused.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "identity/md5.h"
#include "workspace/cloud_workspace.h"
#include "workspace/layout.h"
#include "workspace/state_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCopies = 1000;
// 1 << 20 bytes is 1048576, so each copy is exactly 1 MiB.
constexpr std::size_t kSize = std::size_t{1} << 20;
// The same id is used to build the tree's folder and to open the workspace, so the two always
// agree.
constexpr std::int32_t kUserId = 4243;
// Every stamp folder shares this time; MakeStampName also receives the index, which sets the
// folders apart.
constexpr std::int64_t kStampTime = 1700000000;
constexpr int kRounds = 5;

// Each copy gets fresh random content, its own stamp folder, and a "file.cfg" record whose MD5
// matches the content, with id 200000 + i and mcounter 1. These are the values the cloud list in
// main uses.
bool BuildTree(const fs::path& user) {
    std::mt19937_64 rng(7);
    std::string content(kSize, '\0');
    for (int i = 0; i < kCopies; ++i) {
        // The loop moves 8 bytes at a time; since kSize is a multiple of 8, every byte is
        // overwritten.
        for (std::size_t at = 0; at + 8 <= content.size(); at += 8) {
            const std::uint64_t word = rng();
            // Copies the word's bytes in host order into the buffer.
            content.replace(at, 8, reinterpret_cast<const char*>(&word), 8);
        }
        const fs::path folder =
            user / tolva::workspace::MakeStampName(static_cast<std::time_t>(kStampTime), i);
        fs::create_directories(folder);
        const std::string name = "drawing-" + std::to_string(i) + ".dwg";
        std::ofstream(folder / name, std::ios::binary) << content;
        tolva::CloudFileInfo record;
        record.id = 200000 + i;
        record.refid = record.id;
        record.size = static_cast<std::int64_t>(content.size());
        record.name = name;
        record.localPath = (folder / name).string();
        record.fileMD5 = tolva::Md5Hex(content);
        record.mcounter = 1;
        tolva::platform::Error error;
        // The build stops at the first failure. The ready marker is then never written, so the
        // next run rebuilds the tree.
        if (!tolva::workspace::WriteLocalState(folder, &record, 1, &error)) {
            std::fprintf(stderr, "sync_state_bench: %s\n", error.message.c_str());
            return false;
        }
    }
    return true;
}

template <typename Run>
double BestSeconds(Run run) {
    // Starts from the largest duration, so the first run always becomes the best.
    auto best = Clock::duration::max();
    for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, Clock::now() - start);
    }
    return std::chrono::duration<double>(best).count();
}

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sync_state_bench <folder>\n");
        return 2;
    }
    const fs::path base = fs::absolute(argv[1]);
    const fs::path documents = base / "docs";
    const fs::path user =
        tolva::workspace::UserFolder(tolva::workspace::WorkspaceRoot(documents), kUserId);
    const fs::path ready = base / "ready";
    // The tree is built only when the ready marker is missing. base is cleared first, so a tree
    // left half built by an interrupted run is discarded.
    if (!fs::exists(ready)) {
        std::error_code ec;
        fs::remove_all(base, ec);
        fs::create_directories(user);
        std::printf("making %d local copies of 1 MiB in %s\n", kCopies, user.c_str());
        if (!BuildTree(user)) {
            return 1;
        }
        std::ofstream(ready) << "tree complete\n";
    }
    tolva::workspace::SetDocumentsFolderOverride(documents);
    tolva::CloudWorkspace workspace;
    workspace.OpenUserWorkspace(kUserId);
    // The cloud side uses the same ids, with mcounter 1 as written in each record, so an unchanged
    // copy computes as synchronised.
    std::vector<tolva::CloudFileInfo> cloud(kCopies);
    for (int i = 0; i < kCopies; ++i) {
        cloud[i].id = 200000 + i;
        cloud[i].mcounter = 1;
    }
    const auto computeAll = [&] {
        int synchronised = 0;
        for (const auto& file : cloud) {
            synchronised += workspace.ComputeState(file) == tolva::kSyncSynchronized ? 1 : 0;
        }
        return synchronised;
    };
    const std::string files = "find '" + user.string() + "' -name '*.dwg'";
    const std::string md5sum = files + " -print0 | xargs -0 md5sum > /dev/null";
    // find prints each file's size and modification time; the doubled backslash reaches find as
    // \n.
    const std::string stat = files + " -printf '%s %T@\\n' > /dev/null";

    // Warm-up: the page cache holds the files for both sides.
    if (!Shell(md5sum) || !Shell(stat) || computeAll() != kCopies) {
        std::fprintf(stderr, "sync_state_bench: warm-up failed\n");
        return 1;
    }
    // Clearing the digests before each run forces every copy to be read and hashed again.
    const double first = BestSeconds([&] {
        workspace.Digests().Clear();
        static_cast<void>(computeAll());
    });
    const double peerMd5 = BestSeconds([&] { static_cast<void>(Shell(md5sum)); });
    // One computation after clearing fills the cache, and hashedBefore takes the counter as the
    // baseline after that filling.
    workspace.Digests().Clear();
    static_cast<void>(computeAll());
    const std::uint64_t hashedBefore = workspace.Digests().FilesHashed();
    int synchronised = 0;
    const double again = BestSeconds([&] { synchronised = computeAll(); });
    // Counts the files hashed across all five runs of recomputing, which must be zero for
    // unchanged copies.
    const std::uint64_t rehashed = workspace.Digests().FilesHashed() - hashedBefore;
    const double peerStat = BestSeconds([&] { static_cast<void>(Shell(stat)); });

    // 1000 copies × 1048576 bytes / 1048576 = 1000 MiB.
    const double mib = static_cast<double>(kCopies) * static_cast<double>(kSize) / (1 << 20);
    std::printf("copies %d of 1 MiB, synchronised %d, read again on recomputing %llu\n", kCopies,
                synchronised, static_cast<unsigned long long>(rehashed));
    // The ratio is md5sum's time over ours: at 0.75, our first computation takes about 1.33 times
    // as long as md5sum.
    std::printf(
        "first states      %8.1f ms %8.1f MiB/s   md5sum %8.1f ms %8.1f MiB/s   "
        "ratio %.2f (target >= 0.75)\n",
        first * 1000, mib / first, peerMd5 * 1000, mib / peerMd5, peerMd5 / first);
    std::printf(
        "states again      %8.1f ms   find -printf size,time %8.1f ms   "
        "ratio %.2f (target <= 3)\n",
        again * 1000, peerStat * 1000, again / peerStat);
    tolva::workspace::SetDocumentsFolderOverride(std::nullopt);
    // Success requires every copy synchronised and no file hashed again.
    return synchronised == kCopies && rehashed == 0 ? 0 : 1;
}
