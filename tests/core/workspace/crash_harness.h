#pragma once
// Runs a piece of client work in a forked child that dies (SIGKILL) at the k-th crash point it
// passes, counting from 0, and tells the parent where it died or that it finished first.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "bytes.h"
#include "workspace/crash_point.h"
#include "workspace/layout.h"
#include "workspace/stamp_folder.h"
#include "workspace/state_files.h"

namespace tolva::workspace_testing {

struct ChildEnd {
    bool killedAtPoint = false;  // died at the chosen crash point
    bool finished = false;       // the work returned before reaching it
    long passed = 0;             // crash points passed (on death: the chosen one's index)
    std::string point;           // the name of the point it died at
    std::string trouble;         // how it ended otherwise
};

namespace crash_detail {

inline long g_dieAt = -1;
inline long g_passed = 0;
inline int g_report = -1;

inline void Say(const std::string& line) {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(g_report, data, left);
        if (written <= 0) {
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

inline void DieAtChosenPoint(const char* name) {
    const long index = g_passed++;
    if (index == g_dieAt) {
        Say("killed " + std::to_string(index) + " " + name + "\n");
        ::raise(SIGKILL);
    }
}

}  // namespace crash_detail

// Forks; the child runs prepare(), then work() counting every workspace::CrashPoint (its own too:
// a simulated editor's steps), and reports; the parent waits for that up to `limit`, then kills it.
template <typename Prepare, typename Work>
ChildEnd RunUntilCrashPoint(long dieAt, Prepare&& prepare, Work&& work,
                            std::chrono::seconds limit = std::chrono::seconds(60)) {
    ChildEnd end;
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) {
        end.trouble = "no pipe";
        return end;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        end.trouble = "no fork";
        return end;
    }
    if (child == 0) {
        ::close(fds[0]);
        crash_detail::g_report = fds[1];
        crash_detail::g_dieAt = dieAt;
        crash_detail::g_passed = 0;
        prepare();
        workspace::SetCrashPointHandler(&crash_detail::DieAtChosenPoint);
        work();
        workspace::SetCrashPointHandler(nullptr);
        crash_detail::Say("finished " + std::to_string(crash_detail::g_passed) + "\n");
        // Nothing of the parent's (gtest's output, sanitizer reports at exit) runs twice.
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(child, SIGKILL);
            end.trouble = "still running after " + std::to_string(limit.count()) + " s";
            break;
        }
        pollfd readable{fds[0], POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;  // the child is gone
        }
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        end.trouble += " (not reaped)";
        return end;
    }
    char word[16] = {};
    char name[128] = {};
    long count = 0;
    if (std::sscanf(said.c_str(), "%15s %ld %127s", word, &count, name) >= 2) {
        end.passed = count;
        end.point = name;
        end.killedAtPoint =
            std::string(word) == "killed" && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        end.finished =
            std::string(word) == "finished" && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!end.killedAtPoint && !end.finished && end.trouble.empty()) {
        end.trouble = "ended otherwise (status " + std::to_string(status) + "): " + said;
    }
    return end;
}

// The first lines of the user's files in `user` and below, the workspace's own files and base
// copies (a file that is another file's name without its extension) aside.
inline std::multiset<std::string> UserTags(const std::filesystem::path& user) {
    namespace fs = std::filesystem;
    std::multiset<std::string> tags;
    std::set<fs::path> bases;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(user, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (it->is_regular_file(typeEc)) {
            if (const auto base = workspace::BaseCopyPath(it->path());
                base && *base != it->path()) {
                bases.insert(*base);
            }
        }
    }
    for (fs::recursive_directory_iterator it(user, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc) || bases.count(it->path()) > 0 ||
            name.rfind(workspace::kLocalStateFileName, 0) == 0) {
            continue;
        }
        const std::string content = testing_support::ReadFile(it->path());
        tags.insert(content.substr(0, content.find('\n')));
    }
    return tags;
}

}  // namespace tolva::workspace_testing
