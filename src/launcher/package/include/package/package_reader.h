#pragma once
// The update package reader: a single-part ZIP archive of stored and deflated entries with the
// classic 32-bit records, read and extracted below a destination folder. Damage is reported with
// the archive's reason codes; nothing is ever written outside the destination, through a
// symbolic link, or half: each file is written under a temporary name in its folder and renamed
// over its target once its CRC-32 is right.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <tolva/platform/fd.h>

namespace tolva::package {

// Reason codes of a failed operation.
enum Reason : int {
    kFileError = 1,      // the package or a target could not be opened, created or written
    kTargetInUse = 2,    // the target is held open by another program
    kDamaged = 101,      // a record without its signature, a short read, two entries at one
                         // offset, an inconsistent local header, an unsupported method, or a
                         // name that would leave the destination
    kBadChecksum = 102,  // the CRC-32 of an extracted entry differs from the recorded one
    kEncrypted = 110,    // the entry is encrypted
    kNoEndRecord = 116,  // the end-of-central-directory record was not found
};

struct Failure {
    int reason = 0;
    std::string message;
};

struct EntryRecord {
    std::uint16_t versionMadeBy = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;
    std::uint16_t disk = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localOffset = 0;
    std::string name;  // UTF-8, with "\" separators as the package stores them converted
};

// Names of entries that are not flagged UTF-8 are decoded from this legacy code page.
inline constexpr const char* kLegacyCodePage = "GBK";

class PackageReader {
public:
    PackageReader() = default;
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    // Opens the package and reads its central directory; entries are ordered by their position
    // in the file. False with `failure` filled otherwise.
    [[nodiscard]] bool Open(const std::filesystem::path& package, Failure* failure);
    [[nodiscard]] int EntryCount() const { return static_cast<int>(entries_.size()); }
    // The stored name (UTF-8, "\" as separator); empty for an index out of range.
    [[nodiscard]] std::string EntryName(int index) const;
    [[nodiscard]] const EntryRecord* Entry(int index) const;

    // Whether a target another program holds open is refused (kTargetInUse), as Windows would
    // refuse to overwrite it. Replacing by rename is safe here, so a caller that knows the
    // holder is harmless (the running program's own file) may write over it.
    enum class InUse { Refuse, Replace };

    // Writes the entry below `folder`. False with `failure` filled: its reason says whether the
    // package is damaged or a file could not be written.
    [[nodiscard]] bool Extract(int index, const std::filesystem::path& folder, Failure* failure,
                               InUse inUse = InUse::Refuse);
    void Close();

    // Where an entry goes below `folder`, after the drive letters, "\\?\" prefixes and leading
    // separators are stripped ("/" and "\" both separate). Empty when the name would leave the
    // folder ("..") or names nothing.
    [[nodiscard]] static std::filesystem::path TargetPath(const std::filesystem::path& folder,
                                                          const std::string& name);

private:
    platform::UniqueFd fd_;
    std::uint64_t fileSize_ = 0;
    std::vector<EntryRecord> entries_;
};

}  // namespace tolva::package
