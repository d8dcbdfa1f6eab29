#pragma once
// Internal: one libcurl easy handle set up the way every request of the transfer is made, and
// the answer reader shared by the posts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include <tolva/platform/fd.h>

#include "task_api/cloud_task.h"

namespace tolva::transport_detail {

inline constexpr std::string_view kFail = "server access fail";
inline constexpr std::string_view kException = "server access exception";

// True when the address is an absolute http or https address; gives its host.
[[nodiscard]] bool ParseAddress(std::string_view address, std::string* host);

// A failure of the server's certificate or of its verification.
[[nodiscard]] bool IsCertificateFailure(CURLcode code);

// The address without its query, for log lines (tokens travel in queries).
[[nodiscard]] std::string AddressForLog(std::string_view address);

struct CurlDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

enum class Verb { kPost, kGet };

class EasyRequest {
public:
    // False when no handle could be made. `limited` adds the overall time limit of short posts.
    bool Open(const std::string& address, Verb verb, std::int32_t connectTimeoutMs, bool limited);
    // False when the list could not grow.
    bool AddHeader(const char* line);
    [[nodiscard]] CURL* Handle() const { return curl_.get(); }
    CURLcode Perform();
    // Final status after redirects; 0 when none was received.
    [[nodiscard]] long Status() const;
    [[nodiscard]] std::string ErrorText(CURLcode code) const;

private:
    // The progress callback: non-zero ends the transfer.
    static int CheckStop(void* self, curl_off_t downloadTotal, curl_off_t downloaded,
                         curl_off_t uploadTotal, curl_off_t uploaded);
    // Before each request of a redirect chain: refuses a step from https down to http, and a
    // POST that a 307 or 308 would send to another host.
    static int CheckRedirectStep(void* self, char* primaryIp, char* localIp, int primaryPort,
                                 int localPort);

    std::unique_ptr<CURL, CurlDeleter> curl_;
    std::unique_ptr<curl_slist, SlistDeleter> headers_;
    std::array<char, CURL_ERROR_SIZE> error_{};
    std::string firstHost_;
    bool sawHttps_ = false;
};

// Reads an answer: only status 200 is read; the stop signal is polled every 10240 bytes.
class AnswerReader {
public:
    static constexpr std::size_t kBlock = 10240;

    explicit AnswerReader(CURL* handle);
    static std::size_t Write(char* data, std::size_t size, std::size_t count, void* self);

    enum class Outcome { kOk, kStatus, kStopped, kError };
    // After Perform: kOk with the UTF-8 text in `answer` (left as it was otherwise).
    Outcome Finish(CURLcode code, long status, std::string& answer);

private:
    bool Accept(std::string_view bytes);

    CURL* handle_;
    std::size_t limit_;
    std::string bytes_;
    std::size_t checked_ = 0;
    bool rejected_ = false;
    bool stopped_ = false;
    bool tooLong_ = false;
};

// Task notifications where the task may be absent.
inline bool TaskStart(CCloudTask* task) {
    return task == nullptr || task->OnStart();
}
inline bool TaskProgress(CCloudTask* task) {
    return task == nullptr || task->OnProgress();
}
inline void TaskFail(CCloudTask* task) {
    if (task != nullptr) {
        task->OnFail();
    }
}
inline void TaskSuccess(CCloudTask* task) {
    if (task != nullptr) {
        task->OnSuccess();
    }
}
inline void TaskCancel(CCloudTask* task) {
    if (task != nullptr) {
        task->OnCancel();
    }
}
inline bool TaskCancelled(CCloudTask* task) {
    return task != nullptr && task->IsCancelled();
}

// The retry rule: up to `attempts` attempts; after a failed one a cancelled task ends it when
// `cancelTest` is set.
template <typename Attempt>
bool Retry(int attempts, CCloudTask* task, bool cancelTest, Attempt attempt) {
    while (attempts > 0) {
        if (attempt()) {
            return true;
        }
        if (cancelTest && TaskCancelled(task)) {
            return false;
        }
        --attempts;
    }
    return false;
}

}  // namespace tolva::transport_detail
