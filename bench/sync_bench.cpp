// sync_bench [WORKDIR [BIGFILE]]: synchronising files from the stand-in service (its own process)
// through SyncFile with a report window, against one curl process downloading the same addresses;
// files per second (bytes per second for the big file), best of three rounds each:
//   - 200 files of 256 KiB, 2000 files of 4 KiB, and BIGFILE (1 GiB in scripts/bench.sh) once;
//   - then the cost per file of each step a synchronised download of 256 KiB takes, alone.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <tolva/platform/notify_target.h>

#include "bench_session.h"
#include "identity/md5.h"
#include "service_process.h"
#include "session/cloud_mgr.h"
#include "tasks/cloud_task_mgr.h"
#include "transport/cloud_transfer.h"
#include "transport/form_builder.h"
#include "workspace/layout.h"
#include "workspace/state_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// This id is used to sign in and also to reopen the workspace in ForgetLocalCopies, so the two
// must stay the same.
constexpr std::int32_t kUser = 10001;
constexpr int kRounds = 3;
constexpr const char* kDevice = "52-54-00-AB-CD-EF-00-00";

// Uses the steady clock, so changes to the wall clock during a race do not distort its times.
double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Empties the local workspace, so that every file is unsynchronised again.
void ForgetLocalCopies(tolva::CCloudMgr& mgr) {
    // The folder is read before ClearWorkspace, so the removal below targets the folder the
    // workspace was using.
    const fs::path user = mgr.Workspace().UserFolder();
    mgr.Workspace().ClearWorkspace();
    std::error_code ec;
    // The error_code overload keeps a missing or partly removable folder from throwing.
    fs::remove_all(user, ec);
    // Reopens the user's workspace, empty now, so the next SyncFile calls have a workspace to
    // write into.
    mgr.Workspace().OpenUserWorkspace(kUser);
}

// Runs the step once for each file and returns the mean in milliseconds. For example, 200 files
// taking 0.5 s give 0.5 * 1000 / 200 = 2.5 ms.
template <typename Step>
double MillisecondsPerFile(const std::vector<tolva::CloudFileInfo>& files, Step step) {
    const auto start = Clock::now();
    for (const auto& file : files) {
        step(file);
    }
    return Seconds(start) * 1000.0 / static_cast<double>(files.size());
}

class Bench {
public:
    // The task manager is started before it is handed to mgr_, so SyncFile finds a running manager
    // to queue on.
    Bench(tolva::CCloudMgr& mgr, fs::path work) : mgr_(mgr), work_(std::move(work)) {
        tasks_.Start();
        mgr_.SetTaskManager(&tasks_);
    }
    // Copying is deleted because the object owns a started task manager whose address mgr_ holds.
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;
    ~Bench() {
        // Detaching comes before Shutdown, in the reverse order of the constructor, so mgr_ never
        // points at a stopped manager.
        mgr_.SetTaskManager(nullptr);
        tasks_.Shutdown();
    }

    // Uploads the sources into a new cloud folder; false when the service did not take them all.
    bool Upload(const std::string& folderName, const std::vector<fs::path>& sources) {
        tolva::CloudFileInfo folder;
        folder.parentId = 0;
        folder.name = folderName;
        // CreateFolder fills folder.id, which then serves as the parent for every upload and for
        // the listing.
        if (!mgr_.CreateFolder(folder, nullptr)) {
            std::cerr << "no folder " << folderName << "\n";
            return false;
        }
        for (const auto& source : sources) {
            if (!mgr_.UploadLocalFile(folder.id, source.string(), "", nullptr, nullptr)) {
                std::cerr << "upload of " << source << " failed\n";
                return false;
            }
        }
        tolva::CloudItemList listed;
        // A listing whose count differs from the number of sources means the service did not keep
        // every upload.
        if (!mgr_.ListFiles(folder.id, listed, nullptr) || listed.size() != sources.size()) {
            std::cerr << "listing of " << folderName << " failed\n";
            return false;
        }
        // files_ is replaced only after a full listing; on any earlier failure it keeps the
        // previous folder's records.
        files_.clear();
        for (const auto& item : listed) {
            // Copies each listed record, so files_ does not depend on the listing once it goes out
            // of scope.
            files_.push_back(*item);
        }
        return true;
    }

    [[nodiscard]] const std::vector<tolva::CloudFileInfo>& Files() const { return files_; }

    [[nodiscard]] std::string Address(const tolva::CloudFileInfo& file) const {
        // The ctoken is the customer token, "@", then the id, for example "t@7". The download
        // address names the file by refid, not by id.
        const std::string ctoken = mgr_.Customer().token + "@" + std::to_string(mgr_.Customer().id);
        return mgr_.GetCloudServerUrl() + "/download.do?" +
               tolva::FormBuilder().Add("fileId", file.refid).Add("ctoken", ctoken).Text();
    }

    // Best of three rounds: seconds for SyncFile of every file, and for curl fetching them all.
    bool Race(double& ours, double& theirs) {
        const fs::path curlFolder = work_ / "curl";
        const fs::path curlConfig = work_ / "curl.cfg";
        {
            // The inner scope closes the stream, so the config is flushed to disk before curl
            // reads it.
            std::ofstream config(curlConfig);
            for (std::size_t i = 0; i < files_.size(); ++i) {
                // Each file gets a url/output pair. Outputs are named by position (f0.dwg, f1.dwg,
                // …), so curl writes new files into one folder.
                config << "url = \"" << Address(files_[i]) << "\"\noutput = \""
                       << (curlFolder / ("f" + std::to_string(i) + ".dwg")).string() << "\"\n";
            }
        }
        // A single curl process fetches every address listed in the config. --fail turns any HTTP
        // error into a non-zero exit.
        const std::string curl = "curl -sS --fail -K '" + curlConfig.string() + "'";
        const int count = static_cast<int>(files_.size());
        int finished = 0;
        int succeeded = 0;
        // Counts only final task events, and releases each finished task through its wParam.
        // Non-final events are answered with 1 and otherwise ignored.
        tolva::platform::QueueNotifyTarget window(
            [&](const tolva::platform::NotifyMessage& message) {
                if (tolva::IsFinalTaskEvent(message.lParam)) {
                    ++finished;
                    succeeded += message.lParam == tolva::kTaskSucceeded ? 1 : 0;
                    tolva::TaskFromWParam(message.wParam)->Release();
                }
                return std::intptr_t{1};
            });
        // Both sides start at 1e9 s, so the first round's time always becomes the best.
        ours = 1e9;
        theirs = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            // Every round starts with no local copies and no curl folder, so each side downloads
            // everything again. The sync below flushes the previous round's writes, so this round
            // is not charged for them.
            ForgetLocalCopies(mgr_);
            fs::remove_all(curlFolder);
            ::sync();
            finished = 0;
            succeeded = 0;
            auto start = Clock::now();
            for (const auto& file : files_) {
                std::int32_t id = 0;
                // Any answer other than 1 counts as a refusal and ends the race.
                if (mgr_.SyncFile(file, &window, &id, nullptr, nullptr) != 1) {
                    std::cerr << "sync of " << file.name << " refused\n";
                    return false;
                }
                // Handles the notifications that have already arrived, so finished syncs are
                // counted while others are still being queued.
                window.Drain();
            }
            // The clock stops only when every file has reached a final event, waiting at most 600
            // s. Any failed sync fails the race.
            if (!window.DrainUntil([&] { return finished == count; }, 600s) || succeeded != count) {
                std::cerr << "syncs finished " << finished << ", succeeded " << succeeded << "\n";
                return false;
            }
            ours = std::min(ours, Seconds(start));

            // The folder is made before the clock starts, so curl's time covers only the
            // downloads.
            fs::create_directories(curlFolder);
            ::sync();
            start = Clock::now();
            // A non-zero result from system means the curl command, or the shell that ran it,
            // failed.
            if (std::system(curl.c_str()) != 0) {
                std::cerr << "curl failed\n";
                return false;
            }
            theirs = std::min(theirs, Seconds(start));
        }
        // After the last round, each file must compute as synchronised, which shows that SyncFile
        // finished with real local copies and not just quick final events.
        int synchronised = 0;
        for (const auto& file : files_) {
            synchronised += mgr_.Workspace().ComputeState(file) == tolva::kSyncSynchronized ? 1 : 0;
        }
        fs::remove_all(curlFolder);
        if (synchronised != count) {
            std::cerr << "synchronised afterwards " << synchronised << " of " << count << "\n";
            return false;
        }
        return true;
    }

private:
    tolva::CCloudMgr& mgr_;
    fs::path work_;
    tolva::CCloudTaskMgrImpl tasks_{tolva::platform::SystemClock(), 0ms};
    std::vector<tolva::CloudFileInfo> files_;
};

// Writes count files of size bytes each, named prefix, index, ".dwg". The shared generator refills
// the single buffer for each file, so no two files are alike, yet every run makes the same
// contents in the same order of calls.
std::vector<fs::path> MakeSources(const fs::path& folder, const std::string& prefix, int count,
                                  std::size_t size, std::mt19937_64& rng) {
    std::vector<fs::path> sources;
    std::string content(size, '\0');
    for (int i = 0; i < count; ++i) {
        std::generate(content.begin(), content.end(), [&] { return static_cast<char>(rng()); });
        const fs::path source = folder / (prefix + std::to_string(i) + ".dwg");
        std::ofstream(source, std::ios::binary) << content;
        sources.push_back(source);
    }
    return sources;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work =
        argc > 1 ? fs::absolute(argv[1]) : fs::temp_directory_path() / "tolva-sync-bench";
    const fs::path bigFile = argc > 2 ? fs::absolute(argv[2]) : fs::path();
    // Whatever is already in the work folder is deleted before the run.
    fs::remove_all(work);
    fs::create_directories(work / "src");

    tolva::bench::ServiceProcess service;
    tolva::CCloudMgr mgr;
    if (!tolva::bench::StartSignedIn(service, mgr, work, kUser, kDevice)) {
        return 1;
    }
    std::mt19937_64 rng(11);
    Bench bench(mgr, work);
    bool ok = true;
    // Uploads a new folder, races on it and prints one line. A failure clears ok but lets the
    // following races still run.
    const auto race = [&](const char* what, const std::string& folder, int count, std::size_t size,
                          double target) {
        fs::remove_all(work / "src");
        fs::create_directories(work / "src");
        if (!bench.Upload(folder, MakeSources(work / "src", folder + "-", count, size, rng))) {
            ok = false;
            return;
        }
        double ours = 0;
        double theirs = 0;
        if (!bench.Race(ours, theirs)) {
            ok = false;
            return;
        }
        // The ratio is curl's time over ours. For example, curl at 2 s and SyncFile at 2.5 s print
        // 0.80.
        std::printf(
            "%-14s SyncFile %8.1f files/s   curl %8.1f files/s   ratio %.2f (target >= %.1f)\n",
            what, count / ours, count / theirs, theirs / ours, target);
    };
    race("200 x 256 KiB", "sync-256k", 200, std::size_t{256} * 1024, 0.6);
    race("2000 x 4 KiB", "sync-4k", 2000, std::size_t{4} * 1024, 0.4);

    if (!bigFile.empty()) {
        double ours = 0;
        double theirs = 0;
        if (bench.Upload("sync-big", {bigFile}) && bench.Race(ours, theirs)) {
            // A 1 GiB file gives 1024 MiB; synchronising it in 4 s prints 256 MiB/s.
            const double mib = static_cast<double>(fs::file_size(bigFile)) / (1024.0 * 1024.0);
            std::printf(
                "%-14s SyncFile %8.1f MiB/s    curl %8.1f MiB/s    ratio %.2f (target >= 0.8)\n",
                "one big file", mib / ours, mib / theirs, theirs / ours);
        } else {
            ok = false;
        }
    }

    // The steps one synchronised download of 256 KiB takes, each alone over the same files: into
    // new files, as a synchronisation writes them.
    fs::remove_all(work / "src");
    fs::create_directories(work / "src");
    // If this upload fails the program exits at once, skipping the cleanup at the end.
    if (!bench.Upload("steps",
                      MakeSources(work / "src", "step-", 200, std::size_t{256} * 1024, rng))) {
        return 1;
    }
    const auto& files = bench.Files();
    // A separate transfer object times the bare download outside SyncFile.
    tolva::CCloudTransfer transfer;
    const fs::path steps = work / "steps";
    fs::create_directories(steps);
    // The path for a step's output: kind "d" and id 42 give steps/d42.dwg. Each kind writes to new
    // names.
    const auto at = [&](const char* kind, const tolva::CloudFileInfo& file) {
        return steps / (kind + std::to_string(file.id) + ".dwg");
    };
    const double request = MillisecondsPerFile(files, [&](const tolva::CloudFileInfo& file) {
        // Works on a copy, so GetFileInfo cannot change the records the later steps use; its
        // result is ignored.
        tolva::CloudFileInfo record = file;
        static_cast<void>(mgr.GetFileInfo(record, nullptr));
    });
    const double download = MillisecondsPerFile(files, [&](const tolva::CloudFileInfo& file) {
        static_cast<void>(transfer.DownloadFile(bench.Address(file), at("d", file)));
    });
    // Reads the files written by the download step, so it must run after that step.
    const double md5 = MillisecondsPerFile(files, [&](const tolva::CloudFileInfo& file) {
        static_cast<void>(tolva::Md5HexOfFile(at("d", file)));
    });
    const double baseCopy = MillisecondsPerFile(files, [&](const tolva::CloudFileInfo& file) {
        std::error_code ec;
        // The target names are new, so the copy does not meet an existing file. The error_code
        // keeps any failure from throwing.
        fs::copy_file(at("d", file), at("b", file), ec);
    });
    const double state = MillisecondsPerFile(files, [&](const tolva::CloudFileInfo& file) {
        // Each file gets its own folder named by id, holding a "file.cfg" for that one record.
        const fs::path folder = steps / std::to_string(file.id);
        fs::create_directories(folder);
        static_cast<void>(tolva::workspace::WriteLocalState(folder, &file, 1, nullptr));
    });

    // The documents folder override is cleared before the work folder is removed.
    tolva::workspace::SetDocumentsFolderOverride(std::nullopt);
    fs::remove_all(work);
    std::printf(
        "per file of 256 KiB, each step alone: record request %.2f ms, download %.2f ms, "
        "MD5 of the file read again %.2f ms, base copy %.2f ms, new file.cfg %.2f ms\n",
        request, download, md5, baseCopy, state);
    // Only the races decide the exit code; the results of the step timings are not checked.
    return ok ? 0 : 1;
}
