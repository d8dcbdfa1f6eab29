// Feeds one input as answer text to every envelope check and reader, each with a fresh target.
// Beyond not crashing: a reader fails exactly as its envelope check does, and when the envelope
// passes it either succeeds or says -1 with its own message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "models/account_readers.h"
#include "models/envelope.h"
#include "models/file_readers.h"

namespace {

using tolva::ServiceError;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool Same(const ServiceError& a, const ServiceError& b) {
    return a.code == b.code && a.message == b.message;
}

// The outcome of one envelope check, against which each reader's result and error record are
// judged.
struct Envelope {
    bool ok = false;
    ServiceError error;
};

// If the envelope failed, the reader must fail with the same record. If it passed, the reader must
// either succeed with that record or fail with code -1 and its own payload message.
void CheckOutcome(bool ok, const ServiceError& error, const Envelope& envelope,
                  std::string_view payloadMessage) {
    if (!envelope.ok) {
        Require(!ok && Same(error, envelope.error));
    } else if (ok) {
        Require(Same(error, envelope.error));
    } else {
        Require(error.code == -1 && error.message == payloadMessage);
    }
}

template <typename Target, typename Read>
void RunReader(std::string_view answer, Read read, const Envelope& envelope,
               std::string_view payloadMessage) {
    Target target;
    ServiceError error;
    const bool ok = read(answer, target, &error);
    CheckOutcome(ok, error, envelope, payloadMessage);
    Target quiet;
    // A second run into a fresh target, without an error record, must give the same result.
    Require(read(answer, quiet, nullptr) == ok);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view kFormat = tolva::kErrorFormatting;

    Envelope code;
    code.ok = tolva::CheckAnswer(answer, &code.error);
    // CheckAnswer succeeds exactly when it reports code 0.
    Require(code.ok == (code.error.code == 0));
    Require(tolva::CheckAnswer(answer, nullptr) == code.ok);

    Envelope status;
    tolva::json::Document root;
    // The status envelope is checked only on text that parses. The JSON text is produced just to
    // exercise the serializer.
    if (tolva::ParseJson(answer, root)) {
        status.ok = tolva::CheckStatusEnvelope(root.Root(), &status.error);
        (void)tolva::JsonText(root.Root());
    } else {
        // A failed parse must leave a Null root and must already have failed CheckAnswer with code
        // -1 and the formatting message. The status envelope then counts as failed with code -1.
        Require(root.Root().Type() == tolva::json::Kind::Null);
        Require(!code.ok && code.error.code == -1 && code.error.message == kFormat);
        status.error.code = -1;
    }

    RunReader<tolva::CloudFileInfo>(answer, tolva::ReadFileInfo, code, kFormat);
    RunReader<tolva::CloudFileInfo>(answer, tolva::ReadFolderInfo, code, kFormat);
    // ReadQuota's own failure carries an empty message.
    RunReader<tolva::QuotaInfo>(answer, tolva::ReadQuota, code, {});
    RunReader<tolva::UploadedFileInfo>(answer, tolva::ReadUploadedFile, code, kFormat);
    RunReader<tolva::ShareInfo>(answer, tolva::ReadShareInfo, code, kFormat);
    RunReader<tolva::CustomerInfo>(answer, tolva::ReadCustomerInfo, code, kFormat);
    // ReadUserInfo is the only reader here judged against the status envelope rather than the code
    // envelope.
    RunReader<tolva::UserInfo>(answer, tolva::ReadUserInfo, status, {});

    for (const auto read : {tolva::ReadFileList, tolva::ReadFolderList}) {
        tolva::CloudItemList list;
        ServiceError error;
        const bool ok = read(answer, list, &error);
        CheckOutcome(ok, error, code, kFormat);
        // The count is never believed far beyond what the answer holds.
        Require(list.size() <= answer.size() + tolva::kListCountSlack);
        for (const auto& item : list) {
            Require(item != nullptr);
        }
    }

    {
        // Each map starts with one KEEP entry. After a failed read, each map must still hold
        // exactly that one entry, so nothing partly read is kept.
        std::map<std::string, tolva::ServerRecord> servers{{"KEEP", {}}};
        std::map<std::string, std::vector<std::string>> learned{{"KEEP", {"x"}}};
        ServiceError error;
        const bool ok = tolva::ReadServerList(answer, servers, learned, &error);
        CheckOutcome(ok, error, code, kFormat);
        if (!ok) {
            Require(servers.size() == 1 && servers.count("KEEP") == 1);
            Require(learned.size() == 1 && learned.count("KEEP") == 1);
        }
    }
    return 0;
}
