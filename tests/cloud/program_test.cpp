// The tolva-cloud program itself: the seed command, the listening line, a clean stop on SIGTERM,
// the package key for scripts.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "cloud_fixture.h"
#include "process.h"
#include "service/text.h"
#include "signature/minisign.h"

namespace tolva::cloud::testing {
namespace {

// TOLVA_BIN_DIR wins when it is set. Otherwise the folder of the running test binary is read
// through /proc/self/exe, which is Linux-only.
std::string Program() {
    // ctest names the folder; run by hand, the program sits beside this test.
    const char* dir = std::getenv("TOLVA_BIN_DIR");
    const auto folder = dir != nullptr
                            ? std::filesystem::path(dir)
                            : std::filesystem::read_symlink("/proc/self/exe").parent_path();
    return (folder / "tolva-cloud").string();
}

// A running tolva-cloud whose standard output is read line by line.
class Child {
public:
    // args[0] serves both as the path given to execv and as the child's argv[0]. If pipe fails,
    // the constructor returns early with pid_ and out_ both still -1.
    explicit Child(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // In the child, the pipe's write end becomes standard output. Both original
            // descriptors are then closed so that only stdout holds the pipe.
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv;
            argv.reserve(args.size() + 1);
            for (const auto& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // _exit with 127 ends a child whose execv failed, without running the parent's copied
            // destructors or test framework state.
            _exit(127);
        }
        // The parent must close its write end. Otherwise read would never see end-of-file after
        // the child exits, and Line would wait out the 60 s poll.
        close(fds[1]);
        out_ = fds[0];
    }
    // A child that was never stopped is killed with SIGKILL and reaped, so a failed assertion
    // leaves no running server or zombie behind.
    ~Child() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            close(out_);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of output, or empty at the end (or after 60 s of silence).
    std::string Line() {
        for (;;) {
            // Complete lines already buffered are returned first, because a single read can bring
            // in several lines at once.
            if (const auto eol = buffer_.find('\n'); eol != std::string::npos) {
                auto line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                return line;
            }
            pollfd p{out_, POLLIN, 0};
            char chunk[512];
            // The 60000 ms timeout and poll errors both return an empty line, the same as end of
            // output. Bytes after the last newline stay in buffer_ until a newline arrives.
            if (poll(&p, 1, 60000) <= 0) {
                return {};
            }
            const auto n = read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                return {};
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Sends the signal, reaps the child and returns its exit status. A child killed by the signal,
    // instead of exiting on its own, yields -1.
    int Stop(int signal) {
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool waited_ = false;
    std::string buffer_;
};

TEST(CloudProgram, SeedsServesAndStopsOnSignals) {
    testing_support::TempDir dir;
    const auto data = (dir.Path() / "data").string();
    // The seed command runs first and on its own; the child below then also passes --seed over the
    // same data folder.
    const auto seeded =
        testing_support::RunProcess({Program(), "seed", "--data", data, "--large-file-mib", "1"});
    EXPECT_EQ(seeded.exitCode, 0) << seeded.output;

    for (const int signal : {SIGTERM, SIGINT}) {
        // With --port 0 the system picks the port, and the program's first stdout line must be the
        // listening line that reveals it.
        Child child({Program(), "--data", data, "--port", "0", "--seed"});
        const auto line = child.Line();
        std::smatch match;
        ASSERT_TRUE(
            std::regex_match(line, match, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))")))
            << line;
        httplib::Client client("127.0.0.1", std::stoi(match[1]));
        // The server list answers code "0" only to a fresh auth token, which shows the program is
        // really serving requests.
        const auto res = client.Post("/v1/serverList", "authtoken=" + AuthToken(NowSeconds()),
                                     "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        EXPECT_EQ(Parse(res->body).value()["code"].asString(), "0");
        // Exit status 0 for both SIGTERM and SIGINT means the program catches each signal and
        // exits normally, rather than being killed by it.
        EXPECT_EQ(child.Stop(signal), 0);
    }
    // The log lies in the data folder and must record the stop.
    std::ifstream log(dir.Path() / "data" / "service.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("stopped"), std::string::npos);
}

// The printed key must be the same on both runs over one data folder. It must also equal the key
// an in-process service reports when started on that folder.
TEST(CloudProgram, PrintsThePackageKeyTheServiceSignsWith) {
    testing_support::TempDir dir;
    const auto data = dir.Path() / "data";
    const auto first =
        testing_support::RunProcess({Program(), "--print-package-key", "--data", data.string()});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    // Only the first output line is taken as the key.
    const auto line = first.output.substr(0, first.output.find('\n'));
    EXPECT_TRUE(minisign::ParsePublicKey(line)) << first.output;
    const auto second =
        testing_support::RunProcess({Program(), "--print-package-key", "--data", data.string()});
    EXPECT_EQ(second.output, first.output);

    ServiceOptions options;
    options.dataDir = data;
    options.threads = 2;
    testing_support::StandIn service;
    service.Start(options);
    EXPECT_EQ(service.PackagePublicKey(), line);
    service.Stop();

    // Without --data the command fails with exit status 2 and names the missing option.
    const auto refused = testing_support::RunProcess({Program(), "--print-package-key"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.output.find("needs --data"), std::string::npos) << refused.output;
}

TEST(CloudProgram, RefusesBadArguments) {
    // A port that is not a number gives exit status 2 and the usage text.
    const auto result = testing_support::RunProcess({Program(), "--port", "x"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.output.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace tolva::cloud::testing
