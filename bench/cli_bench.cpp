// cli_bench: qarncloud as a user runs it, against the peers on the same data and service:
//   - `qarncloud get` of a 1 GiB file against `curl -o` of the same address (throughput);
//   - `qarncloud ls --json` of a folder of 10000 files against curl fetching the same two listing
//     answers piped to `jq` (time, from start to exit, both with their start-up);
//   - `qarncloud --help`: start-up time and peak memory.
// Usage: cli_bench <work folder> <1 GiB file>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <json/json.h>

#include "bench_session.h"
#include "identity/device_id.h"
#include "transport/form_builder.h"
#include "workspace/state_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kUser = 10001;
constexpr int kRounds = 3;

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of the rounds, in seconds; negative when a round failed.
double Best(const std::string& command, int rounds = kRounds) {
    double best = 1e18;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        if (!Run(command)) {
            std::cerr << "failed: " << command << "\n";
            return -1;
        }
        best = std::min(best, Seconds(start));
    }
    return best;
}

// The peak resident size of the children waited for so far, in KiB.
long ChildrenPeakKiB() {
    rusage usage{};
    (void)getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: cli_bench <work folder> <1 GiB file>\n";
        return 2;
    }
    const fs::path work = fs::absolute(argv[1]);
    const fs::path big = fs::absolute(argv[2]);
    fs::remove_all(work);
    fs::create_directories(work / "support");
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const std::string program = (bin / "qarncloud").string();

    // Signed in on this machine, as `qarncloud login` leaves it.
    std::string device;
    if (!tolva::GetDeviceId(device)) {
        std::cerr << "this machine has no device id\n";
        return 1;
    }
    tolva::bench::ServiceProcess service;
    tolva::CCloudMgr mgr;
    if (!tolva::bench::StartSignedIn(service, mgr, work, kUser, device.c_str())) {
        return 1;
    }
    const std::string host = service.Url().substr(std::string("http://").size());
    std::ofstream(work / "support" / "Cloud.ini")
        << "[Cloud]\nAUTHLINK=" << service.Url() << "/v1/serverList\nAUTOUPDATE=0\n";
    std::ofstream(work / "support" / "Deployment.ini")
        << "[Deployment]\nAUTH_CN1=" << host << "/auth1\nAUTH_CN2=" << host
        << "/auth2\nAUTH_GLOBAL=" << host << "/auth3\nALLOW_PLAIN_HTTP=1\n";
    tolva::workspace::LoginRecord record;
    record.userId = kUser;
    record.userToken = mgr.SignedInUser().userToken;
    record.deviceId = device;
    record.time = mgr.Now();
    record.serverCode = "CN";
    if (!tolva::workspace::WriteLoginRecord(mgr.Workspace().RootFolder(), record, nullptr)) {
        std::cerr << "sign-in not saved\n";
        return 1;
    }
    const std::string env = "XDG_DOCUMENTS_DIR=" + Quoted((work / "docs").string()) +
                            " QARNCLOUD_SUPPORT=" + Quoted((work / "support").string()) + " ";
    const std::string cli = env + Quoted(program);

    // The big file in the cloud, and its address for curl.
    if (!Run(cli + " mkdir -p /bench >/dev/null && " + cli + " put " + Quoted(big.string()) +
             " /bench >/dev/null 2>&1")) {
        std::cerr << "upload of the big file failed\n";
        return 1;
    }
    tolva::CloudItemList items;
    tolva::CloudItemList folders;
    (void)mgr.ListSubFolders(0, folders, nullptr);
    std::int32_t folderId = -1;
    for (const auto& folder : folders) {
        folderId = folder->name == "bench" ? folder->id : folderId;
    }
    (void)mgr.ListFiles(folderId, items, nullptr);
    if (items.empty()) {
        std::cerr << "the big file is not listed\n";
        return 1;
    }
    const std::string ctoken = mgr.Customer().token + "@" + std::to_string(mgr.Customer().id);
    const std::string address =
        mgr.GetCloudServerUrl() + "/download.do?" +
        tolva::FormBuilder().Add("fileId", items[0]->refid).Add("ctoken", ctoken).Text();
    const auto size = static_cast<double>(items[0]->size);
    mgr.FreeItems(items);
    mgr.FreeItems(folders);
    fs::create_directories(work / "get");
    const double ours = Best(cli + " get -f /bench/" + big.filename().string() + " " +
                             Quoted((work / "get").string()) + " >/dev/null 2>&1");
    const double theirs = Best("curl -s -o " + Quoted((work / "curl.bin").string()) + " " +
                               Quoted(address));
    fs::remove(work / "curl.bin");
    fs::remove_all(work / "get");
    if (ours < 0 || theirs < 0) {
        return 1;
    }
    const double mib = size / (1024.0 * 1024.0);
    std::printf("get 1 GiB       qarncloud %7.1f MiB/s   curl %7.1f MiB/s   ratio %.2f (target >= "
                "0.9)\n",
                mib / ours, mib / theirs, theirs / ours);

    // A folder of 10000 files: the listing as a script reads it.
    if (!Run("curl -s -o /dev/null -H 'Content-Type: application/json' -d " +
             Quoted(R"({"userId": 10001, "folder": "bench10k", "count": 10000})") + " " +
             Quoted(service.Url() + "/__control/files"))) {
        return 1;
    }
    (void)mgr.ListSubFolders(0, folders, nullptr);
    for (const auto& folder : folders) {
        folderId = folder->name == "bench10k" ? folder->id : folderId;
    }
    mgr.FreeItems(folders);
    const tolva::UserInfo& user = mgr.SignedInUser();
    const std::string common = "uid=" + std::to_string(user.userId) + "&userToken=" + user.userToken;
    const std::string api = mgr.GetApiServerUrl();
    const std::string peer =
        "curl -s -d " + Quoted(common + "&parentId=" + std::to_string(folderId) + "&sub=false") +
        " " + Quoted(api + "/folder/list.do") + " --next -s -d " +
        Quoted(common + "&folderId=" + std::to_string(folderId) + "&page=1&pageSize=10000") + " " +
        Quoted(api + "/file/list.do") + " | jq . >/dev/null";
    const double list = Best(cli + " ls --json /bench10k >/dev/null");
    const double listPeer = Best(peer);
    if (list < 0 || listPeer < 0) {
        return 1;
    }
    std::printf("ls 10000 files  qarncloud %7.1f ms       curl | jq %7.1f ms   ratio %.2f (target <= "
                "1.5)\n",
                list * 1000, listPeer * 1000, list / listPeer);

    const long before = ChildrenPeakKiB();
    const double help = Best(Quoted(program) + " --help >/dev/null", 10);
    const long peak = ChildrenPeakKiB();
    std::printf("--help          %.1f ms, peak memory %.1f MiB%s\n", help * 1000,
                static_cast<double>(peak) / 1024.0,
                peak > before ? "" : " (at most; a child before used as much)");
    return 0;
}
