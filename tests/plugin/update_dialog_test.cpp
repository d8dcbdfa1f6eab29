// The update's texts, and its download dialog offscreen against the stand-in service: the offer,
// the progress, "后台下载" and showing it again, the refusal to close while downloading, and
// the last word. With TOLVA_SCREENSHOT_DIR set it also saves the documentation's pictures.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <tolva/platform/message_box.h>
#include <tolva/platform/qt_message_box.h>

#include "bytes.h"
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
        support_.files["Qarn.ini"] =
            dir_.Write("support/Qarn.ini", "[Product]\nSubVer=V3.0.1234\n");
        mgr_.SetFrontEnd(&support_);
        ASSERT_NO_FATAL_FAILURE(SignInDirectly(mgr_));
        Deployment deployment = CurrentDeployment();
        deployment.allowPlainHttp = "1";
        deployment.packagePublicKey = service_.PackagePublicKey();
        SetDeployment(deployment);
        package_ = testing_support::RandomBytes(std::size_t{3} << 20, 11);
        const fs::path file = dir_.Write("packages/update-3.1.zip", package_);
        (void)Control("upgrade",
                      R"({"latestVersion": "3.1", "packageFile": ")" + file.string() + "\"}");
        UpdateEnvironment environment;
        environment.installFolder = dir_.Path() / "product";
        environment.startProgram = [this](const fs::path& /*program*/,
                                          const std::vector<std::string>& /*args*/) {
            ++starts_;
            return true;
        };
        updater_.SetEnvironment(environment);
        previousBoxes_ = platform::SetMessageBoxPresenter(boxes_);
    }
    void TearDown() override {
        (void)CDownloadDlg::DestroyForUnload(std::chrono::seconds(10));
        platform::SetMessageBoxPresenter(previousBoxes_);
        mgr_.SetFrontEnd(nullptr);
        SessionServiceTest::TearDown();
    }
    CDownloadDlg* OpenOffer() {
        UpgradeInfo info;
        Updater::RunLock run;
        EXPECT_TRUE(updater_.RunUpdateCheck(info, run, mgr_.LocateUpgradeFiles()));
        return CDownloadDlg::Open(updater_, info, std::move(run));
    }
    [[nodiscard]] std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes_->Boxes()) {
            texts.push_back(box.request.text);
        }
        return texts;
    }
    static void Picture(QWidget& widget, const char* name) {
        if (const char* dir = std::getenv("TOLVA_SCREENSHOT_DIR")) {
            EXPECT_TRUE(widget.grab().save(QString::fromStdString(fs::path(dir) / name), "PNG"));
        }
    }

    session_testing::SupportFilesFrontEnd support_;
    Updater updater_{mgr_};
    std::string package_;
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
        EXPECT_EQ(CDownloadDlg::Open(updater_, info, std::move(run)), nullptr) << "one at most";
    }
    EXPECT_EQ(dialog->windowTitle().toStdString(), "检查更新");
    EXPECT_EQ(dialog->Text()->text().toStdString(), "发现新版本！版本号：3.1，正式版");
    EXPECT_EQ(dialog->DownloadNow()->text().toStdString(), "立即下载");
    EXPECT_EQ(dialog->DownloadInBackground()->text().toStdString(), "后台下载");
    Picture(*dialog, "update-offer.png");

    int highest = 0;
    QObject::connect(dialog->Progress(), &QProgressBar::valueChanged,
                     [&](int value) { highest = std::max(highest, value); });
    dialog->DownloadNow()->click();
    EXPECT_FALSE(dialog->DownloadNow()->isEnabled());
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
    CDownloadDlg* dialog = OpenOffer();
    ASSERT_NE(dialog, nullptr);
    dialog->DownloadInBackground()->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(dialog->Downloading());
    EXPECT_TRUE(CDownloadDlg::ShowCurrent());
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(ui::WaitFor([&] { return dialog->Progress()->value() >= 40; }));
    Picture(*dialog, "update-download.png");
    // Escape and the close button are refused while it downloads.
    dialog->reject();
    EXPECT_FALSE(dialog->close());
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(ui::WaitFor([&] { return CDownloadDlg::Current() == nullptr; }));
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
    dialog->reject();
    ASSERT_TRUE(ui::WaitFor([&] { return CDownloadDlg::Current() == nullptr; }));
    EXPECT_EQ(BoxTexts().size(), 2U);
}

// The offered version is the service's text: never read as markup, in the dialog or in a box.
TEST_F(DownloadDialogTest, TheOfferedVersionShowsAsTheTextItIs) {
    UpgradeInfo info;
    info.state = true;
    info.latestVersion = "<b>x</b><img src=\"file:///etc/hostname\">";
    CDownloadDlg* dialog = CDownloadDlg::Open(updater_, info, Updater::RunLock());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Text()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog->Text()->text().toStdString(),
              "发现新版本！版本号：<b>x</b><img src=\"file:///etc/hostname\">，正式版");
    dialog->reject();

    // The host's boxes.
    (void)platform::SetMessageBoxPresenter(std::make_shared<platform::QtMessageBox>());
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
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
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(shown.toStdString(), update_ui::DownloadedText(info.latestVersion));
}

}  // namespace
}  // namespace tolva
