// drive_window_bench [WORKDIR]: opening a folder of 10000 files in the cloud drive window (its two
// listing requests, the readers, the rows with their states, the first paint), against curl
// fetching the same two listing answers and jsoncpp parsing them, in the same run; best of five
// rounds each. Then the window's memory for those rows: resident size above the empty window.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <QApplication>

#include <json/json.h>

#include "bench_session.h"
#include "service_process.h"
#include "ui/drive/kora_cloud_dlg.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 10000;
constexpr int kRounds = 5;
constexpr std::int32_t kUser = 10001;
constexpr const char* kDevice = "52-54-00-AB-CD-EF-00-01";
constexpr const char* kFolder = "bench 10000";

double Milliseconds(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resident set size in KiB.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;  // NOLINT(cert-env33-c): a benchmark's own tools
}

int RowOf(tolva::ui::KoraCloudDlg& window, const std::string& name) {
    const auto& rows = window.Model().Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work =
        argc > 1 ? fs::absolute(argv[1]) : fs::temp_directory_path() / "tolva-window-bench";
    fs::remove_all(work);
    fs::create_directories(work);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    tolva::bench::ServiceProcess service;
    tolva::CCloudMgr mgr;
    if (!tolva::bench::StartSignedIn(service, mgr, work, kUser, kDevice)) {
        return 1;
    }
    const std::string made = (work / "made.json").string();
    if (!Run("curl -s -o " + Quoted(made) + " -H 'Content-Type: application/json' -d " +
             Quoted(R"({"userId": 10001, "folder": ")" + std::string(kFolder) + R"(", "count": )" +
                    std::to_string(kFiles) + "}") +
             " " + Quoted(service.Url() + "/__control/files"))) {
        std::cerr << "the folder of " << kFiles << " files was not made\n";
        return 1;
    }
    Json::Value folder;
    std::ifstream(made) >> folder;
    const int folderId = folder["folderId"].asInt();

    tolva::drive::DriveServices services;
    services.checkConnection = [](const std::string& address) { return !address.empty(); };
    tolva::ui::KoraCloudDlg window(mgr, services, {});
    window.show();
    QCoreApplication::processEvents();
    (void)window.grab();
    malloc_trim(0);
    const long emptyKiB = ResidentKiB();

    // The window: enter the folder (listing requests, readers, rows with states) and paint.
    double windowBest = 1e18;
    for (int round = 0; round < kRounds; ++round) {
        const int row = RowOf(window, kFolder);
        if (row < 0) {
            std::cerr << "no row for the folder\n";
            return 1;
        }
        const auto start = Clock::now();
        window.Model().OpenRow(row);
        (void)window.grab();
        windowBest = std::min(windowBest, Milliseconds(start));
        if (window.Model().Rows().size() != kFiles + 1) {
            std::cerr << "rows: " << window.Model().Rows().size() << "\n";
            return 1;
        }
        if (round + 1 < kRounds) {
            window.Model().OpenRow(0);  // back to the root
        }
    }
    malloc_trim(0);
    const long fullKiB = ResidentKiB();

    // The peer: one curl process fetching the same two answers, then a jsoncpp parse of both.
    const tolva::UserInfo& user = mgr.SignedInUser();
    const std::string api = mgr.GetApiServerUrl();
    const std::string common =
        "uid=" + std::to_string(user.userId) + "&userToken=" + user.userToken;
    const std::string folders = (work / "folders.json").string();
    const std::string files = (work / "files.json").string();
    const std::string curl =
        "curl -s -o " + Quoted(folders) + " -d " +
        Quoted(common + "&parentId=" + std::to_string(folderId) + "&sub=false") + " " +
        Quoted(api + "/folder/list.do") + " --next -s -o " + Quoted(files) + " -d " +
        Quoted(common + "&folderId=" + std::to_string(folderId) + "&page=1&pageSize=10000") + " " +
        Quoted(api + "/file/list.do");
    double peerBest = 1e18;
    std::size_t parsedFiles = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        if (!Run(curl)) {
            std::cerr << "curl failed\n";
            return 1;
        }
        Json::Value a;
        Json::Value b;
        std::ifstream(folders) >> a;
        std::ifstream(files) >> b;
        peerBest = std::min(peerBest, Milliseconds(start));
        parsedFiles = b["rs"]["files"].size();
    }
    if (parsedFiles != kFiles) {
        std::cerr << "curl's answer held " << parsedFiles << " files\n";
        return 1;
    }

    std::printf("opening a folder of %d files (best of %d)\n", kFiles, kRounds);
    std::printf("  window (requests, readers, rows, first paint): %8.1f ms\n", windowBest);
    std::printf("  curl + jsoncpp (the same two answers):         %8.1f ms\n", peerBest);
    std::printf("  ratio: %.2f (target: at most 2)\n", windowBest / peerBest);
    std::printf(
        "memory of the window for %d rows: %.1f MiB above the empty window (target: under "
        "30 MiB)\n",
        kFiles, static_cast<double>(fullKiB - emptyKiB) / 1024.0);
    return 0;
}
