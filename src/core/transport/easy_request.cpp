/*
 * Builds and runs HTTP requests on libcurl easy handles and collects their answers.
 * EasyRequest::Open configures one handle: protocols, TLS checks, time limits, a stop check, a
 * redirect check and a connection pool that every thread uses. Headers are added with AddHeader,
 * and Perform sends them. AnswerReader is the write callback, and it keeps only answers with
 * status 200 that stay under the size limit. Its Finish call, made after Perform, turns the flags
 * set during the transfer into a single outcome. The libcurl global setup runs exactly once,
 * before the first handle, URL object or share is made.
 */
#include "easy_request.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <thread>

#include <tolva/platform/text.h>

#include "transport/cloud_transfer.h"
#include "transport/transport_settings.h"

namespace tolva::transport_detail {

namespace {

void GlobalInit() {
    static std::once_flag once;
    // call_once makes the global setup run a single time even when several threads start their
    // first request at the same moment.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Connections (and resolved names and TLS sessions) kept between requests of every thread: a
// sync of many small files would otherwise pay a new connection for each. libcurl checks a kept
// connection before it reuses one and opens a new one when the server closed it.
class SharedConnections {
public:
    SharedConnections() : share_(curl_share_init()) {
        if (share_ == nullptr) {
            return;
        }
        // Sharing is all or nothing. If any option fails, the share is dropped and requests
        // connect on their own.
        const bool ok =
            curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedConnections::Lock) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedConnections::Unlock) ==
                CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
        if (!ok) {
            curl_share_cleanup(share_);
            share_ = nullptr;
        }
    }
    ~SharedConnections() {
        if (share_ != nullptr) {
            curl_share_cleanup(share_);
        }
    }
    SharedConnections(const SharedConnections&) = delete;
    SharedConnections& operator=(const SharedConnections&) = delete;

    // Null when sharing could not be set up: every request then connects on its own.
    [[nodiscard]] CURLSH* Get() const { return share_; }

private:
    // The read or write access kind is ignored, so every access to shared data is exclusive.
    static void Lock(CURL* /*handle*/, curl_lock_data data, curl_lock_access /*access*/,
                     void* self) {
        static_cast<SharedConnections*>(self)->MutexFor(data).lock();
    }
    static void Unlock(CURL* /*handle*/, curl_lock_data data, void* self) {
        static_cast<SharedConnections*>(self)->MutexFor(data).unlock();
    }
    // Each kind of shared data has its own mutex. Any value outside the array falls back to mutex
    // 0 rather than indexing past the end.
    std::mutex& MutexFor(curl_lock_data data) {
        const auto index = static_cast<std::size_t>(data);
        return mutexes_[index < mutexes_.size() ? index : 0];
    }

    CURLSH* share_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// GlobalInit must run before the share is built. The static is constructed once, on first use, and
// lasts until the program exits.
CURLSH* Shared() {
    GlobalInit();
    static SharedConnections shared;
    return shared.Get();
}

struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlText {
    void operator()(char* text) const noexcept { curl_free(text); }
};

}  // namespace

bool ParseAddress(std::string_view address, std::string* host) {
    GlobalInit();
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) {
        return false;
    }
    const std::string text(address);
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* raw = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) {
        return false;
    }
    const std::unique_ptr<char, CurlText> scheme(raw);
    if (std::string_view(scheme.get()) != "http" && std::string_view(scheme.get()) != "https") {
        return false;
    }
    raw = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) {
        return false;
    }
    const std::unique_ptr<char, CurlText> name(raw);
    if (host != nullptr) {
        *host = name.get();
    }
    return true;
}

bool IsCertificateFailure(CURLcode code) {
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return true;
        default:
            return false;
    }
}

std::string AddressForLog(std::string_view address) {
    return std::string(address.substr(0, address.find('?')));
}

bool EasyRequest::Open(const std::string& address, Verb verb, std::int32_t connectTimeoutMs,
                       bool limited) {
    GlobalInit();
    // Calling Open again frees any earlier handle. The error buffer, the host and the flag below
    // belong to this object, and libcurl writes to or calls back into them during Perform.
    curl_.reset(curl_easy_init());
    if (!curl_) {
        return false;
    }
    const auto settings = GetTransportSettings();
    const bool secure = CCloudTransfer::IsSecureUrl(address);
    CURL* h = curl_.get();
    // The program and the system do not change while it runs.
    static const std::string agent = CCloudTransfer::BuildUserAgent();
    bool ok = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_.data()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_URL, address.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters because requests
    // run on several threads.
    ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // Redirects are followed, but a secure request never continues in plain text.
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
    // If the first address is https, only https redirects are allowed. An http start may still
    // move to https, and CheckRedirectStep then forbids going back to http.
    ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https") ==
                   CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    // A value of 2 checks that the certificate names the host. A CA file is set only when the
    // settings name one; otherwise libcurl's default is used.
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (!settings.caFile.empty()) {
        ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile.c_str()) == CURLE_OK;
    }
    ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long{connectTimeoutMs}) == CURLE_OK;
    // The transfer aborts when it runs below lowSpeedLimit bytes per second for lowSpeedTime
    // seconds.
    ok = ok && curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedLimit) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedTime) == CURLE_OK;
    // About once a second while it waits, and as data moves: a stopping worker ends the transfer
    // even when no byte arrives.
    ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &EasyRequest::CheckStop) == CURLE_OK;
    // The progress callback is only called when NOPROGRESS is 0.
    ok = ok && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    firstHost_.clear();
    sawHttps_ = false;
    // If the address does not parse, firstHost_ stays empty.
    static_cast<void>(ParseAddress(address, &firstHost_));
    ok = ok &&
         curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &EasyRequest::CheckRedirectStep) == CURLE_OK;
    // The callback receives `this`, so the EasyRequest must not move between Open and the end of
    // Perform.
    ok = ok && curl_easy_setopt(h, CURLOPT_PREREQDATA, this) == CURLE_OK;
    if (CURLSH* shared = Shared()) {
        ok = ok && curl_easy_setopt(h, CURLOPT_SHARE, shared) == CURLE_OK;
    }
    // Here are three cases. A limited post with formTimeoutMs 30000 on the UI thread, where
    // uiRequestTimeoutMs is 10000, gets 10000. An unlimited request on the UI thread also gets
    // 10000. An unlimited request on another thread keeps 0, which sets no total limit.
    long timeoutMs = limited ? settings.formTimeoutMs : 0;
    if (settings.uiThread != std::thread::id() && std::this_thread::get_id() == settings.uiThread) {
        timeoutMs = timeoutMs == 0 ? settings.uiRequestTimeoutMs
                                   : std::min(timeoutMs, settings.uiRequestTimeoutMs);
    }
    if (timeoutMs > 0) {
        ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs) == CURLE_OK;
    }
    if (verb == Verb::kPost) {
        ok = ok && curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK;
        // The body goes out at once, as the original sends it; no interim 100 answer.
        ok = ok && AddHeader("Expect:");
    } else {
        ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    }
    return ok;
}

int EasyRequest::CheckStop(void* /*self*/, curl_off_t /*downloadTotal*/, curl_off_t /*downloaded*/,
                           curl_off_t /*uploadTotal*/, curl_off_t /*uploaded*/) {
    return IsTransportStopping() ? 1 : 0;
}

// This runs before every request in the chain, including the first, whose effective URL is the
// starting address.
int EasyRequest::CheckRedirectStep(void* self, char* /*primaryIp*/, char* /*localIp*/,
                                   int /*primaryPort*/, int /*localPort*/) {
    auto* request = static_cast<EasyRequest*>(self);
    CURL* h = request->curl_.get();
    char* url = nullptr;
    char* method = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr) {
        return CURL_PREREQFUNC_ABORT;
    }
    const bool secure = CCloudTransfer::IsSecureUrl(url);
    if (request->sawHttps_ && !secure) {
        return CURL_PREREQFUNC_ABORT;
    }
    // Once any step has used https, every later step must use https too.
    request->sawHttps_ = request->sawHttps_ || secure;
    std::string host;
    if (!ParseAddress(url, &host)) {
        return CURL_PREREQFUNC_ABORT;
    }
    // If a POST step goes to a host other than the first, ignoring ASCII case, the step is
    // refused. If the method cannot be read, only the scheme rule applies.
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_METHOD, &method) == CURLE_OK && method != nullptr &&
        std::string_view(method) == "POST" &&
        !platform::EqualsIgnoreAsciiCase(host, request->firstHost_)) {
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

bool EasyRequest::AddHeader(const char* line) {
    curl_slist* grown = curl_slist_append(headers_.get(), line);
    if (grown == nullptr) {
        return false;
    }
    // On success, append returns the same list head or a new one. The old pointer is released
    // rather than freed, so the list is not freed twice.
    static_cast<void>(headers_.release());
    headers_.reset(grown);
    return true;
}

CURLcode EasyRequest::Perform() {
    // Headers are attached here, not in Open, so lines added after Open are sent too. headers_
    // owns the list, which must outlive the transfer.
    const CURLcode set = curl_easy_setopt(curl_.get(), CURLOPT_HTTPHEADER, headers_.get());
    if (set != CURLE_OK) {
        return set;
    }
    return curl_easy_perform(curl_.get());
}

long EasyRequest::Status() const {
    long status = 0;
    // If the status cannot be read, the result is 0, the same as when no answer arrived.
    if (curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        return 0;
    }
    return status;
}

std::string EasyRequest::ErrorText(CURLcode code) const {
    const std::string_view buffer(error_.data());
    // libcurl fills the error buffer with detail on failure. When it is empty, the generic text
    // for the code is used. In both cases the result is cut to 1024 characters.
    std::string text = buffer.empty() ? curl_easy_strerror(code) : std::string(buffer);
    constexpr std::size_t kLimit = 1024;
    if (text.size() > kLimit) {
        text.resize(kLimit);
    }
    return text;
}

AnswerReader::AnswerReader(CURL* handle)
    : handle_(handle), limit_(GetTransportSettings().maxAnswerBytes) {
    bytes_.reserve(kBlock);
}

std::size_t AnswerReader::Write(char* data, std::size_t size, std::size_t count, void* self) {
    auto* reader = static_cast<AnswerReader*>(self);
    const std::size_t n = size * count;
    // Returning a count other than n makes libcurl abort with a write error. Finish then reports
    // the reason from the flags.
    return reader->Accept(std::string_view(data, n)) ? n : 0;
}

bool AnswerReader::Accept(std::string_view bytes) {
    // Only the first chunk checks the status, because it is fixed by the time body bytes arrive.
    if (bytes_.empty()) {
        long status = 0;
        if (curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
            status != 200) {
            rejected_ = true;
            return false;
        }
        // A large answer of announced length is received into one buffer, not grown into it.
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > 0 &&
            static_cast<std::uint64_t>(length) <= static_cast<std::uint64_t>(limit_)) {
            bytes_.reserve(static_cast<std::size_t>(length));
        }
    }
    // An answer far beyond any the services give is not kept in memory.
    if (bytes.size() > limit_ - bytes_.size()) {
        tooLong_ = true;
        return false;
    }
    bytes_.append(bytes);
    // One look at the stop signal per block read.
    while (bytes_.size() >= checked_ + kBlock) {
        checked_ += kBlock;
        if (IsTransportStopping()) {
            stopped_ = true;
            return false;
        }
    }
    return true;
}

AnswerReader::Outcome AnswerReader::Finish(CURLcode code, long status, std::string& answer) {
    if (stopped_) {
        return Outcome::kStopped;
    }
    // A non-200 answer with an empty body never reaches Accept, so the status passed in catches
    // it. A rejected_ answer ends with a write error code but is still reported as kStatus.
    if (rejected_ || (code == CURLE_OK && status != 200)) {
        return Outcome::kStatus;
    }
    if (tooLong_) {
        return Outcome::kError;
    }
    if (code != CURLE_OK) {
        return Outcome::kError;
    }
    // These are the bytes received since the last block check. With 25000 bytes, 4520 have not yet
    // been checked, so the stop signal is polled once more here.
    if (bytes_.size() > checked_ && IsTransportStopping()) {
        return Outcome::kStopped;
    }
    // Malformed UTF-8 becomes U+FFFD, as the wide-string decoding of the original did; well-formed
    // text would come back unchanged from that round trip.
    answer = platform::IsWellFormedUtf8(bytes_)
                 ? std::move(bytes_)
                 : platform::Utf16ToUtf8(platform::Utf8ToUtf16(bytes_));
    return Outcome::kOk;
}

}  // namespace tolva::transport_detail
