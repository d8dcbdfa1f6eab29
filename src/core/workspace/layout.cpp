/*
 * Derives the workspace's paths and names. The documents folder comes from an override set under a
 * mutex, else XDG_DOCUMENTS_DIR, else HOME/Documents. The per-user folder is named by an MD5 of
 * the user id, and stamp folders are named "f-" plus the local date, time and a tick. Stamp names
 * are parsed back with a small scanf-like integer reader, so folder names can be validated and
 * turned into times for expiry checks. Conflict names and safe local names work on a file name
 * split at its last dot, and SafeLocalName keeps user files off the names IsOwnFileName treats as
 * the workspace's own.
 */
#include "workspace/layout.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <time.h>

#include "identity/md5.h"
#include "tolva/platform/clock.h"
#include "tolva/platform/resources.h"
#include "tolva/platform/text.h"
#include "workspace/stamp_folder.h"

namespace tolva::workspace {
namespace fs = std::filesystem;

namespace {

// Guards g_documentsOverride, which SetDocumentsFolderOverride writes and DocumentsFolder reads,
// possibly from different threads.
std::mutex g_documentsMutex;
// When set, DocumentsFolder returns it instead of reading the environment; storing an empty
// optional brings the environment lookup back.
std::optional<fs::path> g_documentsOverride;

// Space plus tab, newline, vertical tab, form feed and carriage return, which are contiguous from
// '\t' to '\r' in ASCII.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One "%d" as scanf reads it: blanks, a sign, digits. Values beyond 64 bits saturate.
bool ScanInt(std::string_view text, std::size_t& pos, std::int64_t& value) {
    // Works on a copy of pos so a failed scan leaves pos where it was. Example: at "  -12x" it
    // yields -12 and leaves pos on the 'x'; at "x" or a lone "-" it returns false.
    std::size_t p = pos;
    while (p < text.size() && IsSpace(text[p])) {
        ++p;
    }
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    if (p >= text.size() || text[p] < '0' || text[p] > '9') {
        return false;
    }
    std::int64_t magnitude = 0;
    // Once magnitude reaches this cap, further digits are consumed but ignored, so magnitude * 10
    // + 9 can never overflow.
    constexpr std::int64_t kCap = std::numeric_limits<std::int64_t>::max() / 10 - 9;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
        if (magnitude < kCap) {
            magnitude = magnitude * 10 + (text[p] - '0');
        }
    }
    value = negative ? -magnitude : magnitude;
    pos = p;
    return true;
}

// Out-of-range values become one that fails every range test.
int NarrowField(std::int64_t value) {
    // Without this, a field too large for int would be truncated into a plausible value; -1 is
    // below every lower bound FieldsInRange checks.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return -1;
    }
    return static_cast<int>(value);
}

// Checks each field on its own range only: day 31 passes in any month, and the year has no upper
// bound.
bool FieldsInRange(const StampFields& f) {
    return f.year > 0 && f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 &&
           f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 && f.second >= 0 &&
           f.second <= 59;
}

// Title and extension as the original split them: the extension starts at the last ".".
std::pair<std::string_view, std::string_view> SplitExtension(std::string_view fileName) {
    // Example: "a.tar.gz" gives "a.tar" and ".gz"; "README" gives an empty extension; ".bashrc"
    // gives an empty title.
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos) {
        return {fileName, {}};
    }
    return {fileName.substr(0, dot), fileName.substr(dot)};
}

}  // namespace

fs::path DocumentsFolderFrom(const char* xdgDocumentsDir, const char* home) {
    // An empty variable counts as unset, so an empty XDG_DOCUMENTS_DIR falls through to
    // HOME/Documents; with neither set the result is an empty path.
    if (xdgDocumentsDir != nullptr && *xdgDocumentsDir != '\0') {
        return fs::path(xdgDocumentsDir);
    }
    if (home != nullptr && *home != '\0') {
        return fs::path(home) / "Documents";
    }
    return {};
}

fs::path DocumentsFolder() {
    {
        // The lock lives in this inner scope, so the environment is read without holding it.
        const std::lock_guard lock(g_documentsMutex);
        if (g_documentsOverride) {
            return *g_documentsOverride;
        }
    }
    return DocumentsFolderFrom(std::getenv("XDG_DOCUMENTS_DIR"), std::getenv("HOME"));
}

void SetDocumentsFolderOverride(std::optional<fs::path> folder) {
    const std::lock_guard lock(g_documentsMutex);
    g_documentsOverride = std::move(folder);
}

fs::path WorkspaceRoot(const fs::path& documents) {
    return documents / kRootFolderName;
}

// The name is the MD5 hex of "<id>-<salt>", e.g. of "7-" followed by kUserFolderSalt for user 7,
// so one id always maps to the same folder.
std::string UserFolderName(std::int32_t userId) {
    return Md5Hex(std::to_string(userId) + "-" + std::string(kUserFolderSalt));
}

fs::path UserFolder(const fs::path& root, std::int32_t userId) {
    return root / UserFolderName(userId);
}

fs::path ImageFolder(const fs::path& userFolder) {
    return userFolder / kImageFolderName;
}

fs::path ConflictFolder(const fs::path& userFolder) {
    return userFolder / kConflictFolderName;
}

// Produces "f-YYYY-MM-DDThh-mm-ss-tick" from the local time of `now`; localtime_r fills the
// caller's struct, so concurrent callers share no result buffer.
std::string MakeStampName(std::time_t now, std::int32_t tick) {
    std::tm local{};
    ::localtime_r(&now, &local);
    std::array<char, 96> buffer{};
    // The buffer holds the longest text these fields can print.
    static_cast<void>(std::snprintf(buffer.data(), buffer.size(),
                                    "f-%04d-%02d-%02dT%02d-%02d-%02d-%d", local.tm_year + 1900,
                                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                    local.tm_sec, static_cast<int>(tick)));
    // snprintf always NUL-terminates, so the string ends at the printed length.
    return buffer.data();
}

std::string NewStampName(platform::Clock& clock) {
    return MakeStampName(static_cast<std::time_t>(clock.Seconds()),
                         static_cast<std::int32_t>(clock.Tick()));
}

fs::path MakeStampFolder(const fs::path& parent, platform::Clock& clock) {
    // Time and tick are read once: every attempt shares the same seconds and only the tick part
    // changes.
    const auto now = static_cast<std::time_t>(clock.Seconds());
    const auto tick = static_cast<std::int32_t>(clock.Tick());
    // Up to kTries names are tried. Example of the wrap below: tick 2147483647 with i = 1 gives
    // -2147483648.
    constexpr int kTries = 1000;
    for (int i = 0; i < kTries; ++i) {
        // Wraps like the tick count it continues.
        const auto next = static_cast<std::int32_t>(static_cast<std::uint32_t>(tick) +
                                                    static_cast<std::uint32_t>(i));
        fs::path folder = parent / MakeStampName(now, next);
        // mkdir is atomic, so a folder it creates belongs to this caller alone, even when several
        // callers race for names.
        if (::mkdir(folder.c_str(), 0777) == 0) {
            return folder;
        }
        // EEXIST means that name is taken, so the next tick is tried; any other error (missing
        // parent, no permission) ends with an empty path, as does running out of tries.
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

StampFields ReadStampFields(std::string_view name) {
    StampFields fields;
    // A name without the "f-" prefix returns the default StampFields unchanged.
    if (name.substr(0, 2) != "f-") {
        return fields;
    }
    // Each field and the literal before the next; scanf stops at the first mismatch.
    constexpr std::array<char, 6> kAfter = {'-', '-', 'T', '-', '-', '-'};
    std::array<std::int64_t, 7> values{};
    std::size_t pos = 2;
    // Fields that are never reached keep 0 in `values`; each field read must be followed by its
    // separator before the next one is scanned.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!ScanInt(name, pos, values[i])) {
            break;
        }
        if (i < kAfter.size()) {
            if (pos >= name.size() || name[pos] != kAfter[i]) {
                break;
            }
            ++pos;
        }
    }
    fields.year = NarrowField(values[0]);
    fields.month = NarrowField(values[1]);
    fields.day = NarrowField(values[2]);
    fields.hour = NarrowField(values[3]);
    fields.minute = NarrowField(values[4]);
    fields.second = NarrowField(values[5]);
    // The tick is only printed 32-bit; keep its low bits like a narrowing read.
    fields.tick = static_cast<std::int32_t>(static_cast<std::uint32_t>(values[6]));
    return fields;
}

bool IsValidStampName(std::string_view name) {
    return FieldsInRange(ReadStampFields(name));
}

std::optional<std::int64_t> StampNameTime(std::string_view name) {
    const StampFields f = ReadStampFields(name);
    // Years before 1900 are refused because tm_year counts from 1900.
    if (!FieldsInRange(f) || f.year < 1900) {
        return std::nullopt;
    }
    std::tm local{};
    local.tm_year = f.year - 1900;
    local.tm_mon = f.month - 1;
    local.tm_mday = f.day;
    local.tm_hour = f.hour;
    local.tm_min = f.minute;
    local.tm_sec = f.second;
    // -1 lets mktime decide whether daylight saving time was in force at that local time.
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    // mktime returns -1 for a time it cannot represent; such names get no time.
    if (t == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> StampFolderTime(const fs::path& localPath) {
    // A trailing separator would leave an empty last part.
    fs::path folder = localPath.parent_path();
    if (!folder.has_filename()) {
        folder = folder.parent_path();
    }
    const std::string name = folder.filename().string();
    // Names written on Windows may still carry a backslash.
    const auto slash = name.find_last_of("\\/");
    return StampNameTime(slash == std::string::npos ? std::string_view(name)
                                                    : std::string_view(name).substr(slash + 1));
}

std::string ConflictLabel() {
    return platform::LoadResString(kConflictLabelStringId, kConflictLabelFallback);
}

std::string MakeConflictName(std::string_view fileName, std::string_view label,
                             const NameTaken& taken) {
    const auto [title, extension] = SplitExtension(fileName);
    // Example: "report.txt" with label "L" first tries "report_L.txt", then "report_L1.txt",
    // "report_L2.txt" and so on while `taken` reports the name as used.
    const std::string stem = std::string(title) + "_" + std::string(label);
    std::string candidate = stem + std::string(extension);
    // With no `taken` test, no name counts as used and the first candidate is returned.
    if (!taken || !taken(candidate)) {
        return candidate;
    }
    for (std::int32_t counter = 1; counter < std::numeric_limits<std::int32_t>::max(); ++counter) {
        candidate = stem + std::to_string(counter) + std::string(extension);
        if (!taken(candidate)) {
            return candidate;
        }
    }
    // Empty only when every counter up to the int32 maximum was taken.
    return {};
}

NameTaken TakenAmong(std::vector<std::string> names) {
    // The names are moved into the closure; each call scans them all and compares ignoring ASCII
    // case, so "A.TXT" takes "a.txt".
    return [names = std::move(names)](std::string_view candidate) {
        for (const auto& name : names) {
            if (platform::EqualsIgnoreAsciiCase(name, candidate)) {
                return true;
            }
        }
        return false;
    };
}

std::string SafeLocalName(std::string_view name) {
    std::string safe(name);
    for (char& c : safe) {
        const auto byte = static_cast<unsigned char>(c);
        // Separators, control bytes and DEL become '_', so the result names a single entry inside
        // the folder: "a/b" becomes "a_b".
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) {
            c = '_';
        }
    }
    // These names would refer to the folder itself or its parent, so they give an empty result.
    if (safe.empty() || safe == "." || safe == "..") {
        return {};
    }
    // Neither the copy nor its base copy (the name without its extension) may take the name of
    // a file of ours, which writing or deleting the copy would then overwrite or delete.
    const auto dot = safe.rfind('.');
    // A dot at position 0 or at the very end is not an extension here. Example: "file.cfg" becomes
    // "_file.cfg" and "file.cfg.txt" becomes "_file.cfg.txt".
    const bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < safe.size();
    if (IsOwnFileName(safe) ||
        (hasExtension && IsOwnFileName(std::string_view(safe).substr(0, dot)))) {
        safe.insert(0, "_");
    }
    return safe;
}

}  // namespace tolva::workspace
