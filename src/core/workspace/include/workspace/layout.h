#pragma once
// Where the workspace lives and what its folders and files are called: the root below the
// documents folder, the per-user folder, stamp folders and conflict names. What may happen to the
// files inside a stamp folder is in workspace/stamp_folder.h.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tolva/platform/clock.h>

namespace tolva::workspace {

inline constexpr std::string_view kRootFolderName = "TolvaArchCloudService";
inline constexpr std::string_view kUserFolderSalt = "VelkaArchMNOPQR";
inline constexpr std::string_view kImageFolderName = "img";
inline constexpr std::string_view kConflictFolderName = "conflict";
inline constexpr int kConflictLabelStringId = 43600;
inline constexpr std::string_view kConflictLabelFallback = "conflicted";

// The documents folder: the override when set, else $XDG_DOCUMENTS_DIR, else $HOME/Documents,
// else empty (the root is then relative to the current directory).
[[nodiscard]] std::filesystem::path DocumentsFolder();
// The rule itself, for values that may be null or empty.
[[nodiscard]] std::filesystem::path DocumentsFolderFrom(const char* xdgDocumentsDir,
                                                        const char* home);
// Replaces the documents folder for this process; nullopt restores the environment rule.
void SetDocumentsFolderOverride(std::optional<std::filesystem::path> folder);

[[nodiscard]] std::filesystem::path WorkspaceRoot(const std::filesystem::path& documents);
// 32 lower-case hex digits; does not show the user id.
[[nodiscard]] std::string UserFolderName(std::int32_t userId);
[[nodiscard]] std::filesystem::path UserFolder(const std::filesystem::path& root,
                                               std::int32_t userId);
[[nodiscard]] std::filesystem::path ImageFolder(const std::filesystem::path& userFolder);
[[nodiscard]] std::filesystem::path ConflictFolder(const std::filesystem::path& userFolder);

// The fields of a stamp name, read like "f-%d-%d-%dT%d-%d-%d-%d": fields not present are 0.
struct StampFields {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::int32_t tick = 0;
};

// "f-%Y-%m-%dT%H-%M-%S-%d" from `now` in local time and the tick count.
[[nodiscard]] std::string MakeStampName(std::time_t now, std::int32_t tick);
// From the clock's wall time and its tick (the low 32 bits, as a signed number).
[[nodiscard]] std::string NewStampName(platform::Clock& clock = platform::SystemClock());
// A new, empty stamp folder made in `parent` from the clock (the tick counts on past names that
// are taken); empty when none could be made.
[[nodiscard]] std::filesystem::path MakeStampFolder(const std::filesystem::path& parent,
                                                    platform::Clock& clock);
[[nodiscard]] StampFields ReadStampFields(std::string_view name);
// The date and time fields are in range; the tick is not checked. Feb 31 passes.
[[nodiscard]] bool IsValidStampName(std::string_view name);
// Seconds since 1970 of the fields as local time; nullopt for an invalid name or a year below
// 1900, which the age rule then keeps.
[[nodiscard]] std::optional<std::int64_t> StampNameTime(std::string_view name);
// The time of the stamp folder that holds `localPath`.
[[nodiscard]] std::optional<std::int64_t> StampFolderTime(const std::filesystem::path& localPath);

// String 43600 of the current resource module, or "conflicted".
[[nodiscard]] std::string ConflictLabel();
using NameTaken = std::function<bool(std::string_view)>;
// title_label.ext, then title_label1.ext, title_label2.ext ... until `taken` says no. Empty when
// every counter is taken.
[[nodiscard]] std::string MakeConflictName(std::string_view fileName, std::string_view label,
                                           const NameTaken& taken);
// A `taken` over recorded names, compared case-insensitively (ASCII letters).
[[nodiscard]] NameTaken TakenAmong(std::vector<std::string> names);

// A name from the service made fit to name one local file: "/", "\" and control characters become
// "_". Empty (refused) when the result is empty, "." or "..".
[[nodiscard]] std::string SafeLocalName(std::string_view name);

}  // namespace tolva::workspace
