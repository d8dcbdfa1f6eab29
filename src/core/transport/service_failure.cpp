#include "transport/service_failure.h"

#include <cctype>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "log/log.h"
#include "tolva/platform/message_box.h"
#include "tolva/platform/text.h"

namespace tolva {

namespace {

constexpr std::string_view kHidden = "***";

struct Reporter {
    std::mutex mutex;
    bool configured = false;
    ServiceFailureSetup setup;
    std::deque<std::string> pending;
    bool showing = false;  // UI thread only: a box is open, nested drains wait for it
};

Reporter& TheReporter() {
    static Reporter reporter;
    return reporter;
}

bool IsTokenName(std::string_view name) {
    constexpr std::string_view kSuffix = "TOKEN";
    return name.size() >= kSuffix.size() &&
           platform::EqualsIgnoreAsciiCase(name.substr(name.size() - kSuffix.size()), kSuffix);
}

// Addresses carry credentials in their query strings (ctoken, utoken, userToken, authtoken...);
// what is shown or logged keeps the parameter names only.
std::string HideTokens(std::string_view text) {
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

void Show(const std::string& text, const std::string& caption) {
    platform::MessageBoxRequest request;
    request.text = text;
    request.caption = caption;
    request.buttons = platform::MessageBoxButtons::Ok;
    try {
        (void)platform::ShowMessageBox(request);
    } catch (const std::exception&) {
        log::Error("failure report could not be shown");
    }
}

}  // namespace

void ConfigureServiceFailure(ServiceFailureSetup setup) {
    Reporter& reporter = TheReporter();
    const std::lock_guard lock(reporter.mutex);
    reporter.configured = true;
    reporter.setup = std::move(setup);
}

void ClearServiceFailure() {
    Reporter& reporter = TheReporter();
    const std::lock_guard lock(reporter.mutex);
    reporter.configured = false;
    reporter.setup = {};
    reporter.pending.clear();
}

void ServiceFailure(std::string_view title, std::string_view detail, std::string_view address) {
    std::string text;
    text.reserve(title.size() + detail.size() + address.size() + 4);
    text.append(title).append(" ").append(detail).append(" : ");
    // Boxes are seen by whoever looks at the screen, and unattended runs print them: the tokens
    // stay hidden there as in the log.
    text.append(HideTokens(address));
    log::Warning(text);

    Reporter& reporter = TheReporter();
    std::function<void()> wake;
    {
        std::unique_lock lock(reporter.mutex);
        if (!reporter.configured || !reporter.setup.showBoxes || !reporter.setup.showBoxes()) {
            return;
        }
        if (std::this_thread::get_id() == reporter.setup.uiThread) {
            const std::string caption = reporter.setup.caption;
            lock.unlock();
            Show(text, caption);
            return;
        }
        // A box would block the transfer on a thread that has no business with the UI.
        reporter.pending.push_back(std::move(text));
        wake = reporter.setup.wakeUi;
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
    reporter.showing = true;
    while (!reporter.pending.empty()) {
        const std::string text = std::move(reporter.pending.front());
        reporter.pending.pop_front();
        const std::string caption = reporter.setup.caption;
        lock.unlock();
        Show(text, caption);
        lock.lock();
    }
    reporter.showing = false;
}

}  // namespace tolva
