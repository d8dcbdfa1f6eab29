// sync_bench [WORKDIR]: synchronising 200 files of 256 KiB from the stand-in service (its own
// process) through SyncFile with a report window, against one curl process downloading the same
// 200 addresses; files per second, best of three rounds each, and the cost per file of each step
// a synchronised download takes.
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
#include "identity/auth_token.h"
#include "identity/md5.h"
#include "models/account_readers.h"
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

constexpr int kFiles = 200;
constexpr std::size_t kSize = std::size_t{256} * 1024;
constexpr std::int32_t kUser = 10001;
constexpr int kRounds = 3;
constexpr const char* kDevice = "52-54-00-AB-CD-EF-00-00";

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Empties the local workspace, so that every file is unsynchronised again.
void ForgetLocalCopies(tolva::CCloudMgr& mgr) {
    const fs::path user = mgr.Workspace().UserFolder();
    mgr.Workspace().ClearWorkspace();
    std::error_code ec;
    fs::remove_all(user, ec);
    mgr.Workspace().OpenUserWorkspace(kUser);
}

template <typename Step>
double MillisecondsPerFile(const std::vector<tolva::CloudFileInfo>& files, Step step) {
    const auto start = Clock::now();
    for (const auto& file : files) {
        step(file);
    }
    return Seconds(start) * 1000.0 / static_cast<double>(files.size());
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work =
        argc > 1 ? fs::absolute(argv[1]) : fs::temp_directory_path() / "tolva-sync-bench";
    fs::remove_all(work);
    fs::create_directories(work / "src");

    tolva::bench::ServiceProcess service;
    tolva::CCloudMgr mgr;
    if (!tolva::bench::StartSignedIn(service, mgr, work, kUser, kDevice)) {
        return 1;
    }

    // The files, uploaded once.
    tolva::CloudFileInfo folder;
    folder.parentId = 0;
    folder.name = "sync-bench";
    if (!mgr.CreateFolder(folder, nullptr)) {
        std::cerr << "no folder\n";
        return 1;
    }
    std::mt19937_64 rng(11);
    std::string content(kSize, '\0');
    for (int i = 0; i < kFiles; ++i) {
        std::generate(content.begin(), content.end(), [&] { return static_cast<char>(rng()); });
        const fs::path source = work / "src" / ("drawing-" + std::to_string(i) + ".dwg");
        std::ofstream(source, std::ios::binary) << content;
        if (!mgr.UploadLocalFile(folder.id, source.string(), "", nullptr, nullptr)) {
            std::cerr << "upload " << i << " failed\n";
            return 1;
        }
    }
    tolva::CloudItemList listed;
    if (!mgr.ListFiles(folder.id, listed, nullptr) || listed.size() != kFiles) {
        std::cerr << "listing failed\n";
        return 1;
    }
    std::vector<tolva::CloudFileInfo> files;
    for (const auto& item : listed) {
        files.push_back(*item);
    }

    tolva::CCloudTaskMgrImpl tasks(tolva::platform::SystemClock(), 0ms);
    tasks.Start();
    mgr.SetTaskManager(&tasks);
    int finished = 0;
    int succeeded = 0;
    tolva::platform::QueueNotifyTarget window([&](const tolva::platform::NotifyMessage& message) {
        if (tolva::IsFinalTaskEvent(message.lParam)) {
            ++finished;
            succeeded += message.lParam == tolva::kTaskSucceeded ? 1 : 0;
            tolva::TaskFromWParam(message.wParam)->Release();
        }
        return std::intptr_t{1};
    });

    const std::string ctoken = mgr.Customer().token + "@" + std::to_string(mgr.Customer().id);
    const auto address = [&](const tolva::CloudFileInfo& file) {
        return mgr.GetCloudServerUrl() + "/download.do?" +
               tolva::FormBuilder().Add("fileId", file.refid).Add("ctoken", ctoken).Text();
    };
    const fs::path curlFolder = work / "curl";
    const fs::path curlConfig = work / "curl.cfg";
    {
        std::ofstream config(curlConfig);
        for (std::size_t i = 0; i < files.size(); ++i) {
            config << "url = \"" << address(files[i]) << "\"\noutput = \""
                   << (curlFolder / ("f" + std::to_string(i) + ".dwg")).string() << "\"\n";
        }
    }
    const std::string curl = "curl -sS --fail -K '" + curlConfig.string() + "'";

    double ours = 1e9;
    double theirs = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        ForgetLocalCopies(mgr);
        finished = 0;
        succeeded = 0;
        auto start = Clock::now();
        for (const auto& file : files) {
            std::int32_t id = 0;
            if (mgr.SyncFile(file, &window, &id, nullptr, nullptr) != 1) {
                std::cerr << "sync of " << file.name << " refused\n";
                return 1;
            }
            window.Drain();
        }
        if (!window.DrainUntil([&] { return finished == kFiles; }, 120s) || succeeded != kFiles) {
            std::cerr << "syncs finished " << finished << ", succeeded " << succeeded << "\n";
            return 1;
        }
        ours = std::min(ours, Seconds(start));

        fs::remove_all(curlFolder);
        fs::create_directories(curlFolder);
        start = Clock::now();
        if (std::system(curl.c_str()) != 0) {
            std::cerr << "curl failed\n";
            return 1;
        }
        theirs = std::min(theirs, Seconds(start));
    }
    int synchronised = 0;
    for (const auto& file : files) {
        synchronised += mgr.Workspace().ComputeState(file) == tolva::kSyncSynchronized ? 1 : 0;
    }

    // The steps one synchronised download takes, each alone over the same files.
    tolva::CCloudTransfer transfer;
    const fs::path scratch = work / "scratch.dwg";
    const double request = MillisecondsPerFile(files, [&](const tolva::CloudFileInfo& file) {
        tolva::CloudFileInfo record = file;
        static_cast<void>(mgr.GetFileInfo(record, nullptr));
    });
    // Into new files, as curl writes them.
    fs::remove_all(curlFolder);
    fs::create_directories(curlFolder);
    const double download = MillisecondsPerFile(files, [&](const tolva::CloudFileInfo& file) {
        static_cast<void>(transfer.DownloadFile(
            address(file), curlFolder / ("ours-" + std::to_string(file.id) + ".dwg")));
    });
    const auto localPath = [&](const tolva::CloudFileInfo& file) {
        return fs::path(mgr.Workspace().FindLocalCopy(file.id)->localPath);
    };
    const double md5 = MillisecondsPerFile(files, [&](const tolva::CloudFileInfo& file) {
        static_cast<void>(tolva::Md5HexOfFile(localPath(file)));
    });
    const double baseCopy = MillisecondsPerFile(files, [&](const tolva::CloudFileInfo& file) {
        std::error_code ec;
        fs::copy_file(localPath(file), scratch, fs::copy_options::overwrite_existing, ec);
    });
    const double state = MillisecondsPerFile(files, [&](const tolva::CloudFileInfo& file) {
        const auto record = mgr.Workspace().FindLocalCopy(file.id);
        static_cast<void>(
            tolva::workspace::WriteLocalState(localPath(file).parent_path(), &*record, 1, nullptr));
    });

    mgr.SetTaskManager(nullptr);
    tasks.Shutdown();
    tolva::workspace::SetDocumentsFolderOverride(std::nullopt);
    fs::remove_all(work);

    const double oursRate = kFiles / ours;
    const double curlRate = kFiles / theirs;
    std::printf("files %d of 256 KiB, synchronised afterwards %d\n", kFiles, synchronised);
    std::printf(
        "SyncFile (report window) %7.1f files/s   curl %7.1f files/s   ratio %.2f "
        "(target >= 0.50)\n",
        oursRate, curlRate, oursRate / curlRate);
    std::printf(
        "per file: record request %.2f ms, download %.2f ms, MD5 %.2f ms, "
        "base copy %.2f ms, file.cfg with fsync %.2f ms\n",
        request, download, md5, baseCopy, state);
    return synchronised == kFiles ? 0 : 1;
}
