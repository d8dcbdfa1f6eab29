#pragma once
// The stand-in service as its own process, as a real service would be: tolva-cloud beside the
// benchmark, on a free port, seeded, stopped when the object goes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tolva::bench {

class ServiceProcess {
public:
    // `https`: served over https with the service's own authority (its "tls/ca.pem" in `data`).
    bool Start(const std::filesystem::path& program, const std::filesystem::path& data,
               bool https = false) {
        int fds[2];
        if (pipe(fds) != 0) {
            return false;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            if (https) {
                execl(program.c_str(), program.c_str(), "--data", data.c_str(), "--port", "0",
                      "--seed", "--large-file-mib", "0", "--threads", "4", "--https", "valid",
                      nullptr);
            } else {
                execl(program.c_str(), program.c_str(), "--data", data.c_str(), "--port", "0",
                      "--seed", "--large-file-mib", "0", "--threads", "4", nullptr);
            }
            _exit(127);
        }
        close(fds[1]);
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
            const auto at = text.find(https ? "https://127.0.0.1:" : "http://127.0.0.1:");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                url_ = text.substr(at, text.find('\n', at) - at);
                break;
            }
        }
        close(fds[0]);
        return pid_ > 0 && !url_.empty();
    }
    ~ServiceProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    [[nodiscard]] const std::string& Url() const { return url_; }

private:
    pid_t pid_ = -1;
    std::string url_;
};

}  // namespace tolva::bench
