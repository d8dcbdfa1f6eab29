/*
 * Turns the three state records into byte images with ArchiveWriter and back with ArchiveReader,
 * and moves those images to and from disk. Each decoder reads into local values and copies them
 * out only after the record parsed, so a failed read leaves the caller's objects as they were.
 * Writes go through ReplaceFile: a temporary file beside the target is written, synced and renamed
 * over it, and TempFileGuard removes the temporary on any failure. Reads are limited to
 * kStateFileLimit bytes; ReadLocalStateAt serves folder scans, reusing one buffer and opening
 * relative to a directory descriptor.
 */
#include "workspace/state_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tolva/platform/fd.h>
#include <tolva/platform/text.h>

#include "workspace/archive.h"
#include "workspace/crash_point.h"

namespace tolva::workspace {

namespace {

// Seeds the text scrambler and is XORed into the login record's user id and time.
constexpr std::int32_t kRecordKey = 5307214;
constexpr std::uint32_t kScrambleMultiplier = 3916457;
constexpr std::uint32_t kScrambleIncrement = 2845061;
constexpr char16_t kScrambleBase = 0x200;
constexpr std::int64_t kSecondsPerDay = 86400;
// Server lists up to this many whole days old are still used; see IsFresh.
constexpr std::uint64_t kFreshDays = 7;
// Far beyond any record these files hold: a larger one is not ours and is not read into memory.
constexpr std::size_t kStateFileLimit = std::size_t{1} << 20;

// Each scrambled unit feeds the key for the next, so a unit's mask depends on every unit before it
// and a text cannot be unscrambled starting in the middle.
std::int32_t NextKey(std::int32_t key, char16_t s) {
    // 32-bit arithmetic that wraps around.
    const std::uint32_t next =
        (static_cast<std::uint32_t>(key) + s) * kScrambleMultiplier + kScrambleIncrement;
    return static_cast<std::int32_t>(next);
}

// Takes bits 8 to 23 of the key as the 16-bit mask; the bits the shift fills in lie above those
// and are masked away.
char16_t KeyMask(std::int32_t key) {
    // Arithmetic shift: the sign is kept.
    return static_cast<char16_t>(static_cast<std::uint32_t>(key >> 8) & 0xFFFFU);
}

bool ReadScrambled(ArchiveReader& reader, std::string& text) {
    std::u16string stored;
    if (!reader.ReadWideText(stored)) {
        return false;
    }
    // The stored text is UTF-16; the caller gets UTF-8, converted after unscrambling.
    text = platform::Utf16ToUtf8(UnscrambleText(stored));
    return true;
}

void WriteScrambled(ArchiveWriter& writer, std::string_view text) {
    // Scrambling works on UTF-16 units, so the text is converted first and written as wide text.
    writer.WriteWideText(ScrambleText(platform::Utf8ToUtf16(text)));
}

bool ReadServerRecord(ArchiveReader& reader, std::string& key, ServerRecord& record) {
    ServerInfo& info = record.info;
    ServerEndpoints& ends = record.endpoints;
    // The reads follow exactly the order EncodeServerList writes; && stops at the first failure,
    // leaving `record` partly filled, which DecodeServerList then discards.
    return reader.ReadText(key) && reader.ReadText(info.code) &&
           reader.ReadFlag(info.serverDefault) && reader.ReadText(info.domain) &&
           reader.ReadText(info.name) && reader.ReadText(info.cloudSever) &&
           reader.ReadText(ends.api_server) && reader.ReadText(ends.cloud_server) &&
           reader.ReadText(ends.trade_url) && reader.ReadText(ends.user_login) &&
           reader.ReadText(ends.user_server) && reader.ReadText(ends.user_profile) &&
           reader.ReadText(ends.yuntu_server) && reader.ReadText(ends.global_server) &&
           reader.ReadText(ends.jz_url);
}

bool IsFresh(std::int64_t savedAt, std::int64_t now) {
    // A save time at or after now, as after the clock was set back, counts as fresh.
    if (savedAt >= now) {
        return true;
    }
    // The difference of two int64 values with savedAt < now always fits in uint64.
    const std::uint64_t elapsed =
        static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(savedAt);
    // Whole days, truncated. Example: 7 days and 86399 seconds old is 7 days and still fresh;
    // exactly 8 days old is stale.
    return elapsed / static_cast<std::uint64_t>(kSecondsPerDay) <= kFreshDays;
}

// Removes the temporary file unless the rename took it.
class TempFileGuard {
public:
    explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
    // Each early return in ReplaceFile destroys the guard, which removes the temporary unless
    // Release cleared the path.
    ~TempFileGuard() {
        if (!path_.empty()) {
            CrashPoint("state.temp-unlink");
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        }
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    // Called once the rename succeeded, when the temporary's name already belongs to the target.
    void Release() { path_.clear(); }

private:
    std::filesystem::path path_;
};

// A reader sees either the old file or the whole new one, never a part, also after a power cut:
// the new bytes reach the disk before the name points at them. `syncFolder` also makes the rename
// itself reach the disk before returning. `beforeFlush` runs once the new bytes are written and
// their way to the disk started, before they are waited for.
bool ReplaceFile(const std::filesystem::path& target, std::string_view bytes, bool ownerOnly,
                 platform::Error* error, bool syncFolder = true,
                 const std::function<void()>& beforeFlush = {}) {
    std::filesystem::path temp = target;
    // mkstemp replaces the trailing XXXXXX with unique characters, so concurrent writers of one
    // target get different temporaries in the same folder, which keeps the rename inside one file
    // system.
    temp += ".tmp-XXXXXX";
    std::string templ = temp.string();
    const int fd = ::mkstemp(templ.data());
    if (fd < 0) {
        return platform::FailErrno(error, "cannot create", temp);
    }
    platform::UniqueFd file(fd);
    // Takes the name mkstemp actually created, so the guard and the rename use it rather than the
    // template.
    temp = templ;
    TempFileGuard guard(temp);
    // mkstemp makes the file 0600. The others get 0644 fixed: reading the umask means setting it,
    // which would race with workers writing "file.cfg" at the same time.
    if (!ownerOnly && ::fchmod(file.Get(), 0644) != 0) {
        return platform::FailErrno(error, "cannot set the mode of", temp);
    }
    CrashPoint("state.write");
    if (!platform::WriteAll(file.Get(), bytes)) {
        return platform::FailErrno(error, "cannot write", temp);
    }
    if (beforeFlush) {
        // beforeFlush runs only after the record's writeback has started; the fsync below still
        // waits for that writeback to finish.
        platform::StartWriteback(file.Get());
        beforeFlush();
    }
    CrashPoint("state.fsync");
    // The close is checked too, since it can report a write error; either failure leaves the
    // target as it was and the guard removes the temporary.
    if (::fsync(file.Get()) != 0 || !file.Close()) {
        return platform::FailErrno(error, "cannot write", temp);
    }
    CrashPoint("state.rename");
    // rename swaps the target in one step, so readers see the old or the new file; on failure the
    // old file stays and the guard deletes the temporary.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return platform::FailErrno(error, "cannot replace", target);
    }
    // From here the target holds the new bytes; a failing folder sync below is not reported.
    guard.Release();
    if (!syncFolder) {
        return true;
    }
    // Syncing the folder makes the rename itself durable; if the folder cannot be opened, the
    // replace still counts as done.
    platform::UniqueFd folder(
        ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) {
        CrashPoint("state.folder-fsync");
        (void)::fsync(folder.Get());
    }
    return true;
}

bool FolderExists(const std::filesystem::path& folder, platform::Error* error) {
    std::error_code ec;
    // An error from is_directory counts as a missing folder, as does an empty path.
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        return platform::Fail(error, "no folder " + folder.string());
    }
    return true;
}

}  // namespace

std::u16string ScrambleText(std::u16string_view plain) {
    std::u16string stored;
    // Each plain unit becomes two stored units, hence twice the size.
    stored.reserve(plain.size() * 2);
    std::int32_t key = kRecordKey;
    for (const char16_t unit : plain) {
        // The mask uses the key as it stood before this unit; the key then advances with the
        // scrambled value, which the unscrambler also sees.
        const auto s = static_cast<char16_t>(unit ^ KeyMask(key));
        key = NextKey(key, s);
        // The scrambled unit is split into quotient and remainder by 26, each offset by
        // kScrambleBase. Example: s = 100 is stored as kScrambleBase + 3 and kScrambleBase + 22.
        stored.push_back(static_cast<char16_t>(s / 26 + kScrambleBase));
        stored.push_back(static_cast<char16_t>(s % 26 + kScrambleBase));
    }
    return stored;
}

std::u16string UnscrambleText(std::u16string_view stored) {
    std::u16string plain;
    plain.reserve(stored.size() / 2);
    std::int32_t key = kRecordKey;
    // Reads units in pairs, and an odd trailing unit is ignored. Example: kScrambleBase + 3 then
    // kScrambleBase + 22 rebuild s = 3 * 26 + 22 = 100.
    for (std::size_t i = 0; i + 1 < stored.size(); i += 2) {
        // Units that no scrambler made still give some unit: cut to 16 bits, as it comes out.
        const auto s = static_cast<char16_t>((stored[i] - kScrambleBase) * 26 +
                                             (stored[i + 1] - kScrambleBase));
        plain.push_back(static_cast<char16_t>(s ^ KeyMask(key)));
        // The key advances with s, the stored value, just as in ScrambleText, not with the
        // recovered plain unit.
        key = NextKey(key, s);
    }
    return plain;
}

std::string EncodeLoginRecord(const LoginRecord& record) {
    ArchiveWriter writer;
    // A reserved leading int32, always written as 0; each decoder reads it but never checks it.
    writer.WriteInt32(0);
    // The user id and time are XORed with kRecordKey; the same XOR on reading restores them.
    writer.WriteInt32(record.userId ^ kRecordKey);
    WriteScrambled(writer, record.userToken);
    WriteScrambled(writer, record.deviceId);
    writer.WriteInt64(record.time ^ static_cast<std::int64_t>(kRecordKey));
    WriteScrambled(writer, record.serverCode);
    return writer.Bytes();
}

bool DecodeLoginRecord(std::string_view bytes, LoginRecord& record) {
    ArchiveReader reader(bytes);
    std::int32_t reserved = 0;
    // Fields go into `read`, so on any failure `record` keeps its previous contents.
    LoginRecord read;
    if (!reader.ReadInt32(reserved) || !reader.ReadInt32(read.userId) ||
        !ReadScrambled(reader, read.userToken) || !ReadScrambled(reader, read.deviceId) ||
        !reader.ReadInt64(read.time) || !ReadScrambled(reader, read.serverCode)) {
        return false;
    }
    read.userId ^= kRecordKey;
    read.time ^= static_cast<std::int64_t>(kRecordKey);
    record = std::move(read);
    return true;
}

std::string EncodeServerList(const LearnedAddresses& learned, const ServerRecords& servers,
                             std::int64_t savedAt) {
    ArchiveWriter writer;
    writer.WriteInt32(0);
    writer.WriteInt64(savedAt);
    // std::map keeps the ordinal order of its keys, the order the file wants.
    writer.WriteInt32(static_cast<std::int32_t>(learned.size()));
    for (const auto& [country, paths] : learned) {
        writer.WriteText(country);
        writer.WriteInt32(static_cast<std::int32_t>(paths.size()));
        for (const auto& path : paths) {
            writer.WriteText(path);
        }
    }
    writer.WriteInt32(static_cast<std::int32_t>(servers.size()));
    for (const auto& [key, record] : servers) {
        const ServerInfo& info = record.info;
        const ServerEndpoints& ends = record.endpoints;
        writer.WriteText(key);
        writer.WriteText(info.code);
        writer.WriteFlag(info.serverDefault);
        writer.WriteText(info.domain);
        writer.WriteText(info.name);
        writer.WriteText(info.cloudSever);
        // The nine endpoints are written in this fixed order, and ReadServerRecord reads them back
        // in the same order.
        for (const std::string* text : {&ends.api_server, &ends.cloud_server, &ends.trade_url,
                                        &ends.user_login, &ends.user_server, &ends.user_profile,
                                        &ends.yuntu_server, &ends.global_server, &ends.jz_url}) {
            writer.WriteText(*text);
        }
    }
    return writer.Bytes();
}

ServerListOutcome DecodeServerList(std::string_view bytes, LearnedAddresses& learned,
                                   ServerRecords& servers, std::int64_t now) {
    ArchiveReader reader(bytes);
    std::int32_t reserved = 0;
    std::int64_t savedAt = 0;
    // The save time comes right after the reserved field, so freshness is judged before any table
    // is parsed.
    if (!reader.ReadInt32(reserved) || !reader.ReadInt64(savedAt)) {
        return ServerListOutcome::Unusable;
    }
    // Stale is returned before the rest is parsed, so a stale file whose tables are damaged still
    // counts as Stale, not Unusable.
    if (!IsFresh(savedAt, now)) {
        return ServerListOutcome::Stale;
    }
    // Read whole before touching the tables. A negative count reads no entries; every entry
    // takes bytes, so a hostile count ends at the end of the file.
    std::vector<std::pair<std::string, std::vector<std::string>>> readLearned;
    std::int32_t countries = 0;
    if (!reader.ReadInt32(countries)) {
        return ServerListOutcome::Unusable;
    }
    for (std::int32_t i = 0; i < countries; ++i) {
        std::string country;
        std::int32_t pathCount = 0;
        if (!reader.ReadText(country) || !reader.ReadInt32(pathCount)) {
            return ServerListOutcome::Unusable;
        }
        std::vector<std::string> paths;
        for (std::int32_t j = 0; j < pathCount; ++j) {
            std::string path;
            if (!reader.ReadText(path)) {
                return ServerListOutcome::Unusable;
            }
            paths.push_back(std::move(path));
        }
        readLearned.emplace_back(std::move(country), std::move(paths));
    }
    std::vector<std::pair<std::string, ServerRecord>> readServers;
    std::int32_t serverCount = 0;
    if (!reader.ReadInt32(serverCount)) {
        return ServerListOutcome::Unusable;
    }
    for (std::int32_t i = 0; i < serverCount; ++i) {
        std::string key;
        ServerRecord record;
        if (!ReadServerRecord(reader, key, record)) {
            return ServerListOutcome::Unusable;
        }
        readServers.emplace_back(std::move(key), std::move(record));
    }
    // Merges rather than replaces: keys the tables already hold but the file lacks stay, and a key
    // repeated in the file ends with its last value. Example: tables with "a" and "b" and a file
    // with "b" and "c" end with "a", the file's "b" and "c".
    for (auto& [country, paths] : readLearned) {
        learned[country] = std::move(paths);
    }
    for (auto& [key, record] : readServers) {
        servers[key] = std::move(record);
    }
    return ServerListOutcome::Loaded;
}

std::string EncodeLocalState(const CloudFileInfo& record, std::int32_t inCloud) {
    ArchiveWriter writer;
    writer.WriteInt32(0);
    writer.WriteInt32(record.id);
    writer.WriteInt32(record.refid);
    writer.WriteInt32(record.parentId);
    writer.WriteInt64(record.size);
    for (const std::string* text : {&record.name, &record.descp, &record.type, &record.modifytime,
                                    &record.localTime, &record.localPath, &record.fileMD5}) {
        writer.WriteText(*text);
    }
    // inCloud and mcounter come last, so a file that ends after syncState can still be decoded by
    // DecodeLocalStateFields.
    writer.WriteInt32(record.syncState);
    writer.WriteInt32(inCloud);
    writer.WriteInt32(record.mcounter);
    return writer.Bytes();
}

namespace {

// `whole`: the record has every field of today's format.
bool DecodeLocalStateFields(std::string_view bytes, CloudFileInfo& record, std::int32_t& inCloud,
                            bool& whole) {
    ArchiveReader reader(bytes);
    std::int32_t reserved = 0;
    CloudFileInfo read;
    // Every field up to syncState is required; any short or bad read fails the whole decode with
    // `record` untouched.
    if (!reader.ReadInt32(reserved) || !reader.ReadInt32(read.id) ||
        !reader.ReadInt32(read.refid) || !reader.ReadInt32(read.parentId) ||
        !reader.ReadInt64(read.size) || !reader.ReadText(read.name) ||
        !reader.ReadText(read.descp) || !reader.ReadText(read.type) ||
        !reader.ReadText(read.modifytime) || !reader.ReadText(read.localTime) ||
        !reader.ReadText(read.localPath) || !reader.ReadText(read.fileMD5) ||
        !reader.ReadInt32(read.syncState)) {
        return false;
    }
    // Files written before the last two fields existed end here.
    std::int32_t readInCloud = 1;
    bool haveMcounter = false;
    // Example: a file ending right after syncState gives inCloud 1 and leaves mcounter as the
    // caller had it; one with inCloud only sets inCloud; bytes after mcounter are not read.
    if (reader.Remaining() > 0) {
        if (!reader.ReadInt32(readInCloud)) {
            return false;
        }
        if (reader.Remaining() > 0) {
            if (!reader.ReadInt32(read.mcounter)) {
                return false;
            }
            haveMcounter = true;
        }
    }
    // Copied field by field, so the CloudFileInfo members this file does not store keep the
    // caller's values.
    record.id = read.id;
    record.refid = read.refid;
    record.parentId = read.parentId;
    record.size = read.size;
    record.name = std::move(read.name);
    record.descp = std::move(read.descp);
    record.type = std::move(read.type);
    record.modifytime = std::move(read.modifytime);
    record.localTime = std::move(read.localTime);
    record.localPath = std::move(read.localPath);
    record.fileMD5 = std::move(read.fileMD5);
    record.syncState = read.syncState;
    if (haveMcounter) {
        record.mcounter = read.mcounter;
    }
    inCloud = readInCloud;
    // True only when mcounter was present; ReadLocalStateAt uses this to stop reading early.
    whole = haveMcounter;
    return true;
}

}  // namespace

bool DecodeLocalState(std::string_view bytes, CloudFileInfo& record, std::int32_t& inCloud) {
    bool whole = false;
    // The whole flag is dropped: records without mcounter are as acceptable here as full ones.
    return DecodeLocalStateFields(bytes, record, inCloud, whole);
}

bool WriteLoginRecord(const std::filesystem::path& root, const LoginRecord& record,
                      platform::Error* error) {
    if (!FolderExists(root, error)) {
        return false;
    }
    // ownerOnly true keeps mkstemp's 0600 mode, so only the owner can read the saved sign-in.
    return ReplaceFile(root / kLoginFileName, EncodeLoginRecord(record), true, error);
}

bool ReadLoginRecord(const std::filesystem::path& root, LoginRecord& record,
                     platform::Error* error) {
    std::string bytes;
    if (!FolderExists(root, error) ||
        !platform::ReadWholeFile(root / kLoginFileName, bytes, kStateFileLimit, error)) {
        return false;
    }
    // A decode failure leaves `record` unchanged; the error names the file.
    if (!DecodeLoginRecord(bytes, record)) {
        return platform::Fail(error, "unusable " + (root / kLoginFileName).string());
    }
    return true;
}

bool WriteServerList(const std::filesystem::path& root, const LearnedAddresses& learned,
                     const ServerRecords& servers, std::int64_t now, platform::Error* error) {
    if (!FolderExists(root, error)) {
        return false;
    }
    // The save time written is `now`, which DecodeServerList later measures freshness from.
    return ReplaceFile(root / kServerListFileName, EncodeServerList(learned, servers, now), false,
                       error);
}

bool ReadServerList(const std::filesystem::path& root, LearnedAddresses& learned,
                    ServerRecords& servers, std::int64_t now, platform::Error* error) {
    std::string bytes;
    if (!FolderExists(root, error) ||
        !platform::ReadWholeFile(root / kServerListFileName, bytes, kStateFileLimit, error)) {
        return false;
    }
    // A Stale outcome still returns true with both tables untouched; only Unusable is reported as
    // an error.
    if (DecodeServerList(bytes, learned, servers, now) == ServerListOutcome::Unusable) {
        return platform::Fail(error, "unusable " + (root / kServerListFileName).string());
    }
    return true;
}

bool WriteLocalState(const std::filesystem::path& folder, const CloudFileInfo* record,
                     std::int32_t inCloud, platform::Error* error, bool syncFolder,
                     const std::function<void()>& beforeFlush) {
    if (!FolderExists(folder, error)) {
        return false;
    }
    // A null record is refused only after the folder check, so a missing folder is the error
    // reported first.
    if (record == nullptr) {
        return platform::Fail(error, "no record");
    }
    return ReplaceFile(folder / kLocalStateFileName, EncodeLocalState(*record, inCloud), false,
                       error, syncFolder, beforeFlush);
}

bool ReadLocalState(const std::filesystem::path& folder, CloudFileInfo* record,
                    std::int32_t* inCloud, platform::Error* error) {
    if (!FolderExists(folder, error)) {
        return false;
    }
    if (record == nullptr) {
        return platform::Fail(error, "no record");
    }
    std::string bytes;
    if (!platform::ReadWholeFile(folder / kLocalStateFileName, bytes, kStateFileLimit, error)) {
        return false;
    }
    std::int32_t readInCloud = 1;
    if (!DecodeLocalState(bytes, *record, readInCloud)) {
        return platform::Fail(error, "unusable " + (folder / kLocalStateFileName).string());
    }
    // inCloud is optional: a null pointer skips it, and it is only written after a successful
    // decode.
    if (inCloud != nullptr) {
        *inCloud = readInCloud;
    }
    return true;
}

bool ReadLocalStateAt(int parentFd, std::string_view folderName, std::string& scratch,
                      CloudFileInfo& record, std::int32_t& inCloud) {
    // Room for the longest folder name, the '/', the file name and a terminating NUL;
    // zero-initialised, so the copied text is always terminated.
    std::array<char, NAME_MAX + 2 + kLocalStateFileName.size()> path{};
    // Longer names cannot exist and would not fit in `path`; an empty one would name "/file.cfg".
    if (folderName.empty() || folderName.size() > NAME_MAX) {
        return false;
    }
    folderName.copy(path.data(), folderName.size());
    path[folderName.size()] = '/';
    kLocalStateFileName.copy(path.data() + folderName.size() + 1, kLocalStateFileName.size());
    // Not blocked by a FIFO in the file's place.
    const platform::UniqueFd fd(::openat(parentFd, path.data(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
        return false;
    }
    constexpr std::size_t kFirstRead = 4096;
    // The buffer only grows, so later folders reuse its size without reallocating.
    if (scratch.size() < kFirstRead) {
        scratch.resize(kFirstRead);
    }
    std::size_t size = 0;
    for (;;) {
        // A full buffer doubles, capped at kStateFileLimit + 1, so filling that last byte proves
        // the file is too long. Example: 4096 grows to 8192, 16384 and on up to the cap.
        if (size == scratch.size()) {
            if (size > kStateFileLimit) {
                return false;
            }
            scratch.resize(std::min(size * 2, kStateFileLimit + 1));
        }
        const ssize_t n = ::read(fd.Get(), scratch.data() + size, scratch.size() - size);
        if (n < 0) {
            // A signal interrupted the call before any data was read, so the same read is retried.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
        // A short read of a regular file is its end. A record with every field is taken without
        // the read that would confirm it: nothing is ever written after one. Anything else is
        // read on to the end.
        bool whole = false;
        // Example: a 300-byte full record in the 4096-byte buffer is decoded after the first read
        // and returned with no second read; a record without mcounter decodes with whole false,
        // and the loop reads on until read returns 0.
        if (size < scratch.size() && size <= kStateFileLimit &&
            DecodeLocalStateFields(std::string_view(scratch.data(), size), record, inCloud,
                                   whole) &&
            whole) {
            return true;
        }
    }
    bool whole = false;
    // After end of file, a record without mcounter is accepted too.
    return size <= kStateFileLimit &&
           DecodeLocalStateFields(std::string_view(scratch.data(), size), record, inCloud, whole);
}

}  // namespace tolva::workspace
