// The update's texts, and its download dialog offscreen against the stand-in service: the offer,
// the progress, "后台下载" and showing it again, the refusal to close while downloading, and
// the last word. With TOLVA_SCREENSHOT_DIR set it also saves the documentation's pictures.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <tolva/platform/message_box.h>
#include <tolva/platform/qt_message_box.h>

#include "bytes.h"
#include "client/cloud_update_session.h"
#include "frame/frame.h"
#include "host.h"
#include "qt_wait.h"
#include "session/deployment.h"
#include "session_fixture.h"
#include "stand_in.h"
#include "ui/strings.h"
#include "ui/update/download_dlg.h"
#include "ui/update_model/update_rules.h"

namespace tolva {
namespace {

namespace fs = std::filesystem;
using ui::CDownloadDlg;

// The offer wording depends only on beta here: beta 0 gives the release wording and beta 2 the
// test-release wording. FinalText picks the downloaded or the failed message by its flag alone.
TEST(UpdateRules, TextsAndProgress) {
    UpgradeInfo info;
    info.latestVersion = "3.1.7";
    EXPECT_EQ(update_ui::OfferText(info), "发现新版本！版本号：3.1.7，正式版");
    info.beta = 2;
    EXPECT_EQ(update_ui::OfferText(info), "发现新版本！版本号：3.1.7，测试版");
    EXPECT_EQ(update_ui::FinalText(true, "3.1.7"),
              "新版本(3.1.7)已下载完成，下次重启软件时将自动更新!");
    EXPECT_EQ(update_ui::FinalText(false, "3.1.7"),
              "下载新版本失败!请稍后再试，或前往Tolva官网下载最新版本安装包。");
    struct Case {
        std::int64_t done;
        std::int64_t total;
        int percent;
    };
    // A zero total gives 0 however much is done, and done at or past total gives 100. 1 of 3 gives
    // 33. The last pair, 2^61 of 2^62, must still give 50 even though 2^61 × 100 is beyond the
    // int64 range.
    const Case cases[] = {{0, 0, 0},     {5, 0, 0},
                          {0, 10, 0},    {1, 3, 33},
                          {99, 100, 99}, {10, 10, 100},
                          {12, 10, 100}, {std::int64_t{1} << 61, std::int64_t{1} << 62, 50}};
    for (const Case& c : cases) {
        EXPECT_EQ(update_ui::ProgressPercent(c.done, c.total), c.percent)
            << c.done << "/" << c.total;
    }
}

class DownloadDialogTest : public session_testing::SessionServiceTest {
protected:
    void SetUp() override {
        SessionServiceTest::SetUp();
        // Qarn.ini lives in the temp dir and is served through support_, which the next line
        // installs as mgr_'s front end.
        support_.files["Qarn.ini"] =
            dir_.Write("support/Qarn.ini", "[Product]\nSubVer=V3.0.1234\n");
        mgr_.SetFrontEnd(&support_);
        // ASSERT_NO_FATAL_FAILURE ends SetUp when signing in fails, so no test body runs against a
        // signed-out session.
        ASSERT_NO_FATAL_FAILURE(SignInDirectly(mgr_));
        Deployment deployment = CurrentDeployment();
        deployment.allowPlainHttp = "1";
        // The downloaded package's signature is checked against this key. That is why the second
        // test's "other-key" signature fails even though every byte arrives.
        deployment.packagePublicKey = service_.PackagePublicKey();
        SetDeployment(deployment);
        // 3 << 20 is 3,145,728 random bytes from seed 11. The stall fault's 1,572,864 bytes is
        // exactly half of it.
        package_ = testing_support::RandomBytes(std::size_t{3} << 20, 11);
        packageFile_ = dir_.Write("packages/update-3.1.zip", package_);
        Offer("3.1");
        UpdateEnvironment environment;
        environment.installFolder = dir_.Path() / "product";
        // The start hook only counts calls and reports success, so starts_ tells how many finished
        // downloads were handed over.
        environment.startProgram = [this](const fs::path& /*program*/,
                                          const std::vector<std::string>& /*args*/) {
            ++starts_;
            return true;
        };
        updater_.SetEnvironment(environment);
        // Every box the code under test shows goes to the unattended presenter, which records it
        // in boxLog_ and does not wait for an answer. The old presenter is kept for TearDown.
        previousBoxes_ = platform::SetMessageBoxPresenter(boxes_);
    }
    void TearDown() override {
        (void)CDownloadDlg::DestroyForUnload(std::chrono::seconds(10));
        platform::SetMessageBoxPresenter(previousBoxes_);
        mgr_.SetFrontEnd(nullptr);
        SessionServiceTest::TearDown();
    }
    // Runs a real update check against the service and passes the offer and the held run lock to
    // Open, which takes the lock by move. A failed check is reported through EXPECT_TRUE, but Open
    // is still tried.
    CDownloadDlg* OpenOffer(QWidget* owner = nullptr) {
        UpgradeInfo info;
        Updater::RunLock run;
        EXPECT_TRUE(updater_.RunUpdateCheck(info, run, updater_.LocateUpgradeFiles()));
        return CDownloadDlg::Open(updater_, info, std::move(run), owner);
    }
    // The service offers `version` with the fixture's package.
    void Offer(const std::string& version) {
        (void)Control("upgrade", R"({"latestVersion": ")" + version + R"(", "packageFile": ")" +
                                     packageFile_.string() + "\"}");
    }
    // Texts are returned in the order the boxes were shown, so tests compare the whole sequence or
    // only its last entry.
    [[nodiscard]] std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes_->Boxes()) {
            texts.push_back(box.request.text);
        }
        return texts;
    }
    // Without TOLVA_SCREENSHOT_DIR this does nothing. With it, the widget's rendering is saved as
    // a PNG under that directory, and a failed save fails the test.
    static void Picture(QWidget& widget, const char* name) {
        if (const char* dir = std::getenv("TOLVA_SCREENSHOT_DIR")) {
            EXPECT_TRUE(widget.grab().save(QString::fromStdString(fs::path(dir) / name), "PNG"));
        }
    }

    session_testing::SupportFilesFrontEnd support_;
    // Declaration order matters here. session_ is built from the base's mgr_, updater_ from
    // session_, and boxes_ holds a reference to boxLog_, so each member must come after what it
    // uses.
    CloudUpdateSession session_{mgr_};
    Updater updater_{session_};
    std::string package_;
    fs::path packageFile_;
    std::atomic<int> starts_{0};
    std::ostringstream boxLog_;
    std::shared_ptr<platform::UnattendedMessageBox> boxes_ =
        std::make_shared<platform::UnattendedMessageBox>(boxLog_);
    std::shared_ptr<platform::MessageBoxPresenter> previousBoxes_;
};

TEST_F(DownloadDialogTest, OffersDownloadsWithProgressAndSaysItIsReady) {
    CDownloadDlg* dialog = OpenOffer();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(CDownloadDlg::Current(), dialog);
    {
        UpgradeInfo info;
        Updater::RunLock run;
        // While one dialog is current, Open returns null, even for an empty offer and an empty run
        // lock.
        EXPECT_EQ(CDownloadDlg::Open(updater_, info, std::move(run), nullptr), nullptr)
            << "one at most";
    }
    EXPECT_EQ(dialog->windowTitle().toStdString(), "检查更新");
    EXPECT_EQ(dialog->Text()->text().toStdString(), "发现新版本！版本号：3.1，正式版");
    EXPECT_EQ(dialog->DownloadNow()->text().toStdString(), "立即下载");
    EXPECT_EQ(dialog->DownloadInBackground()->text().toStdString(), "后台下载");
    Picture(*dialog, "update-offer.png");

    // The dialog is gone before its final value could be read, so highest keeps the largest
    // progress value ever emitted.
    int highest = 0;
    QObject::connect(dialog->Progress(), &QProgressBar::valueChanged,
                     [&](int value) { highest = std::max(highest, value); });
    dialog->DownloadNow()->click();
    // The click starts the download and disables the button at once, before any byte arrives.
    EXPECT_FALSE(dialog->DownloadNow()->isEnabled());
    // The dialog leaves Current() only when the download has ended and its final box has been
    // shown. Success means exactly one downloaded box, the package file holding the package's
    // exact bytes, and one program start.
    ASSERT_TRUE(ui::WaitFor([&] { return CDownloadDlg::Current() == nullptr; }));
    EXPECT_EQ(highest, 100);
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{"新版本(3.1)已下载完成，下次重启软件时将自动更新!"});
    EXPECT_TRUE(testing_support::ReadFile(updater_.PackageFile()) == package_);
    EXPECT_EQ(starts_.load(), 1);
}

TEST_F(DownloadDialogTest, InTheBackgroundItHidesShowsAgainAndSaysWhenItFailed) {
    // Half the package, a pause, then the connection drops.
    Fault(R"({"path": "/packages/update-3.1.zip", "kind": "stall", "afterBytes": 1572864,
              "stallMs": 1500})");
    // The stall stops the transfer at 50% for 1.5 s, which leaves time for the progress bar to be
    // seen at 40 or more before the connection drops.
    CDownloadDlg* dialog = OpenOffer();
    ASSERT_NE(dialog, nullptr);
    // The background button hides the dialog, but the download goes on. ShowCurrent brings back
    // this same dialog.
    dialog->DownloadInBackground()->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(dialog->Downloading());
    EXPECT_TRUE(CDownloadDlg::ShowCurrent());
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(ui::WaitFor([&] { return dialog->Progress()->value() >= 40; }));
    Picture(*dialog, "update-download.png");
    // Escape and the close button are refused while it downloads.
    dialog->reject();
    // While downloading, reject() is ignored and close() returns false, so the dialog stays
    // visible until the download fails.
    EXPECT_FALSE(dialog->close());
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(ui::WaitFor([&] { return CDownloadDlg::Current() == nullptr; }));
    // A failed download shows only the failure box, leaves no package file and starts nothing.
    // Once the dialog is gone, ShowCurrent has nothing to show.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                              "下载新版本失败!请稍后再试，或前往Tolva官网下载最新版本安装包。"});
    EXPECT_FALSE(fs::exists(updater_.PackageFile()));
    EXPECT_EQ(starts_.load(), 0);
    EXPECT_FALSE(CDownloadDlg::ShowCurrent());

    // A package the service signs with a key not ours arrives whole, and still fails.
    (void)Control("reset", "{}");
    service_.SetPackageSignature("other-key");
    dialog = OpenOffer();
    ASSERT_NE(dialog, nullptr);
    dialog->DownloadNow()->click();
    ASSERT_TRUE(ui::WaitFor([&] { return CDownloadDlg::Current() == nullptr; }));
    EXPECT_EQ(BoxTexts().back(), update_ui::kDownloadFailed);
    EXPECT_FALSE(fs::exists(updater_.PackageFile()));
    EXPECT_EQ(starts_.load(), 0);

    // Closed before it started: it goes, and says nothing.
    dialog = OpenOffer();
    ASSERT_NE(dialog, nullptr);
    // Rejecting before any download removes the dialog without a box, so the count stays at the
    // two failure boxes.
    dialog->reject();
    ASSERT_TRUE(ui::WaitFor([&] { return CDownloadDlg::Current() == nullptr; }));
    EXPECT_EQ(BoxTexts().size(), 2U);
}

// "立即下载" takes itself out of reach; "后台下载" stays at hand while the download runs, hides
// the dialog each time, and never starts a second download.
TEST_F(DownloadDialogTest, InTheBackgroundStaysAtHandWhileTheDownloadRuns) {
    enum class Press { Now, Background, ShowAgain };
    struct Case {
        const char* name;
        std::vector<Press> presses;
    };
    const Case cases[] = {
        {"立即下载, then 后台下载", {Press::Now, Press::Background, Press::ShowAgain}},
        {"后台下载 again once shown",
         {Press::Background, Press::ShowAgain, Press::Background, Press::ShowAgain}},
        {"立即下载 twice", {Press::Now, Press::Now, Press::Background}},
    };
    int handedOver = 0;
    // Gives versions 3.1, 3.2 and 3.3 across the three cases.
    int minor = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A newer version each time: each case downloads.
        const std::string version = "3." + std::to_string(minor++);
        Offer(version);
        CDownloadDlg* dialog = OpenOffer();
        ASSERT_NE(dialog, nullptr);
        for (const Press press : c.presses) {
            switch (press) {
                case Press::Now:
                    dialog->DownloadNow()->click();
                    EXPECT_TRUE(dialog->isVisible());
                    break;
                case Press::Background:
                    dialog->DownloadInBackground()->click();
                    EXPECT_FALSE(dialog->isVisible());
                    break;
                case Press::ShowAgain:
                    EXPECT_TRUE(CDownloadDlg::ShowCurrent());
                    EXPECT_TRUE(dialog->isVisible());
                    break;
            }
            // After every press, whatever its kind, the same dialog is current, the download runs,
            // and only the background button is enabled. So a repeated press of either button
            // cannot start a second download.
            EXPECT_EQ(CDownloadDlg::Current(), dialog);
            EXPECT_TRUE(dialog->Downloading());
            EXPECT_FALSE(dialog->DownloadNow()->isEnabled());
            EXPECT_TRUE(dialog->DownloadInBackground()->isEnabled());
        }
        ASSERT_TRUE(ui::WaitFor([&] { return CDownloadDlg::Current() == nullptr; }));
        EXPECT_EQ(BoxTexts().back(), update_ui::DownloadedText(version));
        // handedOver grows once per case, so starts_ must read 1, 2, 3. That proves each case
        // handed over exactly once despite the repeated presses.
        EXPECT_EQ(starts_.load(), ++handedOver) << "one download and hand-over";
    }
}

// The dialog belongs to the host's main frame, and opens over its middle, on the screen.
TEST_F(DownloadDialogTest, BelongsToTheHostsMainFrameAndOpensCentredOnIt) {
    struct Case {
        const char* name;
        QRect frame;
        bool centred;  // else only kept on the screen
    };
    const Case cases[] = {
        {"top left", QRect(0, 0, 640, 480), true},
        {"moved and wide", QRect(150, 90, 620, 300), true},
        {"small", QRect(300, 200, 200, 120), true},
        {"partly off the screen", QRect(-500, 0, 600, 300), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own frame and host. The dialog is rejected and awaited before the
        // iteration ends, so Current() is empty when the next case opens one.
        QWidget frame;
        frame.setGeometry(c.frame);
        frame.show();
        host::Host host(nullptr);
        host.SetMainFrame(&frame);
        // The parent check below confirms that HostFrameWindow gave the frame set on the host.
        // isWindow shows the dialog is still its own top-level window.
        CDownloadDlg* dialog = OpenOffer(frame::HostFrameWindow());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->parentWidget(), &frame);
        EXPECT_TRUE(dialog->isWindow());
        const QRect shown = dialog->frameGeometry();
        if (c.centred) {
            EXPECT_EQ(shown.center(), frame.frameGeometry().center())
                << "dialog at " << shown.x() << "," << shown.y();
        } else {
            EXPECT_TRUE(dialog->screen()->availableGeometry().contains(shown))
                << "dialog at " << shown.x() << "," << shown.y();
        }
        dialog->reject();
        ASSERT_TRUE(ui::WaitFor([&] { return CDownloadDlg::Current() == nullptr; }));
    }
}

// The offered version is the service's text: never read as markup, in the dialog or in a box.
TEST_F(DownloadDialogTest, TheOfferedVersionShowsAsTheTextItIs) {
    UpgradeInfo info;
    // state true with a default RunLock opens the dialog directly, without running an update
    // check.
    info.state = true;
    info.latestVersion = "<b>x</b><img src=\"file:///etc/hostname\">";
    CDownloadDlg* dialog = CDownloadDlg::Open(updater_, info, Updater::RunLock(), nullptr);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Text()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog->Text()->text().toStdString(),
              "发现新版本！版本号：<b>x</b><img src=\"file:///etc/hostname\">，正式版");
    dialog->reject();

    // The host's boxes.
    (void)platform::SetMessageBoxPresenter(std::make_shared<platform::QtMessageBox>());
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    // Every 10 ms the timer looks for an active modal QMessageBox, records its text and format,
    // and accepts it. This answers the warning without a person.
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            format = box->textFormat();
            box->accept();
        }
    });
    answer.start();
    frame::ShowPluginWarning(update_ui::DownloadedText(info.latestVersion));
    // format starts as AutoText, so a box that was never found also fails this check.
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(shown.toStdString(), update_ui::DownloadedText(info.latestVersion));
}

}  // namespace
}  // namespace tolva
