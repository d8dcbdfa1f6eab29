#include "tolva/platform/opener.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "tolva/platform/fd.h"
#include "tolva/platform/named_mutex.h"
#include "tolva/platform/text.h"

namespace tolva::platform {
namespace {

class SpawnAttr {
public:
    SpawnAttr() : ok_(::posix_spawnattr_init(&attr_) == 0) {}
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    ~SpawnAttr() {
        if (ok_) {
            ::posix_spawnattr_destroy(&attr_);
        }
    }
    [[nodiscard]] bool Ok() const { return ok_; }
    posix_spawnattr_t* Get() { return &attr_; }

private:
    posix_spawnattr_t attr_{};
    bool ok_;
};

// The child must not inherit a signal mask or ignored SIGPIPE from the host's threads.
void ResetSignals(SpawnAttr& attr) {
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(attr.Get(), &none);
    ::posix_spawnattr_setsigdefault(attr.Get(), &defaults);
    ::posix_spawnattr_setflags(attr.Get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// The file a program name runs: a name with a slash as it is, another one searched along PATH.
// Empty when there is no such executable.
std::string FindProgram(const std::string& program) {
    if (program.empty()) {
        return {};
    }
    if (program.find('/') != std::string::npos) {
        return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
    }
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
    while (true) {
        const std::size_t colon = folders.find(':');
        std::string folder(folders.substr(0, colon));
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return {};
        }
        folders.remove_prefix(colon + 1);
    }
}

// Starts the program through a shell that puts it in the background and ends at once, so the
// program is nobody's child here: no zombie, and no thread of this module waits for it (a module
// may be unloaded while the program still runs).
bool Spawn(const std::string& program, const std::vector<std::string>& args) {
    const std::string file = FindProgram(program);
    if (file.empty()) {
        return false;
    }
    std::vector<std::string> words = {"/bin/sh", "-c", "\"$0\" \"$@\" &", file};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    SpawnAttr attr;
    if (attr.Ok()) {
        ResetSignals(attr);
    }
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, attr.Ok() ? attr.Get() : nullptr, argv.data(),
                      environ) != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return true;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool IsWebAddress(std::string_view url) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (url.size() > scheme.size() &&
            EqualsIgnoreAsciiCase(url.substr(0, scheme.size()), scheme)) {
            return true;
        }
    }
    return false;
}

std::string HtmlAttribute(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

constexpr std::string_view kPagePrefix = "tolva-open-";

// Pages of earlier openings: the browser has long read them.
void RemoveOldPages(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10);
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code timeEc;
        if (it->path().filename().string().starts_with(kPagePrefix) &&
            it->last_write_time(timeEc) < old && !timeEc) {
            std::filesystem::remove(it->path(), timeEc);
        }
    }
}

// A page of the user's own (0600, in the user's runtime folder) that sends the browser on to
// `url`; empty when none could be written.
std::filesystem::path WriteRedirectPage(const std::string& url) {
    const std::filesystem::path folder = UserRuntimeDir();
    if (folder.empty()) {
        return {};
    }
    RemoveOldPages(folder);
    std::string pattern = (folder / (std::string(kPagePrefix) + "XXXXXX.html")).string();
    UniqueFd fd(::mkstemps(pattern.data(), 5));
    if (!fd.Valid()) {
        return {};
    }
    const std::string target = HtmlAttribute(url);
    const std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"refresh\" content=\"0;url=" +
        target + "\"></head><body><a href=\"" + target + "\">Continue</a></body></html>\n";
    if (!WriteAll(fd.Get(), page) || !fd.Close()) {
        std::error_code ec;
        std::filesystem::remove(pattern, ec);
        return {};
    }
    return pattern;
}

std::mutex g_openerMutex;

std::shared_ptr<Opener>& CurrentOpener() {
    static std::shared_ptr<Opener> current = std::make_shared<XdgOpener>();
    return current;
}

}  // namespace

bool XdgOpener::OpenUrl(const std::string& url) {
    try {
        if (!IsWebAddress(url)) {
            return false;
        }
        if (url.find('?') == std::string::npos) {
            return Spawn(program_, {url});
        }
        // The query may carry the user's token: every user of the machine can read a command
        // line, only the user the file.
        const std::filesystem::path page = WriteRedirectPage(url);
        return !page.empty() && Spawn(program_, {page.string()});
    } catch (...) {
        return false;
    }
}

bool XdgOpener::OpenDocument(const std::filesystem::path& path) {
    try {
        return Spawn(program_, {path.string()});
    } catch (...) {
        return false;
    }
}

bool StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
    try {
        return Spawn(program.string(), args);
    } catch (...) {
        return false;
    }
}

std::shared_ptr<Opener> SetOpener(std::shared_ptr<Opener> opener) {
    try {
        const std::lock_guard lock(g_openerMutex);
        // Null puts the default back, so GetOpener never hands out an empty pointer.
        if (!opener) {
            opener = std::make_shared<XdgOpener>();
        }
        return std::exchange(CurrentOpener(), std::move(opener));
    } catch (...) {
        return {};
    }
}

std::shared_ptr<Opener> GetOpener() {
    try {
        const std::lock_guard lock(g_openerMutex);
        return CurrentOpener();
    } catch (...) {
        return {};
    }
}

}  // namespace tolva::platform
