/*
 * Decides which folders and files under a user folder belong to the workspace, and removes them
 * under those rules. IsWorkspaceStampFolder is the gate each removal passes first: the folder must
 * carry a valid stamp name, sit directly in the user folder or its conflict folder, and be a real
 * directory rather than a link. State files and base copies are the workspace's own. The user's
 * copy is deleted only when no other process has it open, and its folder then goes only if nothing
 * else is left in it.
 */
#include "workspace/stamp_folder.h"

#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tolva/platform/file_use.h"
#include "workspace/crash_point.h"
#include "workspace/layout.h"
#include "workspace/state_files.h"

namespace tolva::workspace {
namespace fs = std::filesystem;

namespace {

// Paths are compared as text below, so "." or ".." parts could make two different places look
// alike; such paths are refused.
bool HasDotParts(const fs::path& path) {
    for (const auto& part : path) {
        if (part == "." || part == "..") {
            return true;
        }
    }
    return false;
}

bool IsRealDirectory(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a directory is not a real directory; any
    // error also counts as not one.
    const auto status = fs::symlink_status(path, ec);
    return !ec && fs::is_directory(status);
}

}  // namespace

bool IsWorkspaceStampFolder(const fs::path& userFolder, const fs::path& candidate) {
    if (userFolder.empty() || HasDotParts(userFolder) || HasDotParts(candidate)) {
        return false;
    }
    // A trailing separator leaves an empty filename; dropping it makes a path ending in a
    // separator compare like the same path without one.
    fs::path target = candidate;
    if (!target.has_filename()) {
        target = target.parent_path();
    }
    fs::path user = userFolder;
    if (!user.has_filename()) {
        user = user.parent_path();
    }
    if (!IsValidStampName(target.filename().string())) {
        return false;
    }
    const fs::path parent = target.parent_path();
    // Equality here is textual, so the user folder and the candidate must be spelled the same way,
    // e.g. both absolute.
    if (parent != user) {
        const fs::path conflict = ConflictFolder(user);
        // A linked "conflict" folder would lead deletions elsewhere.
        if (parent != conflict || !IsRealDirectory(conflict)) {
            return false;
        }
    }
    return IsRealDirectory(target);
}

bool IsStateFileName(std::string_view name) {
    const std::string_view state = kLocalStateFileName;
    // Matches "file.cfg" and the "file.cfg.tmp-XXXXXX" temporaries ReplaceFile creates beside it.
    return name == state ||
           (name.starts_with(state) && name.substr(state.size()).starts_with(".tmp-"));
}

bool IsOwnFileName(std::string_view name) {
    // Hidden names containing ".part-", e.g. ".doc.part-3", also count as the workspace's own.
    return IsStateFileName(name) ||
           (name.starts_with('.') && name.find(".part-") != std::string_view::npos);
}

std::optional<fs::path> BaseCopyPath(const fs::path& localPath) {
    const std::string name = localPath.filename().string();
    // The extension starts at the last ".", as conflict names split it.
    const auto dot = name.rfind('.');
    // Example: "doc.txt" gives "doc"; "noext" and ".hidden" have no base copy.
    if (dot == std::string::npos || dot == 0) {
        return std::nullopt;
    }
    return localPath.parent_path() / name.substr(0, dot);
}

bool IsBaseCopyExpired(std::optional<std::int64_t> stampTime, std::int64_t now) {
    if (!stampTime) {
        return false;
    }
    // Age in whole days, truncated, must exceed kBaseCopyKeepDays, so a copy exactly that many
    // days old is kept; a stamp without a time never expires.
    return (now - *stampTime) / 86400 > kBaseCopyKeepDays;
}

void DropExpiredBaseCopy(const fs::path& localPath, std::string_view stamp, std::int64_t now) {
    if (const auto base = BaseCopyPath(localPath);
        base && IsBaseCopyExpired(StampNameTime(stamp), now)) {
        CrashPoint("base.unlink");
        // The result is ignored, since a base copy that is already gone needs no removal.
        static_cast<void>(::unlink(base->c_str()));
    }
}

bool HoldsUserFiles(const fs::path& folder) {
    std::error_code ec;
    // Any error while listing counts as holding user files, so the folder is kept.
    for (fs::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
        if (ec) {
            return true;
        }
        const bool ours = IsStateFileName(it->path().filename().string());
        // Only regular, non-link state files count as ours; anything else, including a link named
        // "file.cfg", is a user file.
        if (!ours || !it->is_regular_file(ec) || it->is_symlink(ec)) {
            return true;
        }
    }
    // Also reached straight away when the folder cannot be opened; ec then makes the answer true.
    return static_cast<bool>(ec);
}

bool RemoveStampFolder(const fs::path& userFolder, const fs::path& folder) {
    if (!IsWorkspaceStampFolder(userFolder, folder)) {
        return false;
    }
    CrashPoint("folder.remove");
    std::error_code ec;
    // remove_all deletes everything inside, user files included; only the check above limits where
    // it may act.
    fs::remove_all(folder, ec);
    return !ec;
}

void ClearOwnFiles(const fs::path& userFolder, const fs::path& folder, const fs::path& localPath) {
    if (!IsWorkspaceStampFolder(userFolder, folder)) {
        return;
    }
    std::error_code ec;
    // Collected first so that deleting entries does not disturb the directory iteration.
    std::vector<std::pair<fs::path, const char*>> own;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (IsStateFileName(it->path().filename().string())) {
            own.emplace_back(it->path(), "state.unlink");
        }
    }
    if (const auto base = BaseCopyPath(localPath); base && base->parent_path() == folder) {
        own.emplace_back(*base, "base.unlink");
    }
    for (const auto& [file, point] : own) {
        std::error_code removeEc;
        // Directories are never removed here, even one carrying a state file's name; a link is
        // removed itself, not its target.
        if (!fs::is_directory(fs::symlink_status(file, removeEc))) {
            CrashPoint(point);
            fs::remove(file, removeEc);
        }
    }
    // Fails while the user's files are still there, which is what keeps them.
    CrashPoint("folder.rmdir");
    static_cast<void>(::rmdir(folder.c_str()));
}

bool DeleteCopyInStampFolder(const fs::path& userFolder, const fs::path& localPath) {
    const fs::path folder = localPath.parent_path();
    if (!IsWorkspaceStampFolder(userFolder, folder)) {
        return false;
    }
    std::error_code ec;
    const auto status = fs::symlink_status(localPath, ec);
    // Missing entries and directories are refused; a link counts as a file and is removed as a
    // link.
    if (ec || !fs::exists(status) || fs::is_directory(status)) {
        return false;
    }
    // A copy still open in another process is kept, and the folder with it.
    if (platform::IsOpenElsewhere(localPath)) {
        return false;
    }
    CrashPoint("copy.unlink");
    // remove returns false when the entry vanished in the meantime; the folder's own files then
    // stay.
    if (!fs::remove(localPath, ec)) {
        return false;
    }
    // The state file goes only after the copy, so a crash in between leaves a state file with no
    // copy rather than a copy with no state.
    ClearOwnFiles(userFolder, folder, localPath);
    return true;
}

}  // namespace tolva::workspace
