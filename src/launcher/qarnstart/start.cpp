#include "launcher/start.h"

#include "package/staged_install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>

#include <tolva/platform/fd.h>
#include <tolva/platform/message_box.h>
#include <tolva/platform/text.h>

namespace tolva::launcher {

namespace fs = std::filesystem;

namespace {

bool ParseAnswerOption(const std::string& value, bool list, LauncherOptions& options,
                       std::string* error) {
    options.unattended = true;
    if (list && value == "-") {
        options.answersFromInput = true;
        return true;
    }
    std::string bad;
    auto answers = platform::ParseMessageBoxAnswers(value, &bad);
    if (!answers || (!list && answers->size() != 1)) {
        if (error != nullptr) {
            *error = list ? "--answers takes ok, cancel and retry, not " + bad
                          : "--answer takes ok, cancel or retry, not " + value;
        }
        return false;
    }
    if (list) {
        options.answers = std::move(*answers);
    } else {
        options.defaultAnswer = answers->front();
    }
    return true;
}

void SyncFileSystem(const fs::path& folder) {
    const platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid()) {
        (void)::syncfs(fd.Get());
    }
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Two launchers started together must not apply one package at the same time: the second waits
// for the first, then finds the package gone (or still there, when the first gave up). The
// descriptor is also what the signature is checked on and what is applied, so a file put in the
// package's place meanwhile is neither checked nor applied.
class PackageLock {
public:
    explicit PackageLock(const fs::path& package)
        : fd_(::open(package.c_str(), O_RDONLY | O_CLOEXEC)) {
        while (fd_.Valid() && ::flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

    [[nodiscard]] int Fd() const { return fd_.Get(); }

    // Whether the path still names the package this lock was taken on. Without a lock (the
    // package could not be opened) the start goes on as if alone.
    [[nodiscard]] bool Current(const fs::path& package) const {
        struct stat held {};
        struct stat now {};
        if (!fd_.Valid() || ::fstat(fd_.Get(), &held) != 0) {
            return true;
        }
        return ::stat(package.c_str(), &now) == 0 && SameFile(now, held);
    }

private:
    platform::UniqueFd fd_;
};

// Removes `path` only while it still names the file seen earlier: a package (or signature)
// handed over meanwhile waits for the next start.
bool RemoveIfSame(const fs::path& path, const std::optional<struct stat>& seen) {
    struct stat now {};
    if (!seen || ::lstat(path.c_str(), &now) != 0 || !SameFile(now, *seen)) {
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

std::optional<struct stat> Seen(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? std::optional<struct stat>(st) : std::nullopt;
}

}  // namespace

std::optional<LauncherOptions> ParseLauncherOptions(const std::vector<std::string>& args,
                                                    const char* environmentAnswers,
                                                    std::string* error) {
    LauncherOptions options;
    bool answered = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help") {
            options.help = true;
        } else if (arg == "--answer" || arg == "--answers") {
            if (i + 1 >= args.size()) {
                if (error != nullptr) {
                    *error = arg + " needs a value";
                }
                return std::nullopt;
            }
            if (!ParseAnswerOption(args[++i], arg == "--answers", options, error)) {
                return std::nullopt;
            }
            answered = true;
        } else if (arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') &&
                   platform::AsciiUpper(arg.substr(1)) == "P") {
            options.printMode = true;
        }
        // Anything else the standard parser would take as a file name or an unknown switch.
    }
    if (!answered && environmentAnswers != nullptr && *environmentAnswers != '\0' &&
        !ParseAnswerOption(environmentAnswers, true, options, error)) {
        if (error != nullptr) {
            *error = "TOLVA_ANSWERS: " + *error;
        }
        return std::nullopt;
    }
    return options;
}

std::optional<Installation> RunningInstallation() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !self.has_parent_path()) {
        return std::nullopt;
    }
    return Installation{self.parent_path()};
}

void Start(const Installation& installation, bool printMode, const StartHooks& hooks) {
    auto log = [&](const std::string& line) {
        if (hooks.log) {
            hooks.log(line);
        }
    };
    auto start = [&](const std::vector<std::string>& args) {
        const bool started = hooks.startProgram && hooks.startProgram(installation.Loader(), args);
        log(std::string(started ? "started " : "could not start ") + kLoaderName +
            (args.empty() ? "" : " " + args.front()));
    };
    std::error_code ec;
    const fs::path package = installation.Package();
    const PackageLock lock(package);
    const bool waiting = fs::exists(package, ec) && lock.Current(package);
    if (waiting || package::StagingInterrupted(installation.folder)) {
        // Temporaries of a run that was cut short (it left the package, so it runs again).
        if (const int removed = package::RemoveStagingTemporaries(installation.folder);
            removed > 0) {
            log("removed " + std::to_string(removed) + " temporary files of an earlier run");
        }
    }
    if (waiting) {
        struct stat held {};
        const bool opened = lock.Fd() >= 0 && ::fstat(lock.Fd(), &held) == 0;
        const std::optional<struct stat> packageSeen =
            opened ? std::optional<struct stat>(held) : Seen(package);
        const std::optional<struct stat> signatureSeen = Seen(installation.Signature());
        const auto removePackage = [&] {
            const bool removed = RemoveIfSame(package, packageSeen);
            (void)RemoveIfSame(installation.Signature(), signatureSeen);
            return removed;
        };
        const LauncherDeployment deployment = ReadLauncherDeployment(installation.folder);
        std::string why = "the package cannot be opened";
        if (!opened || !CheckPackageSignature(lock.Fd(), installation.Signature(),
                                              deployment.publicKey, &why)) {
            // Not the vendor's: nothing of it is written, and it is not kept to be tried again.
            const bool removed = removePackage();
            log("update package refused: " + why + "; package " +
                (removed ? "deleted unapplied" : "not deleted"));
            if (printMode) {
                return;
            }
            start({});
            return;
        }
        ApplyOptions options;
        options.maxSize = deployment.maxPackageSize;
        options.packageFd = lock.Fd();
        if (printMode) {
            const bool replaced =
                ReplaceLauncherOnly(installation.Package(), installation.folder, options);
            log(std::string("print mode: ") + kLauncherName +
                (replaced ? " replaced from the package" : " not replaced"));
            return;
        }
        const ApplyResult result = hooks.runDialog ? hooks.runDialog(options) : ApplyResult{};
        if (result.applied) {
            // What was written must be on disk before the package that could write it again
            // goes. A package that cannot be deleted is applied again next time: harmless.
            SyncFileSystem(installation.folder);
            const bool removed = removePackage();
            log(std::string("update applied; package ") + (removed ? "deleted" : "not deleted"));
            if (result.ruleFileSeen) {
                start({"/pt"});
            }
        } else {
            log("update not applied; the package stays for the next start");
        }
    }
    // Without a package even "/p" goes on to the normal start.
    start({});
}

void AppendLog(const fs::path& folder, const std::string& line) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    (void)localtime_r(&now, &local);
    char stamp[32] = {};
    (void)std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const std::string text =
        std::string(stamp) + " [" + std::to_string(::getpid()) + "] " + line + "\n";
    std::FILE* out = std::fopen((folder / "QarnStart.log").c_str(), "a");
    if (out == nullptr) {
        return;
    }
    (void)std::fwrite(text.data(), 1, text.size(), out);
    (void)std::fclose(out);
}

}  // namespace tolva::launcher
