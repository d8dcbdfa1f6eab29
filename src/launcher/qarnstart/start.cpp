#include "launcher/start.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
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

// Two launchers started together must not apply one package at the same time: the second waits
// for the first, then finds the package gone (or still there, when the first gave up).
class PackageLock {
public:
    explicit PackageLock(const fs::path& package)
        : fd_(::open(package.c_str(), O_RDONLY | O_CLOEXEC)) {
        while (fd_.Valid() && ::flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

    // Whether the path still names the package this lock was taken on. Without a lock (the
    // package could not be opened) the start goes on as if alone.
    [[nodiscard]] bool Current(const fs::path& package) const {
        struct stat held {};
        struct stat now {};
        if (!fd_.Valid() || ::fstat(fd_.Get(), &held) != 0) {
            return true;
        }
        return ::stat(package.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
               now.st_ino == held.st_ino;
    }

private:
    platform::UniqueFd fd_;
};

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
    const PackageLock lock(installation.Package());
    if (fs::exists(installation.Package(), ec) && lock.Current(installation.Package())) {
        if (printMode) {
            const bool replaced = ReplaceLauncherOnly(installation.Package(), installation.folder);
            log(std::string("print mode: ") + kLauncherName +
                (replaced ? " replaced from the package" : " not replaced"));
            return;
        }
        const ApplyResult result = hooks.runDialog ? hooks.runDialog() : ApplyResult{};
        if (result.applied) {
            // What was written must be on disk before the package that could write it again
            // goes. A package that cannot be deleted is applied again next time: harmless.
            SyncFileSystem(installation.folder);
            const bool removed = fs::remove(installation.Package(), ec);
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
