/*
 * Reports transport failures: each report is logged with token values masked and, when the
 * manager's setting allows, shown in a message box on the UI thread. A report from another thread
 * is queued under the reporter's mutex, and the UI is woken through the callback installed by
 * ConfigureServiceFailure. The UI thread then drains the queue with ShowPendingServiceFailures.
 * All state lives in one static Reporter, and its mutex is not held while a box is open.
 */
#include "models/service_failure.h"

#include <cctype>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "log/log.h"
#include "session/cloud_mgr.h"
#include "tolva/platform/message_box.h"
#include "tolva/platform/text.h"

namespace tolva {

namespace {

constexpr std::string_view kCaption = "Tolva云建筑";
constexpr std::string_view kHidden = "***";

// mgr, uiThread and wakeUi are written only by ConfigureServiceFailure; pending holds the texts
// waiting for the UI thread.
struct Reporter {
    std::mutex mutex;
    CCloudMgr* mgr = nullptr;
    std::thread::id uiThread;
    std::function<void()> wakeUi;
    std::deque<std::string> pending;
    bool showing = false;  // UI thread only: a box is open, nested drains wait for it
};

Reporter& TheReporter() {
    static Reporter reporter;
    return reporter;
}

// The suffix test ignores case, so "ctoken", "userToken" and "AUTHTOKEN" all match.
bool IsTokenName(std::string_view name) {
    constexpr std::string_view kSuffix = "TOKEN";
    return name.size() >= kSuffix.size() &&
           platform::EqualsIgnoreAsciiCase(name.substr(name.size() - kSuffix.size()), kSuffix);
}

// Addresses carry credentials in their query strings (ctoken, utoken, userToken, authtoken...);
// the log keeps the parameter names only.
std::string HideTokens(std::string_view text) {
    // Example: "a?x=1&userToken=abc#f" becomes "a?x=1&userToken=***#f". A value runs up to '&',
    // '#' or whitespace, and an empty value still gets "***".
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        out.push_back(c);
        ++pos;
        if (c != '?' && c != '&') {
            continue;
        }
        std::size_t nameEnd = pos;
        while (nameEnd < text.size() && text[nameEnd] != '=' && text[nameEnd] != '&' &&
               text[nameEnd] != '#' &&
               std::isspace(static_cast<unsigned char>(text[nameEnd])) == 0) {
            ++nameEnd;
        }
        // A name not followed by '=', or not ending in TOKEN, is left for the outer loop to copy
        // unchanged.
        if (nameEnd >= text.size() || text[nameEnd] != '=' ||
            !IsTokenName(text.substr(pos, nameEnd - pos))) {
            continue;
        }
        out.append(text.substr(pos, nameEnd + 1 - pos));
        pos = nameEnd + 1;
        while (pos < text.size() && text[pos] != '&' && text[pos] != '#' &&
               std::isspace(static_cast<unsigned char>(text[pos])) == 0) {
            ++pos;
        }
        out.append(kHidden);
    }
    return out;
}

void Show(const std::string& text) {
    platform::MessageBoxRequest request;
    request.text = text;
    request.caption = kCaption;
    request.buttons = platform::MessageBoxButtons::Ok;
    try {
        (void)platform::ShowMessageBox(request);
    } catch (const std::exception&) {
        log::Error("failure report could not be shown");
    }
}

}  // namespace

void ConfigureServiceFailure(CCloudMgr* mgr, std::thread::id uiThread,
                             std::function<void()> wakeUi) {
    Reporter& reporter = TheReporter();
    const std::lock_guard lock(reporter.mutex);
    reporter.mgr = mgr;
    reporter.uiThread = uiThread;
    reporter.wakeUi = mgr != nullptr ? std::move(wakeUi) : std::function<void()>();
    if (mgr == nullptr) {
        reporter.pending.clear();
    }
}

// The log gets the masked address even when no manager is set; only the box text keeps the full
// address.
void ServiceFailure(std::string_view title, std::string_view detail, std::string_view address) {
    std::string text;
    // The extra 4 covers the space and the " : " between the parts.
    text.reserve(title.size() + detail.size() + address.size() + 4);
    text.append(title).append(" ").append(detail).append(" : ");
    log::Warning(text + HideTokens(address));
    text.append(address);

    Reporter& reporter = TheReporter();
    std::function<void()> wake;
    {
        std::unique_lock lock(reporter.mutex);
        if (reporter.mgr == nullptr) {
            return;
        }
        if (!platform::EqualsIgnoreAsciiCase(reporter.mgr->GetSetting("SHOWSERVERFAILMESSAGE"),
                                             "TRUE")) {
            return;
        }
        // The lock is released before showing: the box blocks, and code run from its event loop
        // may call back into this reporter.
        if (std::this_thread::get_id() == reporter.uiThread) {
            lock.unlock();
            Show(text);
            return;
        }
        // A box would block the transfer on a thread that has no business with the UI.
        reporter.pending.push_back(std::move(text));
        // The callback is copied under the lock and called after unlocking, so it may take the
        // mutex itself.
        wake = reporter.wakeUi;
    }
    if (wake) {
        wake();
    }
}

void ShowPendingServiceFailures() {
    Reporter& reporter = TheReporter();
    std::unique_lock lock(reporter.mutex);
    // A box's own event loop may wake us again; the outer drain shows what arrives meanwhile.
    if (reporter.showing) {
        return;
    }
    // Texts queued while a box is open are shown by this same loop, because it checks the queue
    // again after each box.
    reporter.showing = true;
    while (!reporter.pending.empty()) {
        const std::string text = std::move(reporter.pending.front());
        reporter.pending.pop_front();
        lock.unlock();
        Show(text);
        lock.lock();
    }
    reporter.showing = false;
}

}  // namespace tolva
