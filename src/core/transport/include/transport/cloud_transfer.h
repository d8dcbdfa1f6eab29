#pragma once
// CCloudTransfer: every conversation with the services — form posts, downloads into local files
// and multipart uploads — over libcurl, one easy handle per request.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <tolva/platform/clock.h>

#include "models/cloud_file_info.h"
#include "models/envelope.h"
#include "models/file_readers.h"
#include "task_api/cloud_task.h"

namespace tolva {

// What DownloadTaskFile uses of a download task.
struct DownloadJob {
    std::string address;
    CloudFileInfo file;  // localPath: where to write; size: the expected size (-1 unknown)
    std::string answer;  // an error document sent in place of the file
    ServiceError error;
    // During the task's OnSuccess: the MD5 (hexadecimal) of the bytes written. They are hashed
    // while they arrive and after, so the task can do other work first; the call waits for the
    // hashing to end. Empty outside OnSuccess.
    std::function<std::string()> writtenMd5;
    // Whether the bytes are hashed at all: a copy nothing records (a file downloaded to a folder
    // of the user's) needs no digest, and hashing it would halve the throughput on two cores.
    bool hashWritten = true;
};

// What the uploads use of an upload task.
struct UploadJob {
    std::string address;
    CloudFileInfo file;  // localPath: the file to send
    // The file's name as the service gets it (the part's name and filename); empty: the name of
    // localPath, which a staged copy may not share with its source.
    std::string partName;
    std::string answer;
    ServiceError error;
    UploadedFileInfo uploaded;
};

class CCloudTransfer {
public:
    CCloudTransfer();
    CCloudTransfer(const CCloudTransfer&) = delete;
    CCloudTransfer& operator=(const CCloudTransfer&) = delete;
    virtual ~CCloudTransfer();

    // Milliseconds.
    std::int32_t connectTimeout = 3000;
    // The most bytes a downloaded body may have (negative: no limit); a longer one fails.
    std::int64_t maxDownloadBytes = -1;
    // Gives the local time of multipart boundaries; must outlive the transfer.
    platform::Clock* clock;

    // True when one of `attempts` attempts succeeded; the answer then holds the JSON text with
    // its \u escapes decoded. A cancelled task stops the retries.
    bool PostForm(std::string_view address, std::string_view body, std::string& answer,
                  CCloudTask* task = nullptr, int attempts = 1) const;
    bool PostFormOnce(std::string_view address, std::string_view body, std::string& answer,
                      CCloudTask* task = nullptr) const;
    // Whether an attempt of the last PostForm failed on the server's certificate (expired, for
    // another host, from an unknown authority): somebody may be in the way.
    [[nodiscard]] bool CertificateRejected() const { return certificateRejected_; }

    // True when the file was written and is not an error document, or the task cancelled it.
    bool DownloadFile(std::string_view address, const std::filesystem::path& localPath,
                      CCloudTask* task = nullptr, int attempts = 1);
    // True when the service answered 200 with the whole file, or with an error document (then
    // the task got OnFail and the job the service's error), or the task cancelled it.
    bool DownloadTaskFile(DownloadJob& job, CCloudTask* task, int attempts = 1);
    // True when the whole body (as long as its Content-Length, when there is one) was written.
    bool DownloadSizedFile(std::string_view address, const std::filesystem::path& localPath,
                           CCloudTask* task = nullptr, int attempts = 1);

    // True when the file was sent completely and the answer is a success envelope; fills the
    // job's uploaded record. Never raises OnSuccess.
    bool UploadFile(UploadJob& job, CCloudTask* task);
    // The same form without the file content; raises OnSuccess on success when `notify`.
    bool UploadFileRecord(UploadJob& job, CCloudTask* task, bool notify);
    // Fields sent in ascending name order; true when a 200 answer was read (escapes decoded).
    bool PostMultipart(std::string_view address, const std::map<std::string, std::string>& fields,
                       std::string& answer, int attempts = 1);

    // True when a TCP connection to the address's host and port (the scheme's default port
    // when none is given) is made within `timeoutMs`; nothing is sent.
    [[nodiscard]] static bool CheckConnection(std::string_view address,
                                              std::int32_t timeoutMs = 3000);
    // Replaces \uXXXX escapes by their UTF-8 text, except where the character would break the
    // JSON (quote, backslash, control characters, lone surrogates): those stay escaped.
    static void DecodeUnicodeEscapes(std::string& text);
    // "Mirondel/1.0 (<executable> v3.0; <system> <release>)".
    [[nodiscard]] static std::string BuildUserAgent();
    // The scheme is "https", in any case.
    [[nodiscard]] static bool IsSecureUrl(std::string_view address);
    // The body of a field post: each field a part, in name order, then the closing. `used` gets
    // the boundary: `boundary`, or a longer one when a name or value holds it.
    [[nodiscard]] static std::string MultipartFieldsBody(
        const std::string& boundary, const std::map<std::string, std::string>& fields,
        std::string& used);
    // "----" and year, month, day, hour, minute, second (two hex digits or more each) and the
    // milliseconds (three), upper-case, of the local time.
    [[nodiscard]] static std::string MakeBoundary(std::chrono::system_clock::time_point when);

private:
    bool DownloadFileOnce(std::string_view address, const std::filesystem::path& localPath,
                          CCloudTask* task) const;
    bool DownloadTaskFileOnce(DownloadJob& job, CCloudTask* task) const;
    bool DownloadSizedFileOnce(std::string_view address, const std::filesystem::path& localPath,
                               CCloudTask* task) const;
    bool SendUpload(UploadJob& job, CCloudTask* task, bool withContent, bool notify) const;
    bool PostMultipartOnce(std::string_view address,
                           const std::map<std::string, std::string>& fields,
                           std::string& answer) const;

    mutable bool certificateRejected_ = false;
};

}  // namespace tolva
