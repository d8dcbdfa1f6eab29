// The real login dialog, offscreen, against the stand-in service's login page: the test types
// into the page as a user would and submits its form.
#include <cstdlib>
#include <functional>
#include <sstream>

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <tolva/companion/recorder.h>
#include <tolva/platform/message_box.h>

#include "frame/user_menu.h"
#include "session_fixture.h"
#include "ui/login/login_dialog.h"
#include "workspace/layout.h"
#include "workspace/state_files.h"

namespace tolva::session_testing {
namespace {

// Watches for the login dialog and acts on each login page it shows.
class PageDriver final : public QObject {
public:
    static constexpr int kPatienceMs = 30000;

    // Called with the dialog each time it finished loading a login form page.
    using OnLoginPage = std::function<void(ui::Clogindlg&, int pageNumber)>;

    explicit PageDriver(OnLoginPage onLoginPage) : onLoginPage_(std::move(onLoginPage)) {
        qApp->installEventFilter(this);
    }
    ~PageDriver() override { qApp->removeEventFilter(this); }
    PageDriver(const PageDriver&) = delete;
    PageDriver& operator=(const PageDriver&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<ui::Clogindlg*>(watched);
        if (dialog != nullptr && event->type() == QEvent::Show && dialog != seen_) {
            seen_ = dialog;
            // A page that never arrives must fail the test, not hang it.
            QTimer::singleShot(kPatienceMs, dialog, [dialog] {
                ADD_FAILURE() << "the login dialog was still open after " << kPatienceMs << " ms";
                dialog->reject();
            });
            // The first page cannot finish loading before the dialog's event loop runs.
            connect(dialog->View(), &QWebEngineView::loadFinished, dialog, [this, dialog](bool ok) {
                if (!ok) {
                    return;
                }
                // Asked of the document itself: the dialog may already be navigating away from
                // the page that just finished (a server switch), and the view's address with it.
                dialog->View()->page()->runJavaScript(
                    QStringLiteral("document.querySelector('input[type=password]') ? 'form' : ''"),
                    [this, dialog](const QVariant& result) {
                        if (result.toString() == QStringLiteral("form")) {
                            onLoginPage_(*dialog, ++pages_);
                        }
                    });
            });
        }
        return false;
    }

    [[nodiscard]] int Pages() const { return pages_; }

private:
    OnLoginPage onLoginPage_;
    QObject* seen_ = nullptr;
    int pages_ = 0;
};

// Types the account into the page's form and submits it, as the page's own button would.
void SubmitLogin(ui::Clogindlg& dialog, const std::string& name, const std::string& password) {
    const QString script = QStringLiteral(
                               "(function(){var f=document.forms[0];"
                               "f.elements['name'].value='%1';"
                               "f.elements['password'].value='%2';f.submit();})()")
                               .arg(QString::fromStdString(name), QString::fromStdString(password));
    dialog.View()->page()->runJavaScript(script);
}

class LoginDialogTest : public SessionServiceTest {
protected:
    void SetUp() override {
        SessionServiceTest::SetUp();
        companion::Reset();
        previousBoxes_ = platform::SetMessageBoxPresenter(boxes_);
        mgr_.SetFrontEnd(&frontEnd_);
        // Both servers as the stand-in's server list names them.
        mgr_.SetServerRecords({{"CN", StandInServer("CN")}, {"US", StandInServer("US")}});
    }
    void TearDown() override {
        mgr_.SetFrontEnd(nullptr);
        platform::SetMessageBoxPresenter(previousBoxes_);
        companion::Reset();
        SessionServiceTest::TearDown();
    }

    [[nodiscard]] std::filesystem::path Root() const {
        return workspace::WorkspaceRoot(dir_.Path() / "Documents");
    }

    // Saves a picture of the dialog for the documentation when asked to.
    static void Screenshot(QWidget& widget, const char* name) {
        if (const char* dir = std::getenv("TOLVA_SCREENSHOT_DIR")) {
            widget.grab().save(QString::fromUtf8(dir) + "/" + QString::fromUtf8(name));
        }
    }

    std::ostringstream boxText_;
    std::shared_ptr<platform::UnattendedMessageBox> boxes_ =
        std::make_shared<platform::UnattendedMessageBox>(boxText_);
    std::shared_ptr<platform::MessageBoxPresenter> previousBoxes_;
    frame::PluginFrontEnd frontEnd_{mgr_};
};

TEST_F(LoginDialogTest, SigningInOnThePageBindsTheDeviceAndShowsTheUser) {
    PageDriver driver([](ui::Clogindlg& dialog, int) {
        if (std::getenv("TOLVA_SCREENSHOT_DIR") != nullptr) {
            // Typed in, and given time to paint, for the documentation's picture.
            dialog.View()->page()->runJavaScript(
                QStringLiteral("document.forms[0].elements['name'].value='demo';"
                               "document.forms[0].elements['password'].value='demo123';"));
            QTimer::singleShot(1000, &dialog, [&dialog] {
                Screenshot(dialog, "login-dialog.png");
                SubmitLogin(dialog, "demo", "demo123");
            });
            return;
        }
        SubmitLogin(dialog, "demo", "demo123");
    });
    ASSERT_TRUE(mgr_.SignInInteractively());
    EXPECT_EQ(driver.Pages(), 1);
    EXPECT_EQ(mgr_.GetUserId(), kUser);
    EXPECT_EQ(RequestsTo("/api/v1/mobileBind").size(), 1U);

    workspace::LoginRecord record;
    ASSERT_TRUE(workspace::ReadLoginRecord(Root(), record, nullptr));
    EXPECT_EQ(record.userId, kUser);
    EXPECT_EQ(record.serverCode, "CN");

    const auto buttons = companion::MenuButtons();
    ASSERT_EQ(buttons.size(), 2U);
    EXPECT_EQ(buttons[0].id, "MENU_USER");
    EXPECT_EQ(buttons[0].tip, "会员中心，当前登录用户：" + mgr_.GetUserName());
    EXPECT_EQ(buttons[1].id, "CMD_ZY_LOGIN");
    EXPECT_EQ(buttons[1].caption, "注    销");
    const auto events = companion::TrackedEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().event, "登录");
    EXPECT_TRUE(boxes_->Boxes().empty()) << boxText_.str();
}

TEST_F(LoginDialogTest, AccountOfAnotherServerIsSentToItsLoginPage) {
    PageDriver driver(
        [](ui::Clogindlg& dialog, int) { SubmitLogin(dialog, "demo-us", "demo123"); });
    ASSERT_TRUE(mgr_.SignInInteractively());
    EXPECT_EQ(driver.Pages(), 2) << "the CN page, then the US page";
    EXPECT_EQ(mgr_.GetUserId(), kUserUs);
    EXPECT_EQ(mgr_.CurrentServer().code, "US");
    ASSERT_EQ(RequestsTo("/api/v1/mobileBind").size(), 1U);
    EXPECT_EQ(RequestsTo("/api/v1/mobileBind").front()["path"].asString(),
              "/srv/US/user/api/v1/mobileBind");
    workspace::LoginRecord record;
    ASSERT_TRUE(workspace::ReadLoginRecord(Root(), record, nullptr));
    EXPECT_EQ(record.serverCode, "US");
}

TEST_F(LoginDialogTest, ClosingTheDialogSavesNothingAndSaysNothing) {
    PageDriver driver([](ui::Clogindlg& dialog, int) {
        // The page gets no object of ours, and its profile keeps nothing on disk.
        QWebEnginePage* page = dialog.View()->page();
        EXPECT_EQ(page->webChannel(), nullptr);
        EXPECT_TRUE(page->profile()->isOffTheRecord());
        EXPECT_EQ(dialog.View()->contextMenuPolicy(), Qt::NoContextMenu);
        dialog.reject();
    });
    EXPECT_FALSE(mgr_.SignInInteractively());
    EXPECT_EQ(driver.Pages(), 1);
    EXPECT_FALSE(mgr_.IsSignedIn());
    EXPECT_TRUE(RequestsTo("/api/v1/mobileBind").empty());
    EXPECT_FALSE(std::filesystem::exists(Root() / workspace::kLoginFileName));
    EXPECT_TRUE(companion::MenuButtons().empty());
    EXPECT_TRUE(boxes_->Boxes().empty()) << boxText_.str();
}

TEST_F(LoginDialogTest, EnterInThePasswordFieldSubmitsThePage) {
    PageDriver driver([](ui::Clogindlg& dialog, int) {
        dialog.View()->page()->runJavaScript(
            QStringLiteral("var f=document.forms[0];f.elements['name'].value='demo';"
                           "f.elements['password'].value='demo123';"
                           "f.elements['password'].focus();"),
            [&dialog](const QVariant&) {
                QWidget* target = dialog.View()->focusProxy();
                ASSERT_NE(target, nullptr);
                target->setFocus();
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
                QCoreApplication::sendEvent(target, &press);
                QCoreApplication::sendEvent(target, &release);
            });
    });
    // Had the dialog taken Enter for itself, it would have ended without a user id.
    ASSERT_TRUE(mgr_.SignInInteractively());
    EXPECT_EQ(mgr_.GetUserId(), kUser);
    EXPECT_TRUE(boxes_->Boxes().empty()) << boxText_.str();
}

// Escape closes the dialog as it closes any dialog, though the page has the keyboard: typed in
// the page itself or in one of its fields, and delivered through the window as a key of the
// keyboard is.
TEST_F(LoginDialogTest, EscapeInThePageClosesTheDialog) {
    struct Case {
        const char* name;
        const char* focus;  // script that puts the page's focus somewhere
    };
    const Case cases[] = {
        {"the page", "document.activeElement && document.activeElement.blur();"},
        {"the password field", "document.forms[0].elements['password'].focus();"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageDriver driver([&c](ui::Clogindlg& dialog, int) {
            dialog.View()->page()->runJavaScript(
                QString::fromUtf8(c.focus), [&dialog](const QVariant&) {
                    QWidget* target = dialog.View()->focusProxy();
                    ASSERT_NE(target, nullptr);
                    target->setFocus();
                    ASSERT_EQ(dialog.focusWidget(), target) << "the page has the keyboard";
                    QTest::keyClick(dialog.windowHandle(), Qt::Key_Escape);
                });
        });
        // Had the page kept Escape, the driver's patience would have ended the dialog with a
        // failure.
        EXPECT_FALSE(mgr_.SignInInteractively());
        EXPECT_EQ(driver.Pages(), 1);
        EXPECT_FALSE(mgr_.IsSignedIn());
        EXPECT_TRUE(RequestsTo("/api/v1/mobileBind").empty());
        EXPECT_TRUE(boxes_->Boxes().empty()) << boxText_.str();
    }
}

TEST_F(LoginDialogTest, WrongPasswordKeepsTheDialogOnThePage) {
    PageDriver driver([](ui::Clogindlg& dialog, int page) {
        if (page == 1) {
            SubmitLogin(dialog, "demo", "wrong");
        } else {
            dialog.reject();
        }
    });
    EXPECT_FALSE(mgr_.SignInInteractively());
    EXPECT_EQ(driver.Pages(), 2) << "the page showed its error and the dialog stayed open";
    EXPECT_TRUE(RequestsTo("/api/v1/mobileBind").empty());
}

}  // namespace
}  // namespace tolva::session_testing
