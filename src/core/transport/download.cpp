// Downloads into local files: the block loop, its progress and cancellation, and the test for
// an error document sent in place of the file. An incomplete file never stays behind.
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <tolva/platform/text.h>

#include "easy_request.h"
#include "identity/md5.h"
#include "log/log.h"
#include "transport/cloud_transfer.h"
#include "transport/service_failure.h"
#include "transport/transport_settings.h"

namespace tolva {

using namespace transport_detail;
using platform::UniqueFd;

namespace {

constexpr std::size_t kReadBlock = 65536;
// What libcurl receives at once: several blocks, so that a fast transfer wakes for fewer reads.
constexpr long kReceiveBuffer = 4 * static_cast<long>(kReadBlock);
// A recorded download is sent on to the disk in steps of this size while it arrives.
constexpr std::int64_t kWriteBackStep = std::int64_t{8} << 20U;
constexpr std::size_t kHeadSize = 100;
constexpr std::string_view kErrorPrefix = "{\"code\":";
// An error document is re-read up to this size; a larger one is not a service's refusal.
constexpr std::size_t kErrorDocumentLimit = std::size_t{1} << 20U;

enum class Kind { kPlain, kTask, kSized };

void RemoveFile(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

UniqueFd CreateFile(const std::filesystem::path& path) {
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

// The MD5 of the blocks a download writes, so the file need not be read again for it. For a large
// body the hashing runs on a thread of its own and overlaps the wait for the next bytes; blocks
// are handed over by swapping buffers, so nothing is copied.
class StreamDigest {
public:
    // Bodies from this size on are hashed beside the transfer.
    static constexpr std::int64_t kParallelFrom = std::int64_t{128} * 1024;
    static constexpr std::size_t kBuffers = 4;

    explicit StreamDigest(bool parallel) {
        if (!parallel) {
            return;
        }
        try {
            for (std::size_t i = 0; i + 1 < kBuffers; ++i) {
                free_.emplace_back(kReadBlock);
            }
            hasher_ = std::thread([this] { Run(); });
        } catch (const std::exception&) {
            // No thread: hashed in line.
            free_.clear();
        }
    }
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;
    ~StreamDigest() { Stop(); }

    // The first `n` bytes of `block`; `block` may come back as another buffer of the same size.
    void Add(std::vector<char>& block, std::size_t n) {
        if (!hasher_.joinable()) {
            md5_.Update(block.data(), n);
            return;
        }
        std::unique_lock lock(lock_);
        freed_.wait(lock, [&] { return !free_.empty(); });
        std::vector<char> spare = std::move(free_.back());
        free_.pop_back();
        full_.push_back({std::move(block), n});
        block = std::move(spare);
        filled_.notify_one();
    }

    // Lower-case hexadecimal, once every block is hashed; again the same when called again.
    std::string Finish() {
        Stop();
        md5_.Finalize();
        return md5_.Hex();
    }

private:
    struct Block {
        std::vector<char> bytes;
        std::size_t size;
    };

    void Run() {
        std::unique_lock lock(lock_);
        for (;;) {
            filled_.wait(lock, [&] { return stop_ || !full_.empty(); });
            if (full_.empty()) {
                return;
            }
            Block block = std::move(full_.front());
            full_.pop_front();
            lock.unlock();
            md5_.Update(block.bytes.data(), block.size);
            lock.lock();
            free_.push_back(std::move(block.bytes));
            freed_.notify_one();
        }
    }

    // Hashes what was handed over, then ends the thread.
    void Stop() {
        if (!hasher_.joinable()) {
            return;
        }
        {
            const std::lock_guard lock(lock_);
            stop_ = true;
        }
        filled_.notify_one();
        hasher_.join();
    }

    Md5Digest md5_;
    std::mutex lock_;
    std::condition_variable filled_;
    std::condition_variable freed_;
    std::deque<Block> full_;
    std::vector<std::vector<char>> free_;
    bool stop_ = false;
    std::thread hasher_;
};

// Receives the body in blocks of kReadBlock bytes and handles each block as the original's read
// loop did.
class FileSink {
public:
    // `limit` (negative: none) is the most bytes the body may have.
    FileSink(CCloudTask* task, Kind kind, std::filesystem::path path, std::int64_t expected,
             UniqueFd fd, std::int64_t limit)
        : task_(task),
          kind_(kind),
          path_(std::move(path)),
          expected_(expected),
          limit_(limit),
          fd_(std::move(fd)),
          block_(kReadBlock) {}

    void Bind(CURL* handle) { handle_ = handle; }

    static std::size_t Write(char* data, std::size_t size, std::size_t count, void* self) {
        auto* sink = static_cast<FileSink*>(self);
        const std::size_t n = size * count;
        return sink->Accept(data, n) ? n : 0;
    }

    // About once a second while the transfer waits, and as data moves: a task cancelled while
    // no byte arrives (an answer that is slow to start, a stalled body) ends now, not at the
    // next block.
    static int Progress(void* self, curl_off_t /*downloadTotal*/, curl_off_t /*downloaded*/,
                        curl_off_t /*uploadTotal*/, curl_off_t /*uploaded*/) {
        auto* sink = static_cast<FileSink*>(self);
        if (IsTransportStopping()) {
            return 1;
        }
        if (sink->kind_ == Kind::kTask && TaskCancelled(sink->task_)) {
            sink->cancelled_ = true;
            return 1;
        }
        return 0;
    }

    // After the transfer: the last short block, or the start of an empty body.
    bool Complete() {
        if (!started_ && !Start()) {
            return false;
        }
        return filled_ == 0 || Handle();
    }

    [[nodiscard]] bool Rejected() const { return rejected_; }
    [[nodiscard]] bool Cancelled() const { return cancelled_; }
    [[nodiscard]] bool Stopped() const { return stopped_; }
    [[nodiscard]] bool FileFailed() const { return fileFailed_; }
    [[nodiscard]] bool TooLarge() const { return tooLarge_; }
    [[nodiscard]] std::int64_t Done() const { return done_; }
    [[nodiscard]] bool HeadIsErrorDocument() const { return head_.starts_with(kErrorPrefix); }
    void Close() { fd_.Reset(); }
    // Hashes every block written from now on.
    void Digest(std::int64_t expected) { digest_.emplace(expected >= StreamDigest::kParallelFrom); }
    // The file will be flushed when it is recorded: its bytes start for the disk as they arrive,
    // so that the disk writes while the transfer goes on and the flush finds little left.
    void WriteBackEarly() { writeBackEarly_ = true; }
    // The digest of the bytes written; empty unless asked for.
    [[nodiscard]] std::string WrittenMd5() { return digest_ ? digest_->Finish() : std::string(); }

private:
    bool Accept(const char* data, std::size_t n) {
        if (!started_) {
            long status = 0;
            if (curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
                status != 200) {
                rejected_ = true;
                return false;
            }
            if (!Start()) {
                return false;
            }
        }
        while (n > 0) {
            // Whole blocks that nothing hashes are written from the transfer's own buffer.
            if (filled_ == 0 && !digest_ && n >= block_.size()) {
                if (!Handle(data, block_.size())) {
                    return false;
                }
                data += block_.size();
                n -= block_.size();
                continue;
            }
            const std::size_t take = std::min(n, block_.size() - filled_);
            std::copy_n(data, take, block_.data() + filled_);
            filled_ += take;
            data += take;
            n -= take;
            if (filled_ == block_.size() && !Handle()) {
                return false;
            }
        }
        return true;
    }

    bool Start() {
        started_ = true;
        std::int64_t total = 0;
        if (kind_ == Kind::kSized) {
            curl_off_t length = -1;
            if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                    CURLE_OK &&
                length > 0) {
                total = length;
            }
            // Announced longer than it may be: refused before a byte is written.
            if (limit_ >= 0 && total > limit_) {
                tooLarge_ = true;
                return false;
            }
            fd_ = CreateFile(path_);
            if (!fd_.Valid()) {
                fileFailed_ = true;
                return false;
            }
        } else if (kind_ == Kind::kTask) {
            total = expected_;
        }
        if (task_ != nullptr) {
            task_->totalBytes = total;
            task_->doneBytes = 0;
        }
        static_cast<void>(TaskStart(task_));
        return true;
    }

    // The collected block; false ends the transfer.
    bool Handle() {
        const std::size_t n = filled_;
        filled_ = 0;
        return Handle(block_.data(), n);
    }

    // One block, in the collected block or in place; false ends the transfer.
    bool Handle(const char* data, std::size_t n) {
        if (kind_ == Kind::kPlain && IsTransportStopping()) {
            stopped_ = true;
            return false;
        }
        // A body that runs past what it may be is cut off here, not written to the end.
        if (limit_ >= 0 && static_cast<std::int64_t>(n) > limit_ - done_) {
            tooLarge_ = true;
            return false;
        }
        if (!platform::WriteAll(fd_.Get(), std::string_view(data, n))) {
            fileFailed_ = true;
            return false;
        }
        done_ += static_cast<std::int64_t>(n);
        if (writeBackEarly_ && done_ - writtenBack_ >= kWriteBackStep) {
            platform::StartWriteback(fd_.Get(), writtenBack_, done_ - writtenBack_);
            writtenBack_ = done_;
        }
        if (task_ != nullptr) {
            task_->doneBytes = done_;
        }
        if (head_.size() < kHeadSize) {
            head_.append(data, std::min(n, kHeadSize - head_.size()));
        }
        if (digest_) {
            // Only collected blocks are hashed: their buffer is handed over.
            digest_->Add(block_, n);
        }
        const bool goOn = TaskProgress(task_);
        if (kind_ == Kind::kPlain && !goOn) {
            cancelled_ = true;
            return false;
        }
        if (kind_ == Kind::kTask && TaskCancelled(task_)) {
            cancelled_ = true;
            return false;
        }
        return true;
    }

    CURL* handle_ = nullptr;
    CCloudTask* task_;
    Kind kind_;
    std::filesystem::path path_;
    std::int64_t expected_;
    std::int64_t limit_;
    UniqueFd fd_;
    std::vector<char> block_;
    std::size_t filled_ = 0;
    std::int64_t done_ = 0;
    std::string head_;
    std::optional<StreamDigest> digest_;
    bool writeBackEarly_ = false;
    std::int64_t writtenBack_ = 0;
    bool started_ = false;
    bool rejected_ = false;
    bool cancelled_ = false;
    bool stopped_ = false;
    bool fileFailed_ = false;
    bool tooLarge_ = false;
};

// The outcome of the request itself, before the kind's own rules.
enum class Outcome { kOk, kParse, kNoHandle, kStatus, kError };

struct FetchResult {
    Outcome fetch = Outcome::kOk;
    std::string errorText;
};

FetchResult Fetch(std::string_view address, std::int32_t connectTimeout, FileSink& sink) {
    if (!ParseAddress(address, nullptr)) {
        return {Outcome::kParse, {}};
    }
    EasyRequest request;
    const std::string url(address);
    if (!request.Open(url, Verb::kGet, connectTimeout, false)) {
        return {Outcome::kNoHandle, {}};
    }
    CURL* h = request.Handle();
    sink.Bind(h);
    if (curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &FileSink::Write) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &FileSink::Progress) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink) != CURLE_OK) {
        return {Outcome::kNoHandle, {}};
    }
    const CURLcode code = request.Perform();
    if (sink.Rejected() || (code == CURLE_OK && request.Status() != 200)) {
        return {Outcome::kStatus, {}};
    }
    if (code != CURLE_OK) {
        // Our own stop (cancel, stop signal, file error, size limit) shows as a write error.
        return {Outcome::kError, sink.TooLarge() ? "larger than allowed" : request.ErrorText(code)};
    }
    if (!sink.Complete()) {
        return {Outcome::kError, sink.TooLarge() ? "larger than allowed" : "local file"};
    }
    return {};
}

// The task's success, with the digest of what was written at hand while it runs.
void SucceedWithDigest(DownloadJob& job, FileSink& sink, CCloudTask* task) {
    job.writtenMd5 = [&sink] { return sink.WrittenMd5(); };
    TaskSuccess(task);
    job.writtenMd5 = nullptr;
}

void ReportFetch(const FetchResult& result, std::string_view address, std::string_view failure) {
    switch (result.fetch) {
        case Outcome::kParse:
            ServiceFailure(kFail, "AfxParseURL", address);
            break;
        case Outcome::kNoHandle:
            ServiceFailure(kFail, "SendRequest", address);
            break;
        case Outcome::kStatus:
            ServiceFailure(kFail, "QueryInfoStatusCode", address);
            break;
        case Outcome::kError:
            log::Warning("transfer " + AddressForLog(address) + ": " + result.errorText);
            ServiceFailure(kException, failure, address);
            break;
        case Outcome::kOk:
            break;
    }
}

}  // namespace

bool CCloudTransfer::DownloadFile(std::string_view address, const std::filesystem::path& localPath,
                                  CCloudTask* task, int attempts) {
    return Retry(attempts, task, true, [&] { return DownloadFileOnce(address, localPath, task); });
}

bool CCloudTransfer::DownloadTaskFile(DownloadJob& job, CCloudTask* task, int attempts) {
    return Retry(attempts, task, true, [&] { return DownloadTaskFileOnce(job, task); });
}

bool CCloudTransfer::DownloadSizedFile(std::string_view address,
                                       const std::filesystem::path& localPath, CCloudTask* task,
                                       int attempts) {
    return Retry(attempts, task, true,
                 [&] { return DownloadSizedFileOnce(address, localPath, task); });
}

bool CCloudTransfer::DownloadFileOnce(std::string_view address,
                                      const std::filesystem::path& localPath,
                                      CCloudTask* task) const {
    if (!ParseAddress(address, nullptr)) {
        TaskFail(task);
        ServiceFailure(kFail, "AfxParseURL", address);
        return false;
    }
    UniqueFd fd = CreateFile(localPath);
    if (!fd.Valid()) {
        TaskFail(task);
        ServiceFailure(kFail, "create file fail", localPath.string());
        return false;
    }
    FileSink sink(task, Kind::kPlain, localPath, -1, std::move(fd), maxDownloadBytes);
    const auto result = Fetch(address, connectTimeout, sink);
    sink.Close();
    if (sink.Cancelled()) {
        RemoveFile(localPath);
        TaskCancel(task);
        return true;
    }
    if (result.fetch == Outcome::kOk && !sink.Stopped() && !sink.HeadIsErrorDocument()) {
        TaskSuccess(task);
        return true;
    }
    // A cut transfer or an error document is no file.
    RemoveFile(localPath);
    TaskFail(task);
    if (!sink.Stopped()) {
        ReportFetch(result, address, "download file(Get) fail");
    }
    return false;
}

bool CCloudTransfer::DownloadTaskFileOnce(DownloadJob& job, CCloudTask* task) const {
    if (!ParseAddress(job.address, nullptr)) {
        TaskFail(task);
        ServiceFailure(kFail, "AfxParseURL", job.address);
        return false;
    }
    const std::filesystem::path localPath(job.file.localPath);
    UniqueFd fd = CreateFile(localPath);
    if (!fd.Valid()) {
        TaskFail(task);
        ServiceFailure(kFail, "open file fail", job.file.localPath);
        return false;
    }
    const std::int64_t expected = job.file.size;
    // Past a known expected size (or the longest error document) the content cannot be the
    // file's: it is not read further.
    std::int64_t limit = maxDownloadBytes;
    if (expected >= 0) {
        const auto known = std::max(expected, static_cast<std::int64_t>(kErrorDocumentLimit));
        limit = limit < 0 ? known : std::min(limit, known);
    }
    FileSink sink(task, Kind::kTask, localPath, expected, std::move(fd), limit);
    if (job.hashWritten) {
        sink.Digest(expected);
        sink.WriteBackEarly();
    }
    const auto result = Fetch(job.address, connectTimeout, sink);
    sink.Close();
    if (sink.Cancelled()) {
        RemoveFile(localPath);
        TaskCancel(task);
        return true;
    }
    if (result.fetch != Outcome::kOk) {
        RemoveFile(localPath);
        TaskFail(task);
        ReportFetch(result, job.address, "download file");
        return false;
    }
    if (sink.Done() == expected) {
        SucceedWithDigest(job, sink, task);
        return true;
    }
    if (sink.HeadIsErrorDocument()) {
        // The service's refusal: its code and message go to the task; a retry would not help.
        std::string bytes;
        if (std::ifstream in{localPath, std::ios::binary}) {
            std::array<char, kHeadSize> buffer{};
            while (bytes.size() < kErrorDocumentLimit &&
                   in.read(buffer.data(), buffer.size()).gcount() > 0) {
                bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
            }
            job.answer = platform::Utf16ToUtf8(platform::Utf8ToUtf16(bytes));
            static_cast<void>(CheckAnswer(job.answer, &job.error));
        }
        RemoveFile(localPath);
        TaskFail(task);
        ServiceFailure(kFail, "file size different", job.address);
        return true;
    }
    if (expected >= 0) {
        // A known size that was not reached (or was passed) is no complete file.
        RemoveFile(localPath);
        TaskFail(task);
        ServiceFailure(kFail, "file size different", job.address);
        return false;
    }
    SucceedWithDigest(job, sink, task);
    return true;
}

bool CCloudTransfer::DownloadSizedFileOnce(std::string_view address,
                                           const std::filesystem::path& localPath,
                                           CCloudTask* task) const {
    if (localPath.empty()) {
        TaskFail(task);
        ServiceFailure(kFail, "download file no exist", address);
        return false;
    }
    if (!ParseAddress(address, nullptr)) {
        TaskFail(task);
        ServiceFailure(kFail, "AfxParseURL", address);
        return false;
    }
    FileSink sink(task, Kind::kSized, localPath, -1, UniqueFd(), maxDownloadBytes);
    const auto result = Fetch(address, connectTimeout, sink);
    sink.Close();
    if (result.fetch == Outcome::kOk && !sink.HeadIsErrorDocument()) {
        TaskSuccess(task);
        return true;
    }
    if (result.fetch == Outcome::kOk) {
        // A refusal in place of a package or a picture is no such file.
        RemoveFile(localPath);
        TaskFail(task);
        ServiceFailure(kFail, "error document", address);
        return false;
    }
    if (result.fetch != Outcome::kStatus) {
        RemoveFile(localPath);
    }
    TaskFail(task);
    ReportFetch(result, address, "download file");
    return false;
}

}  // namespace tolva
