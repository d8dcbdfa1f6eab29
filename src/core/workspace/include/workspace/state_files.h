#pragma once
// The workspace's persisted state: the saved sign-in ("cloudlogin.cfg"), the server list cache
// ("serverlist.cfg") and the recorded state of one local copy ("file.cfg"). Writers replace a file
// atomically; readers take a file that is cut short or malformed as unusable and then change
// nothing of what they were given.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <tolva/platform/error.h>

#include "models/cloud_file_info.h"
#include "models/session_records.h"

namespace tolva::workspace {

inline constexpr std::string_view kLoginFileName = "cloudlogin.cfg";
inline constexpr std::string_view kServerListFileName = "serverlist.cfg";
inline constexpr std::string_view kLocalStateFileName = "file.cfg";

// The saved sign-in. A new record has user id -1 and empty texts; its time is the caller's now.
struct LoginRecord {
    std::int32_t userId = -1;
    std::string userToken;
    std::string deviceId;
    std::int64_t time = 0;  // seconds since 1970
    std::string serverCode;
};

// Country -> authentication paths learned from discovery.
using LearnedAddresses = std::map<std::string, std::vector<std::string>>;
// Server code -> server record.
using ServerRecords = std::map<std::string, ServerRecord>;

// The scrambling of the sign-in record's texts, on UTF-16 code units.
[[nodiscard]] std::u16string ScrambleText(std::u16string_view plain);
[[nodiscard]] std::u16string UnscrambleText(std::u16string_view stored);

// Byte images, for the file operations below and for tests.
[[nodiscard]] std::string EncodeLoginRecord(const LoginRecord& record);
[[nodiscard]] bool DecodeLoginRecord(std::string_view bytes, LoginRecord& record);

[[nodiscard]] std::string EncodeServerList(const LearnedAddresses& learned,
                                           const ServerRecords& servers, std::int64_t savedAt);
enum class ServerListOutcome { Unusable, Stale, Loaded };
// Fresh when at most 7 whole days old at now, or saved in the future. Loaded replaces the value of
// each key read; Stale and Unusable leave both tables as they were.
[[nodiscard]] ServerListOutcome DecodeServerList(std::string_view bytes, LearnedAddresses& learned,
                                                 ServerRecords& servers, std::int64_t now);

[[nodiscard]] std::string EncodeLocalState(const CloudFileInfo& record, std::int32_t inCloud);
// Sets the stored fields only; inCloud is 1 and mcounter untouched when the file predates them.
[[nodiscard]] bool DecodeLocalState(std::string_view bytes, CloudFileInfo& record,
                                    std::int32_t& inCloud);

// The file operations. Each reports false and says why in `error`.
[[nodiscard]] bool WriteLoginRecord(const std::filesystem::path& root, const LoginRecord& record,
                                    platform::Error* error);
[[nodiscard]] bool ReadLoginRecord(const std::filesystem::path& root, LoginRecord& record,
                                   platform::Error* error);
[[nodiscard]] bool WriteServerList(const std::filesystem::path& root,
                                   const LearnedAddresses& learned, const ServerRecords& servers,
                                   std::int64_t now, platform::Error* error);
// True also when the cache was too old to be used.
[[nodiscard]] bool ReadServerList(const std::filesystem::path& root, LearnedAddresses& learned,
                                  ServerRecords& servers, std::int64_t now, platform::Error* error);
// Replaced whole (see ReplaceFile). `syncFolder` false leaves the rename to the file system's
// next commit: a power cut just after it may bring back the previous record (or none).
// `beforeFlush`, when given, runs after the record's bytes are written and before they are
// flushed and renamed into place: what it flushes is on disk before the record names it, and
// the disk writes both at once.
[[nodiscard]] bool WriteLocalState(const std::filesystem::path& folder, const CloudFileInfo* record,
                                   std::int32_t inCloud, platform::Error* error,
                                   bool syncFolder = true,
                                   const std::function<void()>& beforeFlush = {});
[[nodiscard]] bool ReadLocalState(const std::filesystem::path& folder, CloudFileInfo* record,
                                  std::int32_t* inCloud, platform::Error* error);
// The scans' reader: "file.cfg" of the folder `folderName` inside the open folder `parentFd`, read
// through `scratch`, which the caller keeps from one folder to the next. True with `record` and
// `inCloud` set as DecodeLocalState sets them; false (either may then be partly set) when the file
// cannot be read, is longer than any state file or is unusable.
[[nodiscard]] bool ReadLocalStateAt(int parentFd, std::string_view folderName, std::string& scratch,
                                    CloudFileInfo& record, std::int32_t& inCloud);

}  // namespace tolva::workspace
