#include "tolva/platform/opener.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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

bool Spawn(const std::string& program, const std::string& arg) {
    std::string argv0 = program;
    std::string argv1 = arg;
    char* argv[] = {argv0.data(), argv1.data(), nullptr};
    SpawnAttr attr;
    if (attr.Ok()) {
        ResetSignals(attr);
    }
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, attr.Ok() ? attr.Get() : nullptr, argv,
                       environ) != 0) {
        return false;
    }
    // Reaped in the background so the opener never leaves a zombie behind.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // The program runs all the same; only its exit status goes unread.
    }
    return true;
}

std::mutex g_openerMutex;

std::shared_ptr<Opener>& CurrentOpener() {
    static std::shared_ptr<Opener> current = std::make_shared<XdgOpener>();
    return current;
}

}  // namespace

bool XdgOpener::OpenUrl(const std::string& url) {
    try {
        return Spawn(program_, url);
    } catch (...) {
        return false;
    }
}

bool XdgOpener::OpenDocument(const std::filesystem::path& path) {
    try {
        return Spawn(program_, path.string());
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
