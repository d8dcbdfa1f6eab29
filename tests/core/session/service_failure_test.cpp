/*
 * Checks the service-failure reporter: every report is logged as a warning, and a message box
 * appears only when the reporter is configured from a manager whose ShowServerFailMessage setting
 * reads true, TRUE or True. SetUp swaps in an unattended box presenter and a capturing log sink,
 * and TearDown clears the reporter before restoring both. Reports made on another thread are
 * queued, and the wake callback runs once for each. ShowPendingServiceFailures then shows the
 * queued boxes on the configuring thread. Token values in addresses are masked in both the log and
 * the boxes.
 */
#include "transport/service_failure.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "session/cloud_mgr.h"
#include "session/core_runtime.h"
#include "tolva/platform/message_box.h"

namespace tolva {
namespace {

// The reporter as the module sets it up, reading the manager's setting.
void Configure(CCloudMgr& mgr, std::function<void()> wakeUi = {}) {
    // The calling thread's id is passed as the UI thread, so a report made here shows its box at
    // once, while a report from any other thread waits for ShowPendingServiceFailures.
    ConfigureServiceFailure(
        FailureReportingFor(mgr, std::this_thread::get_id(), std::move(wakeUi), "Tolva云建筑"));
}

class ServiceFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        boxes_ = std::make_shared<platform::UnattendedMessageBox>(boxLog_);
        previousPresenter_ = platform::SetMessageBoxPresenter(boxes_);
        previousSink_ = log::SetSink([this](log::Level, std::string_view line) {
            const std::lock_guard lock(linesMutex_);
            // Drops the first 24 characters, the time stamp, leaving for example "W server access
            // fail ...". The offset is clamped with std::min, so a shorter line becomes empty
            // instead of making substr throw.
            lines_.emplace_back(line.substr(std::min<std::size_t>(line.size(), 24)));
        });
    }
    void TearDown() override {
        ClearServiceFailure();
        log::SetSink(previousSink_);
        platform::SetMessageBoxPresenter(previousPresenter_);
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        // Every shown box must carry the caption given to Configure and a lone OK button, so each
        // test checks these as a side effect.
        for (const auto& shown : boxes_->Boxes()) {
            EXPECT_EQ(shown.request.caption, "Tolva云建筑");
            EXPECT_EQ(shown.request.buttons, platform::MessageBoxButtons::Ok);
            texts.push_back(shown.request.text);
        }
        return texts;
    }
    std::vector<std::string> Lines() {
        // The worker thread in WorkerReportsWaitForTheUiThread logs through the sink while this
        // thread may read, so both sides take the lock.
        const std::lock_guard lock(linesMutex_);
        return lines_;
    }

    std::ostringstream boxLog_;
    std::shared_ptr<platform::UnattendedMessageBox> boxes_;
    std::shared_ptr<platform::MessageBoxPresenter> previousPresenter_;
    log::Sink previousSink_;
    std::mutex linesMutex_;
    std::vector<std::string> lines_;  // level letter and text, without the time stamp
};

TEST_F(ServiceFailureTest, SettingDecidesWhetherTheUiThreadShowsABox) {
    struct Case {
        bool configured;
        const char* setting;  // null: never set
        bool shown;
    };
    const std::vector<Case> cases = {
        {true, nullptr, false}, {true, "FALSE", false}, {true, "1", false},
        {true, "true", true},   {true, "TRUE", true},   {true, "True", true},
        {false, "TRUE", false},
    };
    for (const auto& c : cases) {
        // Each case gets a new presenter so BoxTexts sees only this case's boxes; log lines keep
        // piling up, which is why the check reads Lines().back().
        boxes_ = std::make_shared<platform::UnattendedMessageBox>(boxLog_);
        platform::SetMessageBoxPresenter(boxes_);
        CCloudMgr mgr;
        if (c.setting != nullptr) {
            mgr.SetSetting("ShowServerFailMessage", c.setting);
        }
        if (c.configured) {
            Configure(mgr);
        } else {
            ClearServiceFailure();
        }
        ServiceFailure("server access fail", "SendRequest", "http://h/file/list.do");
        const std::string label =
            std::string(c.setting ? c.setting : "unset") + (c.configured ? "" : ", no manager");
        // The box text is the message, the operation, " : " and the address joined by spaces; the
        // log line is the same text after the level letter "W ".
        EXPECT_EQ(BoxTexts(), c.shown ? std::vector<std::string>{"server access fail "
                                                                 "SendRequest : "
                                                                 "http://h/file/list.do"}
                                      : std::vector<std::string>{})
            << label;
        EXPECT_EQ(Lines().back(), "W server access fail SendRequest : http://h/file/list.do")
            << label << ": every report is logged";
    }
    EXPECT_EQ(Lines().size(), cases.size());
}

TEST_F(ServiceFailureTest, WorkerReportsWaitForTheUiThread) {
    CCloudMgr mgr;
    // The setting name is written in upper case here and the boxes still appear, so the name
    // lookup ignores case.
    mgr.SetSetting("SHOWSERVERFAILMESSAGE", "TRUE");
    std::mutex wakeMutex;
    int wakes = 0;
    Configure(mgr, [&] {
        const std::lock_guard lock(wakeMutex);
        ++wakes;
    });
    std::thread worker([this] {
        ServiceFailure("server access fail", "download file", "/w/a.dwg");
        ServiceFailure("server access exception", "SendRequestEx", "/w/b.dwg");
        EXPECT_TRUE(boxes_->Boxes().empty()) << "no box on the worker";
    });
    worker.join();
    // One wake per queued report, made on the worker while the UI thread stays blocked in join.
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(BoxTexts().empty());

    ShowPendingServiceFailures();
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"server access fail download file : /w/a.dwg",
                                        "server access exception SendRequestEx : /w/b.dwg"}));
    ShowPendingServiceFailures();
    EXPECT_EQ(BoxTexts().size(), 2U) << "each report is shown once";
}

TEST_F(ServiceFailureTest, TokensAreHiddenInTheLogAndTheBoxes) {
    CCloudMgr mgr;
    mgr.SetSetting("SHOWSERVERFAILMESSAGE", "true");
    Configure(mgr);
    // A value is masked when its parameter name is token or ends in token in any case (ctoken,
    // utoken, userToken, authtoken). Other parameters, the fragment, "tokens", a name with no '='
    // and "token=" in a plain path all stay unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://h/download.do?fileId=5&ctoken=abc@12",
         "https://h/download.do?fileId=5&ctoken=***"},
        {"https://h/p?uid=1&utoken=x&lang=zh#top", "https://h/p?uid=1&utoken=***&lang=zh#top"},
        {"https://h/p?userToken=x&authtoken=y&token=z",
         "https://h/p?userToken=***&authtoken=***&token=***"},
        {"https://h/p?tokens=1&mytoken", "https://h/p?tokens=1&mytoken"},
        {"/home/u/token=1.dwg", "/home/u/token=1.dwg"},
    };
    for (const auto& [address, logged] : cases) {
        ServiceFailure("server access fail", "SendRequest", address);
        EXPECT_EQ(Lines().back(), "W server access fail SendRequest : " + logged);
        EXPECT_EQ(BoxTexts().back(), "server access fail SendRequest : " + logged);
    }
}

}  // namespace
}  // namespace tolva
