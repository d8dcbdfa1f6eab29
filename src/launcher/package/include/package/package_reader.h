#pragma once
// The update package reader: a single-part ZIP archive of stored and deflated entries with the
// classic 32-bit records. It only reads: entries are streamed, inflated and checked (CRC-32,
// recorded sizes) into whatever the caller writes them to; `StagedInstall` puts them in place.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <tolva/platform/fd.h>

namespace tolva::package {

// Reason codes of a failed operation.
enum Reason : int {
    kFileError = 1,      // the package or a target could not be opened, created or written
    kTargetInUse = 2,    // the target is held open by another program
    kDamaged = 101,      // a record without its signature, a short read, two entries at one
                         // offset or with overlapping data, an inconsistent local header, an
                         // unsupported method, or a name that would leave the destination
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

    // A folder: a name ending in a separator whatever the attributes, or the attributes of the
    // host that made it say so.
    [[nodiscard]] bool IsDirectory() const;
    [[nodiscard]] bool IsSymbolicLink() const;
    // The permission bits recorded by a Unix host; 0 when the entry carries none.
    [[nodiscard]] std::uint32_t UnixMode() const;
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
    // The same over a file already open (read from its own descriptor, so that what is read is
    // what its opener checked).
    [[nodiscard]] bool Open(int fd, Failure* failure);
    [[nodiscard]] int EntryCount() const { return static_cast<int>(entries_.size()); }
    // The stored name (UTF-8, "\" as separator); empty for an index out of range.
    [[nodiscard]] std::string EntryName(int index) const;
    [[nodiscard]] const EntryRecord* Entry(int index) const;
    // The sum of the entries' recorded sizes.
    [[nodiscard]] std::uint64_t TotalSize() const;

    // Whether every entry's local header and data lie apart from the others' and from the
    // central directory: overlapping data (one stream shared by many records) is damage.
    [[nodiscard]] bool CheckLayout(Failure* failure) const;

    // Streams the entry's content, inflated, to `sink` in pieces of at most 64 KiB, then checks
    // its size and CRC-32. A false `sink` stops with kFileError (errno as it left it). Damage
    // is reported before anything beyond the recorded size reaches `sink`.
    using Sink = std::function<bool(const unsigned char* data, std::size_t size)>;
    [[nodiscard]] bool ReadEntry(int index, const Sink& sink, Failure* failure) const;

    // Whether a target another program holds open is refused (kTargetInUse), as Windows would
    // refuse to overwrite it. Replacing by rename is safe here, so a caller that knows the
    // holder is harmless (the running program's own file) may write over it.
    enum class InUse { Refuse, Replace };

    // Writes one entry below `folder` and puts it in place at once (a `StagedInstall` of one
    // entry). False with `failure` filled: its reason says whether the package is damaged or a
    // file could not be written; nothing is changed then.
    [[nodiscard]] bool Extract(int index, const std::filesystem::path& folder, Failure* failure,
                               InUse inUse = InUse::Refuse) const;
    void Close();

    // Where an entry goes below `folder`, after the drive letters, "\\?\" prefixes and leading
    // separators are stripped ("/" and "\" both separate). Empty when the name would leave the
    // folder (".."), holds a NUL, or names nothing.
    [[nodiscard]] static std::filesystem::path TargetPath(const std::filesystem::path& folder,
                                                          const std::string& name);

private:
    [[nodiscard]] bool Load(platform::UniqueFd fd, const std::string& what, Failure* failure);
    // Where the entry's data starts, from its local header (which must agree with the central
    // record); `entry` takes the local flags when they differ.
    [[nodiscard]] bool DataOffset(EntryRecord& entry, std::uint64_t& offset,
                                  Failure* failure) const;
    // Entry `index` as its local header has it, and where its data starts.
    [[nodiscard]] bool LocateEntry(int index, EntryRecord& entry, std::uint64_t& dataOffset,
                                   Failure* failure) const;

    platform::UniqueFd fd_;
    std::uint64_t fileSize_ = 0;
    std::uint64_t directoryOffset_ = 0;
    std::vector<EntryRecord> entries_;
};

}  // namespace tolva::package
