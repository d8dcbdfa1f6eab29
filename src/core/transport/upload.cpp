// Multipart uploads: the form texts, the body streamed from the file in 10240-byte reads behind
// an announced length, and the field post.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include <tolva/platform/error.h>

#include "easy_request.h"
#include "log/log.h"
#include "transport/cloud_transfer.h"
#include "transport/service_failure.h"

namespace tolva {

using namespace transport_detail;
using platform::UniqueFd;

namespace {

// NextBlock reads at most this many bytes at a time, and block_ holds one such read.
constexpr std::size_t kFileBlock = 10240;
constexpr const char* kAccept = "Accept: application/json, text/javascript, */*";

// A name between the quotes of a part's header: quote, CR and LF percent-encoded, as browsers
// send them, so that no name can end its header or start another.
std::string QuotedPartName(std::string_view name) {
    // Only the quote, CR and LF are replaced. '%' and every other byte pass unchanged, so `a"b`
    // becomes `a%22b`.
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        switch (c) {
            case '"':
                out += "%22";
                break;
            case '\r':
                out += "%0D";
                break;
            case '\n':
                out += "%0A";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string CCloudTransfer::MultipartFieldsBody(const std::string& boundary,
                                                const std::map<std::string, std::string>& fields,
                                                std::string& used) {
    // The boundary grows until no field name or value contains it. With boundary B and a value
    // holding B, "B-1" is tried next. If that is also held, "B-2" is tried, and so on.
    used = boundary;
    // A value holding the boundary would end its part early: such a body gets a longer one.
    const auto held = [&](const std::string& candidate) {
        return std::any_of(fields.begin(), fields.end(), [&](const auto& field) {
            return field.second.find(candidate) != std::string::npos ||
                   field.first.find(candidate) != std::string::npos;
        });
    };
    for (int extra = 1; held(used); ++extra) {
        used = boundary + "-" + std::to_string(extra);
    }
    std::string body;
    // std::map iterates in ascending key order, which is where the name order of the parts comes
    // from. Values are copied unescaped, so only the boundary check above keeps them from ending a
    // part.
    for (const auto& [name, value] : fields) {
        body.append("--").append(used).append("\r\nContent-Disposition: form-data; name=\"");
        body.append(QuotedPartName(name)).append("\"\r\nContent-Type: multipart/form-data\r\n\r\n");
        body.append(value).append("\r\n");
    }
    // The closing delimiter marks the end of the multipart body.
    body += "\r\n--" + used + "--\r\n";
    return body;
}

namespace {

std::string SystemText(int error) {
    // The message is capped at 1024 bytes before it goes into job.error.message.
    std::string text = std::generic_category().message(error);
    constexpr std::size_t kLimit = 1024;
    if (text.size() > kLimit) {
        text.resize(kLimit);
    }
    return text;
}

// Opens the file to send, refusing one that another program has open, as exclusive sharing did.
UniqueFd OpenExclusive(const std::filesystem::path& path, platform::Error* error) {
    // O_CLOEXEC keeps the descriptor out of any child processes started while the upload runs.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        platform::FailErrno(error, "cannot open", path);
        return fd;
    }
    // A write lease is refused while any other descriptor of the file is open. Where leases are
    // not available (another owner, some file systems) the file is sent as it is.
    if (::fcntl(fd.Get(), F_SETLEASE, F_WRLCK) == 0) {
        static_cast<void>(::fcntl(fd.Get(), F_SETLEASE, F_UNLCK));
    } else if (errno == EAGAIN) {
        platform::FailErrno(error, "another program holds", path, EBUSY);
        // The invalid descriptor tells the caller to use the error filled in above.
        fd.Reset();
    }
    return fd;
}

// The body of an upload: the texts before the content, the content read from the file in
// blocks, the closing.
class UploadSource {
public:
    // `delimiter` ("--" and the boundary) must not appear in the file's content.
    UploadSource(std::string head, std::string closing, UniqueFd fd, std::int64_t length,
                 CCloudTask* task, std::string delimiter)
        : head_(std::move(head)),
          closing_(std::move(closing)),
          fd_(std::move(fd)),
          remaining_(length),
          task_(task),
          delimiter_(std::move(delimiter)) {}

    // This is libcurl's read callback. size * count is the buffer's capacity, a return of 0 ends
    // the body, and CURL_READFUNC_ABORT aborts the transfer.
    static std::size_t Read(char* buffer, std::size_t size, std::size_t count, void* self) {
        return static_cast<UploadSource*>(self)->Fill(buffer, size * count);
    }

    void WithoutContent() { content_ = false; }
    [[nodiscard]] bool Cancelled() const { return cancelled_; }
    [[nodiscard]] bool FileFailed() const { return fileFailed_; }
    // The file held the boundary: sent, it would have ended its part early.
    [[nodiscard]] bool HeldBoundary() const { return heldBoundary_; }

private:
    // Fill produces the body in a fixed order: head, then the current block, then the next file
    // read, then the closing. It loops until the buffer is full, and it returns 0 only after the
    // last closing byte has gone.
    std::size_t Fill(char* out, std::size_t space) {
        std::size_t written = 0;
        while (written < space) {
            if (headPos_ < head_.size()) {
                const std::size_t n = std::min(space - written, head_.size() - headPos_);
                std::copy_n(head_.data() + headPos_, n, out + written);
                headPos_ += n;
                written += n;
            } else if (blockPos_ < blockLen_) {
                const std::size_t n = std::min(space - written, blockLen_ - blockPos_);
                std::copy_n(block_.data() + blockPos_, n, out + written);
                blockPos_ += n;
                written += n;
            } else if (fd_.Valid()) {
                if (!NextBlock()) {
                    return CURL_READFUNC_ABORT;
                }
            } else if (closingPos_ < closing_.size()) {
                const std::size_t n = std::min(space - written, closing_.size() - closingPos_);
                std::copy_n(closing_.data() + closingPos_, n, out + written);
                closingPos_ += n;
                written += n;
                // OnDataSent fires once, as the final closing byte is copied, and only for uploads
                // that carry content.
                if (closingPos_ == closing_.size() && task_ != nullptr && content_) {
                    task_->OnDataSent();
                }
            } else {
                break;
            }
        }
        return written;
    }

    // One read of the file; false ends the transfer.
    bool NextBlock() {
        // With the announced length read, a one-byte probe must hit end of file (0). Any other
        // result, including -1, marks the file as failed.
        if (remaining_ == 0) {
            // A file that grew since its length was announced cannot be sent whole.
            char probe = 0;
            const bool grew = ::read(fd_.Get(), &probe, 1) != 0;
            fd_.Reset();
            fileFailed_ = grew;
            return !grew;
        }
        // A remaining length of 25000 is read as 10240, 10240 and 4520.
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, kFileBlock));
        ssize_t n = 0;
        // A read interrupted by a signal is retried rather than treated as a failure.
        do {
            n = ::read(fd_.Get(), block_.data(), want);
        } while (n < 0 && errno == EINTR);
        // A 0 here means the file ended before `remaining_` reached 0, so the announced length
        // cannot be met.
        if (n <= 0) {
            // Read error, or the file shrank: the announced length cannot be met.
            fileFailed_ = true;
            return false;
        }
        blockLen_ = static_cast<std::size_t>(n);
        blockPos_ = 0;
        // The boundary check runs before progress is counted. Returning false aborts the transfer,
        // so this block is never handed to libcurl.
        if (HoldsDelimiter()) {
            heldBoundary_ = true;
            return false;
        }
        // Progress advances by the bytes actually read, so short reads simply take more blocks.
        remaining_ -= n;
        if (task_ != nullptr) {
            task_->doneBytes += n;
        }
        static_cast<void>(TaskProgress(task_));
        // Cancellation is checked after each block, so at most one more block is read after the
        // task is cancelled.
        if (TaskCancelled(task_)) {
            cancelled_ = true;
            return false;
        }
        return true;
    }

    // Looks for the delimiter in this block and across the end of the one before.
    bool HoldsDelimiter() {
        carry_.append(block_.data(), blockLen_);
        const bool found = carry_.find(delimiter_) != std::string::npos;
        // The tail kept is one byte shorter than the delimiter, so a delimiter split across two
        // blocks is still found. For a 30-byte delimiter whose first 10 bytes end one block, the
        // 29 kept bytes plus the next block's first 20 contain it whole.
        const std::size_t keep = delimiter_.size() - 1;
        if (carry_.size() > keep) {
            carry_.erase(0, carry_.size() - keep);
        }
        return found;
    }

    std::string head_;
    std::string closing_;
    UniqueFd fd_;
    // The bytes of the announced length still to be read. NextBlock compares this against the
    // file's real end.
    std::int64_t remaining_;
    CCloudTask* task_;
    std::string delimiter_;
    std::string carry_;
    bool heldBoundary_ = false;
    bool content_ = true;
    std::array<char, kFileBlock> block_{};
    std::size_t headPos_ = 0;
    std::size_t blockPos_ = 0;
    std::size_t blockLen_ = 0;
    std::size_t closingPos_ = 0;
    bool cancelled_ = false;
    bool fileFailed_ = false;
};

}  // namespace

bool CCloudTransfer::UploadFile(UploadJob& job, CCloudTask* task) {
    // The upload carries the file content and never notifies success; SendUpload does the work.
    return SendUpload(job, task, true, false);
}

bool CCloudTransfer::UploadFileRecord(UploadJob& job, CCloudTask* task, bool notify) {
    // The same form is sent with an empty file part. Success is reported only when `notify` is
    // set.
    return SendUpload(job, task, false, notify);
}

bool CCloudTransfer::SendUpload(UploadJob& job, CCloudTask* task, bool withContent,
                                bool notify) const {
    // Each failure before the transfer starts marks the task failed and reports the step that
    // failed.
    if (!ParseAddress(job.address, nullptr)) {
        TaskFail(task);
        ServiceFailure(kFail, "AfxParseURL", job.address);
        return false;
    }
    const std::filesystem::path path(job.file.localPath);
    platform::Error openError;
    // The file is opened and its size read even for a record-only upload, so that upload also
    // fails when the file is missing or held by another program.
    UniqueFd fd = OpenExclusive(path, &openError);
    struct stat info {};
    if (fd.Valid() && ::fstat(fd.Get(), &info) != 0) {
        platform::FailErrno(&openError, "cannot read", path);
        fd.Reset();
    }
    if (!fd.Valid()) {
        // The -2 code and the system message give the caller a file error distinct from the
        // service's errors.
        job.error.code = -2;
        job.error.message = SystemText(openError.code);
        TaskFail(task);
        ServiceFailure(kFail, "open file fail", job.file.localPath);
        return false;
    }
    // A fresh boundary comes from the clock's local time, so `clock` must be set before any
    // upload.
    const std::string boundary = MakeBoundary(clock->WallTime());
    const std::string name =
        QuotedPartName(job.partName.empty() ? path.filename().string() : job.partName);
    const std::string closing = "\r\n--" + boundary + "--\r\n";
    const std::string headers = "Content-Type: multipart/form-data; boundary=" + boundary;
    // The head holds two parts: a "name" field carrying the part name, then the "filedata" part
    // header. The file content follows it directly.
    const std::string head = "--" + boundary +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                             "Content-Disposition: form-data; name=\"name\"\r\n\r\n" +
                             name + "\r\n--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"filedata\"; filename=\"" +
                             name + "\"\r\nContent-Type: multipart/form-data\r\n\r\n";
    const std::int64_t length = withContent ? static_cast<std::int64_t>(info.st_size) : 0;
    if (!withContent) {
        fd.Reset();
    }
    // The announced length must equal every byte Fill produces. With a 300-byte head, a 30-byte
    // closing and a 25000-byte file, it is 25330. If the file grows or shrinks after fstat,
    // NextBlock fails the upload.
    const auto total = static_cast<curl_off_t>(head.size() + closing.size()) + length;

    EasyRequest request;
    if (!request.Open(job.address, Verb::kPost, connectTimeout, !withContent)) {
        TaskFail(task);
        ServiceFailure(kFail, "SendRequestEx", job.address);
        return false;
    }
    CURL* h = request.Handle();
    // "--" plus the boundary is what would start a new part, so UploadSource refuses any file
    // content that contains it.
    UploadSource source(head, closing, std::move(fd), length, task, "--" + boundary);
    if (!withContent) {
        source.WithoutContent();
    }
    AnswerReader reader(h);
    const bool ready =
        request.AddHeader(kAccept) && request.AddHeader(headers.c_str()) &&
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, total) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &UploadSource::Read) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_READDATA, &source) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AnswerReader::Write) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &reader) == CURLE_OK;
    if (!ready) {
        TaskFail(task);
        ServiceFailure(kFail, "SendRequestEx", job.address);
        return false;
    }
    // The counters are reset before Perform because NextBlock adds each block to doneBytes.
    if (withContent && task != nullptr) {
        task->totalBytes = length;
        task->doneBytes = 0;
    }
    const CURLcode code = request.Perform();
    // Any of these three flags means the read callback aborted the body. They are checked before
    // the HTTP result so that the cause can be reported, rather than the transfer error the abort
    // produced.
    if (source.Cancelled()) {
        // The body is cut short of its announced length, so the service discards it; the task
        // still hears that the sending ended.
        if (task != nullptr) {
            task->OnDataSent();
        }
        // A cancellation is not reported through ServiceFailure; only the task hears of it.
        TaskCancel(task);
        return false;
    }
    if (source.FileFailed()) {
        TaskFail(task);
        ServiceFailure(kFail, "read file fail", job.file.localPath);
        return false;
    }
    if (source.HeldBoundary()) {
        TaskFail(task);
        ServiceFailure(kFail, "file holds the boundary", job.file.localPath);
        return false;
    }
    std::string answer;
    // The answer is read only after the whole body went out. A bad status and a transport error
    // each give their own report, while a stopped transfer only fails the task.
    switch (reader.Finish(code, request.Status(), answer)) {
        case AnswerReader::Outcome::kOk:
            break;
        case AnswerReader::Outcome::kStatus:
            ServiceFailure(kFail, "QueryInfoStatusCode", job.address);
            TaskFail(task);
            return false;
        case AnswerReader::Outcome::kError:
            ServiceFailure(kException, request.ErrorText(code), job.address);
            TaskFail(task);
            return false;
        case AnswerReader::Outcome::kStopped:
            TaskFail(task);
            return false;
    }
    job.answer = std::move(answer);
    // CheckAnswer fills job.error with the service's error when the answer is not a success
    // envelope.
    if (!CheckAnswer(job.answer, &job.error)) {
        TaskFail(task);
        return false;
    }
    if (withContent) {
        // The outcome of reading the uploaded-file record does not change the return value; a
        // success envelope is enough.
        static_cast<void>(ReadUploadedFile(job.answer, job.uploaded));
    } else if (notify) {
        TaskSuccess(task);
    }
    return true;
}

bool CCloudTransfer::PostMultipart(std::string_view address,
                                   const std::map<std::string, std::string>& fields,
                                   std::string& answer, int attempts) {
    // Each attempt rebuilds the body with a new boundary from the clock.
    return Retry(attempts, nullptr, false,
                 [&] { return PostMultipartOnce(address, fields, answer); });
}

bool CCloudTransfer::PostMultipartOnce(std::string_view address,
                                       const std::map<std::string, std::string>& fields,
                                       std::string& answer) const {
    std::string host;
    if (!ParseAddress(address, &host)) {
        ServiceFailure(kFail, "AfxParseURL", address);
        return false;
    }
    std::string boundary;
    // `boundary` receives the boundary actually used, possibly lengthened, so the header below
    // matches the body.
    const std::string body = MultipartFieldsBody(MakeBoundary(clock->WallTime()), fields, boundary);
    const std::string headers = "Content-type: multipart/form-data; boundary=" + boundary;

    EasyRequest request;
    const std::string url(address);
    if (!request.Open(url, Verb::kPost, connectTimeout, true)) {
        ServiceFailure("server access Fail", "GetHttpConnection", host);
        return false;
    }
    CURL* h = request.Handle();
    AnswerReader reader(h);
    const bool ready =
        request.AddHeader(kAccept) && request.AddHeader(headers.c_str()) &&
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size())) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AnswerReader::Write) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &reader) == CURLE_OK;
    if (!ready) {
        ServiceFailure("server access Fail", "OpenRequest", AddressForLog(address));
        return false;
    }
    const CURLcode code = request.Perform();
    switch (reader.Finish(code, request.Status(), answer)) {
        case AnswerReader::Outcome::kOk:
            DecodeUnicodeEscapes(answer);
            return true;
        case AnswerReader::Outcome::kStatus:
            ServiceFailure(kFail, "QueryInfoStatusCode", address);
            return false;
        case AnswerReader::Outcome::kError:
            ServiceFailure(kException, request.ErrorText(code), address);
            return false;
        case AnswerReader::Outcome::kStopped:
            return false;
    }
    return false;
}

}  // namespace tolva
