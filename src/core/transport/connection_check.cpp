// Reachability of a web address before a page is shown on it.
#include <memory>
#include <string>

#include <curl/curl.h>

#include "easy_request.h"
#include "log/log.h"
#include "transport/cloud_transfer.h"

namespace tolva {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlText {
    void operator()(char* text) const noexcept { curl_free(text); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

bool GetPart(CURLU* url, CURLUPart part, unsigned flags, std::string& out) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) {
        return false;
    }
    const std::unique_ptr<char, CurlText> text(raw);
    out = text.get();
    return true;
}

// "http://host:port/" of the address: curl then only connects, whatever the address's scheme
// (no TLS handshake, no request).
UrlPtr PlainTarget(std::string_view address) {
    UrlPtr url(curl_url());
    if (!url) {
        return nullptr;
    }
    const std::string text(address);
    std::string scheme;
    std::string host;
    std::string port;
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK ||
        !GetPart(url.get(), CURLUPART_SCHEME, 0, scheme) ||
        (scheme != "http" && scheme != "https") || !GetPart(url.get(), CURLUPART_HOST, 0, host) ||
        !GetPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, port)) {
        return nullptr;
    }
    UrlPtr target(curl_url());
    if (!target || curl_url_set(target.get(), CURLUPART_SCHEME, "http", 0) != CURLUE_OK ||
        curl_url_set(target.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(target.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK) {
        return nullptr;
    }
    return target;
}

}  // namespace

bool CCloudTransfer::CheckConnection(std::string_view address, std::int32_t timeoutMs) {
    // Parsing an address first also runs libcurl's global initialisation once.
    if (!transport_detail::ParseAddress(address, nullptr)) {
        log::Warning("connection check: not a web address: " +
                     transport_detail::AddressForLog(address));
        return false;
    }
    const UrlPtr target = PlainTarget(address);
    const std::unique_ptr<CURL, transport_detail::CurlDeleter> curl(curl_easy_init());
    if (!target || !curl) {
        return false;
    }
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_CURLU, target.get());
    curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    // The check is about the host itself, not a proxy in front of it.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        log::Warning("connection check failed: " + transport_detail::AddressForLog(address) + ": " +
                     curl_easy_strerror(code));
        return false;
    }
    return true;
}

}  // namespace tolva
