#pragma once
// Putting a package's entries in place in two steps, so that a damaged package or a full disk
// never leaves a half-updated installation. `Stage` writes each entry beside its target under a
// short temporary name (checked whole: size, CRC-32, mode and time set); nothing the installation
// had is touched. Only `Commit` renames them over their targets. An install that is not
// committed removes its temporaries and the folders it made when it goes.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "package/package_reader.h"

namespace tolva::package {

// Temporary names are this prefix and six random characters: short, so a target name near the
// file system's limit still has a temporary beside it.
inline constexpr const char* kTemporaryPrefix = ".~qs";

// Whether `name` is one of our temporaries (this version's or the one before it), which a run
// cut short may have left behind.
[[nodiscard]] bool IsStagingTemporary(const std::string& name);
// Removes our temporaries anywhere below `folder` (links are not followed). The count removed.
int RemoveStagingTemporaries(const std::filesystem::path& folder);
// Whether a run staging into `folder` was cut short (its marker is still there).
[[nodiscard]] bool StagingInterrupted(const std::filesystem::path& folder);

class StagedInstall {
public:
    struct Staged {
        std::string entryName;  // as stored in the package
        // Plain strings: a run may stage tens of thousands, and a path keeps its parts besides.
        std::string target;      // below the folder, case matched to what is there
        std::string temporary;   // beside the target
        bool replacing = false;  // the target exists
        bool skipped = false;    // left out of the commit
    };

    explicit StagedInstall(std::filesystem::path folder);
    StagedInstall(const StagedInstall&) = delete;
    StagedInstall& operator=(const StagedInstall&) = delete;
    ~StagedInstall();

    // Writes entry `index` beside its target, or makes its folder. A later entry for the same
    // target takes the place of an earlier one. False with `failure` filled; nothing of the
    // installation has changed then (what was staged stays staged until the install goes).
    [[nodiscard]] bool Stage(const PackageReader& reader, int index, Failure* failure);

    [[nodiscard]] const std::vector<Staged>& Files() const { return staged_; }
    // Leaves a staged file out of the commit (its temporary is removed).
    void Skip(std::size_t index);

    // Makes everything staged durable, then renames each temporary over its target. False when
    // a rename failed (the ones before it are in place; the package applies again later).
    [[nodiscard]] bool Commit(Failure* failure);
    // Removes the temporaries and the folders made, newest first (a folder only when empty).
    void Abandon();

private:
    struct FolderNames;
    // The name below `at` that `part` stands for: an existing or staged name equal but for
    // case, else `part` itself.
    [[nodiscard]] std::string MatchName(const std::filesystem::path& at, const std::string& part);
    [[nodiscard]] bool MakeFolders(const std::filesystem::path& relative, Failure* failure);
    void Note(const std::filesystem::path& at, const std::string& name);
    // Leaves the marker of a run under way before the first temporary is made.
    [[nodiscard]] bool MarkStaging(Failure* failure);
    // `named` below the destination, each part as the installation already spells it.
    [[nodiscard]] std::filesystem::path CaseMatched(const std::filesystem::path& named);
    [[nodiscard]] bool StageFile(const PackageReader& reader, int index,
                                 const std::filesystem::path& target, Failure* failure);
    // Records a written temporary as the one that goes to `target`.
    void Keep(const std::string& entryName, const std::filesystem::path& target,
              const std::string& temporary, bool replacing);

    std::filesystem::path folder_;
    std::vector<Staged> staged_;
    std::unordered_map<std::string, std::size_t> byTarget_;
    std::vector<std::filesystem::path> madeFolders_;
    std::unordered_map<std::string, std::unique_ptr<FolderNames>> names_;
    bool marked_ = false;
    bool done_ = false;
};

}  // namespace tolva::package
