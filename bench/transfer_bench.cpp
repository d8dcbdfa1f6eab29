// Transfer throughput against the curl command-line tool: a large file uploaded and downloaded
// through CCloudTransfer and through curl, against the same stand-in service (its own process,
// as a real service would be), with our peak memory above the idle size.
//   transfer_bench FILE [WORKDIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/value.h>

#include "service_process.h"
#include "transport/cloud_transfer.h"
#include "transport/form_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Returns the number after key on the first line of /proc/self/status that starts with key, or -1
// if there is none. For "VmRSS:   12345 kB" it skips the 6 characters of the key plus one, and
// strtol skips the spaces, giving 12345.
long StatusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) {
            return std::strtol(line.c_str() + std::string(key).size() + 1, nullptr, 10);
        }
    }
    return -1;
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both sides write the downloaded bytes into a file of the same folder.
bool Curl(const std::string& output, const std::string& arguments, double& seconds) {
    // The time includes starting the shell and curl. Arguments are appended as given, so the
    // caller quotes them.
    const auto start = Clock::now();
    const int rc = std::system(("curl -sS --fail -o '" + output + "' " + arguments).c_str());
    seconds = Seconds(start);
    return rc == 0;
}

void Line(const char* what, double bytes, double ours, double theirs) {
    // For example, 100 MiB/s ours against 110 MiB/s for curl gives a ratio of 0.91.
    const double mibOurs = bytes / ours / (1024 * 1024);
    const double mibCurl = bytes / theirs / (1024 * 1024);
    std::printf(
        "%-9s CCloudTransfer %8.1f MiB/s   curl %8.1f MiB/s   ratio %.2f (target >= 0.90)\n", what,
        mibOurs, mibCurl, mibOurs / mibCurl);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: transfer_bench FILE [WORKDIR]\n";
        return 2;
    }
    const fs::path file = argv[1];
    const fs::path work =
        argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tolva-transfer-bench";
    fs::remove_all(work);
    fs::create_directories(work);
    // The size is read before the service starts; a missing FILE makes file_size throw here.
    const double size = static_cast<double>(fs::file_size(file));

    tolva::bench::ServiceProcess service;
    // The service program must sit in the same folder as this executable.
    const fs::path program = fs::canonical("/proc/self/exe").parent_path() / "tolva-cloud";
    if (!service.Start(program, work / "data")) {
        std::cerr << "cannot start " << program << "\n";
        return 1;
    }
    const std::string base = service.Url();
    tolva::CCloudTransfer transfer;
    std::string answer;
    if (!transfer.PostForm(
            base + "/srv/CN/cloud/customer/getinfo.do",
            tolva::FormBuilder().Add("name", "MIRONDEL").Add("pwd", "pelkanor").Text(), answer)) {
        std::cerr << "no customer token\n";
        return 1;
    }
    Json::Value json;
    Json::Reader().parse(answer, json);
    // The ctoken is the token, "@", and the numeric id, the form the upload and download addresses
    // carry.
    const std::string ctoken =
        json["rs"]["token"].asString() + "@" + std::to_string(json["rs"]["id"].asInt());
    const std::string upload =
        base + "/srv/CN/cloud/upload.do?" +
        tolva::FormBuilder().Add("uid", 10001).Add("fileId", 0).Add("ctoken", ctoken).Text();
    // Resident size after setup and before any transfer, the baseline for the peak.
    const long idle = StatusKiB("VmRSS:");

    // Rounds alternate ours and curl's, and each side keeps its best time, so that neither pays
    // alone for the disk's write-back of what the other just wrote.
    constexpr int kRounds = 5;
    double upOurs = 1e9;
    double upCurl = 1e9;
    double downOurs = 1e9;
    double downCurl = 1e9;
    bool same = true;
    const fs::path target = work / "download.bin";
    const std::string curlTarget = (work / "curl.bin").string();
    for (int round = 0; round < kRounds; ++round) {
        // A new job each round; its uploaded fileId builds this round's download address, so each
        // round downloads what it has just uploaded.
        tolva::UploadJob job;
        job.address = upload;
        job.file.localPath = file.string();
        auto start = Clock::now();
        if (!transfer.UploadFile(job, nullptr)) {
            std::cerr << "upload failed: " << job.answer << "\n";
            return 1;
        }
        upOurs = std::min(upOurs, Seconds(start));
        double seconds = 0;
        // The empty Expect header stops curl from sending "Expect: 100-continue" for a large body.
        // The answer goes to /dev/null.
        if (!Curl("/dev/null",
                  "-H 'Expect:' -F 'name=" + file.filename().string() + "' -F 'filedata=@" +
                      file.string() + "' '" + upload + "'",
                  seconds)) {
            std::cerr << "curl upload failed\n";
            return 1;
        }
        upCurl = std::min(upCurl, seconds);

        const std::string download =
            base + "/srv/CN/cloud/download.do?" +
            tolva::FormBuilder().Add("fileId", job.uploaded.fileId).Add("ctoken", ctoken).Text();
        start = Clock::now();
        if (!transfer.DownloadFile(download, target)) {
            std::cerr << "download failed\n";
            return 1;
        }
        downOurs = std::min(downOurs, Seconds(start));
        // Only the size is compared, not the contents.
        same = same && fs::file_size(target) == fs::file_size(file);
        // Removed, so the next round downloads into a new file.
        fs::remove(target);
        if (!Curl(curlTarget, "'" + download + "'", seconds)) {
            std::cerr << "curl download failed\n";
            return 1;
        }
        downCurl = std::min(downCurl, seconds);
        fs::remove(curlTarget);
    }
    // VmHWM is the peak over the whole process, including setup before the idle sample.
    const long peak = StatusKiB("VmHWM:");

    fs::remove_all(work);

    std::printf("file %.0f MiB, downloaded file complete: %s\n", size / (1024 * 1024),
                same ? "yes" : "NO");
    Line("upload", size, upOurs, upCurl);
    Line("download", size, downOurs, downCurl);
    std::printf(
        "peak RSS above idle: %.1f MiB (idle %.1f MiB, peak %.1f MiB; "
        "target < 64 MiB)\n",
        static_cast<double>(peak - idle) / 1024, static_cast<double>(idle) / 1024,
        static_cast<double>(peak) / 1024);
    // Only the size check decides the exit code.
    return same ? 0 : 1;
}
