#pragma once
// What the workspace may do to the files of a stamp folder. A stamp folder holds one copy, its
// base copy (the name without extension, kept for reuse), "file.cfg" and that file's writer's
// temporaries; anything else there is the user's and stays. Deletions happen only in the stamp
// folders of the signed-in user's folder and of its "conflict" folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tolva::workspace {

inline constexpr std::int64_t kBaseCopyKeepDays = 14;

// Whether `candidate` is a real folder (not a link) with a valid stamp name directly inside the
// user folder or its "conflict" folder, named without "." or ".." parts. The only folders the
// workspace may delete.
[[nodiscard]] bool IsWorkspaceStampFolder(const std::filesystem::path& userFolder,
                                          const std::filesystem::path& candidate);

// "file.cfg" or a temporary file of its writer.
[[nodiscard]] bool IsStateFileName(std::string_view name);
// Names of the workspace's own files beside a copy: the state file, its writer's temporaries and
// the partial files of downloads to a chosen folder.
[[nodiscard]] bool IsOwnFileName(std::string_view name);

// The byte copy kept next to a local copy: its name without the extension. nullopt when the name
// has no extension or nothing but one, since the base copy would then be the file itself.
[[nodiscard]] std::optional<std::filesystem::path> BaseCopyPath(
    const std::filesystem::path& localPath);
// More than 14 whole days between the stamp time and now; an unknown time never expires.
[[nodiscard]] bool IsBaseCopyExpired(std::optional<std::int64_t> stampTime, std::int64_t now);
// Deletes the base copy of `localPath` when the time of its stamp folder's name `stamp` is past
// the age rule; the name alone decides, so a kept base copy costs no call.
void DropExpiredBaseCopy(const std::filesystem::path& localPath, std::string_view stamp,
                         std::int64_t now);

// Whether `folder` holds anything but "file.cfg" and its writer's temporaries as plain files; a
// folder that cannot be read counts as holding the user's files.
[[nodiscard]] bool HoldsUserFiles(const std::filesystem::path& folder);
// The only way a whole folder goes, for one that holds nothing of the user's (the caller checks):
// removed with all it holds when it is a stamp folder of `userFolder`. True when it is gone.
bool RemoveStampFolder(const std::filesystem::path& userFolder,
                       const std::filesystem::path& folder);
// Removes what the workspace itself keeps in a stamp folder beside a copy ("file.cfg", its
// writer's temporaries, the base copy of `localPath`), then the folder when nothing else is left.
void ClearOwnFiles(const std::filesystem::path& userFolder, const std::filesystem::path& folder,
                   const std::filesystem::path& localPath);
// Deletes `localPath`, then the folder's own files and the folder when nothing else is left in
// it; only inside a stamp folder of `userFolder` (or of its "conflict" folder), and never a file
// another program holds open. True when the file was deleted; a missing file gives false.
bool DeleteCopyInStampFolder(const std::filesystem::path& userFolder,
                             const std::filesystem::path& localPath);

}  // namespace tolva::workspace
