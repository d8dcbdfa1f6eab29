// Feeds one input as each state file. Beyond not crashing: an unusable file changes nothing it was
// given, and whatever a reader accepts survives being written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workspace/state_files.h"

namespace {

namespace ws = tolva::workspace;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool SameLogin(const ws::LoginRecord& a, const ws::LoginRecord& b) {
    return a.userId == b.userId && a.userToken == b.userToken && a.deviceId == b.deviceId &&
           a.time == b.time && a.serverCode == b.serverCode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    ws::LoginRecord login{-1, "KEEP", "", 77, ""};
    if (ws::DecodeLoginRecord(bytes, login)) {
        ws::LoginRecord again;
        Require(ws::DecodeLoginRecord(ws::EncodeLoginRecord(login), again));
        Require(SameLogin(login, again));
    } else {
        Require(login.userToken == "KEEP" && login.time == 77);
    }

    ws::LearnedAddresses learned{{"KEEP", {"x"}}};
    ws::ServerRecords servers;
    const auto outcome = ws::DecodeServerList(bytes, learned, servers, 0);
    if (outcome == ws::ServerListOutcome::Loaded) {
        ws::LearnedAddresses learnedAgain;
        ws::ServerRecords serversAgain;
        Require(ws::DecodeServerList(ws::EncodeServerList(learned, servers, 0), learnedAgain,
                                     serversAgain, 0) == ws::ServerListOutcome::Loaded);
        Require(learnedAgain == learned && serversAgain.size() == servers.size());
    } else {
        Require(learned.size() == 1 && learned.count("KEEP") == 1 && servers.empty());
    }

    tolva::CloudFileInfo copy;
    copy.name = "KEEP";
    std::int32_t inCloud = -9;
    if (ws::DecodeLocalState(bytes, copy, inCloud)) {
        tolva::CloudFileInfo again;
        std::int32_t inCloudAgain = -9;
        Require(ws::DecodeLocalState(ws::EncodeLocalState(copy, inCloud), again, inCloudAgain));
        Require(again.name == copy.name && again.localPath == copy.localPath &&
                again.id == copy.id && again.size == copy.size && inCloudAgain == inCloud);
    } else {
        Require(copy.name == "KEEP" && inCloud == -9);
    }
    return 0;
}
