#include "transport/cloud_transfer.h"

#include <tolva/platform/text.h>

#include <sys/utsname.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "easy_request.h"
#include "transport/service_failure.h"

namespace tolva {

using namespace transport_detail;

namespace {

// The code unit of "\uXXXX" at `i`, or -1.
long EscapeAt(const std::string& text, std::size_t i) {
    if (i + 5 >= text.size() || text[i] != '\\' || text[i + 1] != 'u') {
        return -1;
    }
    long unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int digit = platform::HexDigitValue(text[k]);
        if (digit < 0) {
            return -1;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

// Standard UTF-8 encoding by range: 0xE9 is below 0x800, so it becomes the two bytes 0xC3 0xA9.
void AppendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6U)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3FU)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12U)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3FU)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18U)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3FU)));
    }
}

}  // namespace

CCloudTransfer::CCloudTransfer() : clock(&platform::SystemClock()) {}

CCloudTransfer::~CCloudTransfer() = default;

bool CCloudTransfer::IsSecureUrl(std::string_view address) {
    // Case is ignored; a text shorter than six characters is compared at its own length, so
    // "http:" never matches.
    return platform::EqualsIgnoreAsciiCase(address.substr(0, 6), "https:");
}

std::string CCloudTransfer::BuildUserAgent() {
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const auto slash = exe.find_last_of("/\\");
    // A failed read leaves an empty path, and any path without a slash also gives an empty name.
    const std::string name = slash == std::string::npos ? std::string() : exe.substr(slash + 1);
    std::string system = "Linux";
    std::string release;
    struct utsname info {};
    if (uname(&info) == 0) {
        system = info.sysname;
        release = info.release;
        // "6.1.0-18-amd64" is told as "6.1", as the original told major.minor.
        std::size_t end = release.find_first_not_of("0123456789.");
        // The release is cut at its first character that is neither digit nor dot, then before its
        // second dot; one with a single dot, or none, stays whole.
        release = release.substr(0, end);
        const auto first = release.find('.');
        const auto second = first == std::string::npos ? first : release.find('.', first + 1);
        release = release.substr(0, second);
    }
    return "Mirondel/1.0 (" + name + " v3.0; " + system + " " + release + ")";
}

void CCloudTransfer::DecodeUnicodeEscapes(std::string& text) {
    // Most answers have none: they stay as they are, uncopied.
    if (text.find("\\u") == std::string::npos) {
        return;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // Escapes mean something only inside the answer's strings; elsewhere the text is left alone
    // (a "4\u0045" after a number would otherwise become part of it).
    bool inString = false;
    while (i < text.size()) {
        // Only quotes and backslashes matter; the text between them is copied at once.
        const std::size_t next = std::min(text.find_first_of("\"\\", i), text.size());
        out.append(text, i, next - i);
        i = next;
        if (i == text.size()) {
            break;
        }
        if (text[i] == '"') {
            inString = !inString;
        }
        // A quote toggles inString and is copied; a backslash outside a string is copied as a
        // plain character.
        if (text[i] != '\\' || !inString) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        const long unit = EscapeAt(text, i);
        if (unit < 0) {
            // Any other escape is kept whole, so "\\u0041" stays an escaped backslash.
            out.append(text, i, std::min<std::size_t>(2, text.size() - i));
            i += 2;
            continue;
        }
        unsigned long cp = static_cast<unsigned long>(unit);
        std::size_t used = 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const long low = EscapeAt(text, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10U) + (static_cast<unsigned long>(low) - 0xDC00);
                used = 12;
            } else if (low >= 0) {
                // The parser takes the next escape as this one's second half, whatever it is:
                // both stay as they are, or the parser would read another text (or none).
                out.append(text, i, 12);
                i += 12;
                continue;
            }
        }
        // Characters that would end or break a JSON string stay escaped for the parser.
        const bool unsafe = cp < 0x20 || cp == '"' || cp == '\\' || (cp >= 0xD800 && cp <= 0xDFFF);
        // Lone surrogates, including a high one with no escape after it, land here and are copied
        // as their six escaped characters.
        if (unsafe) {
            out.append(text, i, used);
        } else {
            AppendUtf8(out, cp);
        }
        i += used;
    }
    // Reached only when an escape was found, so the text is replaced at most once.
    text = std::move(out);
}

std::string CCloudTransfer::MakeBoundary(std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::system_clock::to_time_t(when);
    // The milliseconds past the whole second that to_time_t gives.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            when - std::chrono::system_clock::from_time_t(seconds))
                            .count();
    std::tm local{};
    localtime_r(&seconds, &local);
    std::array<char, 64> text{};
    // Each field prints as at least two upper-case hex digits and the milliseconds as at least
    // three, so a minute of 5 gives 05 and 42 ms gives 02A; larger values print longer, so the
    // length varies.
    static_cast<void>(
        std::snprintf(text.data(), text.size(), "----%.2X%.2X%.2X%.2X%.2X%.2X%.3X",
                      static_cast<unsigned>(local.tm_year + 1900),
                      static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                      static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                      static_cast<unsigned>(local.tm_sec), static_cast<unsigned>(millis)));
    // snprintf cuts the text at 63 characters and always ends it with a null, so the array holds a
    // terminated string.
    return text.data();
}

bool CCloudTransfer::PostForm(std::string_view address, std::string_view body, std::string& answer,
                              CCloudTask* task, int attempts) const {
    // The flag is cleared once per call and each attempt only ORs into it, so it reports a
    // certificate failure from any attempt.
    certificateRejected_ = false;
    return Retry(attempts, task, true, [&] { return PostFormOnce(address, body, answer, task); });
}

bool CCloudTransfer::PostFormOnce(std::string_view address, std::string_view body,
                                  std::string& answer, CCloudTask* task) const {
    std::string host;
    if (!ParseAddress(address, &host)) {
        TaskFail(task);
        ServiceFailure(kFail, "AfxParseURL", address);
        return false;
    }
    const std::string url(address);
    EasyRequest request;
    if (!request.Open(url, Verb::kPost, connectTimeout, true)) {
        ServiceFailure(kFail, "GetHttpConnection", host);
        return false;
    }
    CURL* h = request.Handle();
    AnswerReader reader(h);
    // CURLOPT_POSTFIELDS keeps only the pointer, so body must stay valid until Perform returns,
    // which holds while this call runs; the explicit size means body needs no terminating null.
    const bool ready =
        request.AddHeader("Accept: application/json, text/javascript, */*") &&
        request.AddHeader("Content-type: application/x-www-form-urlencoded") &&
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size())) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AnswerReader::Write) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &reader) == CURLE_OK;
    if (!ready) {
        TaskFail(task);
        ServiceFailure(kFail, "OpenRequest", AddressForLog(address));
        return false;
    }
    static_cast<void>(TaskStart(task));
    const CURLcode code = request.Perform();
    certificateRejected_ = certificateRejected_ || IsCertificateFailure(code);
    switch (reader.Finish(code, request.Status(), answer)) {
        case AnswerReader::Outcome::kOk:
            // Only a complete answer is decoded; every other outcome falls through to TaskFail,
            // and a stopped transfer logs no ServiceFailure.
            DecodeUnicodeEscapes(answer);
            TaskSuccess(task);
            return true;
        case AnswerReader::Outcome::kStatus:
            ServiceFailure(kFail, "QueryInfoStatusCode", address);
            break;
        case AnswerReader::Outcome::kError:
            ServiceFailure(kException, request.ErrorText(code), address);
            break;
        case AnswerReader::Outcome::kStopped:
            break;
    }
    TaskFail(task);
    return false;
}

}  // namespace tolva
