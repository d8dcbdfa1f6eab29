#pragma once
// Content digests of local copies, kept with what identifies the file's content at the moment
// they were taken (size, modification and change times in nanoseconds, device and inode), so that
// computing the state of an unchanged copy does not read it again.
//
// A digest taken while the file's modification time was not yet safely in the past is not trusted
// next time: a write in the same timestamp tick as the hashing would leave every field unchanged.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tolva::workspace {

class DigestCache {
public:
    DigestCache() = default;
    DigestCache(const DigestCache&) = delete;
    DigestCache& operator=(const DigestCache&) = delete;

    // MD5 hex of the file's content; empty when it cannot be read (or changes while read).
    [[nodiscard]] std::string Md5Of(const std::filesystem::path& file);
    // The same for a path already in text form; `missing` (may be null) tells whether the path
    // names nothing at all (it cannot be looked at), as against a file that cannot be read.
    [[nodiscard]] std::string Md5Of(const std::string& file, bool* missing);
    void Forget(const std::filesystem::path& file);
    void Clear();
    // Forgets the digests of files outside `folder`.
    void KeepOnlyInside(const std::filesystem::path& folder);

    // Files read so far, for tests and benchmarks.
    [[nodiscard]] std::uint64_t FilesHashed() const;

private:
    struct Identity {
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;
        std::int64_t ctimeNs = 0;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Identity&) const = default;
    };
    struct Entry {
        Identity identity;
        std::string md5;
    };

    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
    std::uint64_t filesHashed_ = 0;
};

}  // namespace tolva::workspace
