#include "ui/login/login_dialog.h"

#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QScreen>
#include <QShortcut>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <tolva/platform/resources.h>

#include "log/log.h"
#include "ui/strings.h"

namespace tolva::ui {

namespace {

// A page that keeps its script errors and dialogs to itself.
class SilentPage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel /*level*/,
                                  const QString& /*message*/, int /*line*/,
                                  const QString& /*source*/) override {}
    void javaScriptAlert(const QUrl& /*origin*/, const QString& /*text*/) override {}
    bool javaScriptConfirm(const QUrl& /*origin*/, const QString& /*text*/) override {
        return false;
    }
    bool javaScriptPrompt(const QUrl& /*origin*/, const QString& /*text*/,
                          const QString& /*defaultValue*/, QString* /*result*/) override {
        return false;
    }
    // Only web pages: no file, data, javascript or other scheme a page could lead to.
    bool acceptNavigationRequest(const QUrl& url, NavigationType /*type*/,
                                 bool /*isMainFrame*/) override {
        return IsNavigationAllowed(url.toString().toStdString());
    }
};

QIcon DialogIcon() {
    const auto* module = platform::CurrentResourceModule();
    const QString prefix = QString::fromStdString(module != nullptr ? module->imagePrefix
                                                                    : std::string(":/qarncloud"));
    return QIcon(prefix + QStringLiteral("/9003.png"));
}

}  // namespace

Clogindlg::Clogindlg(const std::string& loginUrl, LoginFlow::SwitchServer switchServer,
                     QWidget* parent)
    : QDialog(parent),
      flow_(loginUrl, std::move(switchServer)),
      profile_(new QWebEngineProfile(this)),
      view_(new QWebEngineView(this)) {
    setWindowTitle(QString::fromUtf8(kLoginCaption));
    setWindowIcon(DialogIcon());

    // The page gets no object of ours to script, and nothing of it is kept on disk.
    auto* page = new SilentPage(profile_, view_);
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    view_->setPage(page);
    view_->setContextMenuPolicy(Qt::NoContextMenu);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    resize(kLoginClientWidth, kLoginClientHeight);
    if (parent == nullptr) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            move(screen->availableGeometry().center() - rect().center());
        }
    }

    // Escape closes the dialog as it closes any dialog. The page has the keyboard and keeps the
    // key itself, so the dialog takes it first, as a shortcut of its window.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QDialog::reject);

    connect(view_, &QWebEngineView::loadFinished, this, &Clogindlg::OnLoadFinished);
    view_->setUrl(QUrl(QString::fromStdString(loginUrl)));
}

Clogindlg::~Clogindlg() {
    // The page must go before the profile it was made with.
    delete view_->page();
}

void Clogindlg::keyPressEvent(QKeyEvent* event) {
    // Enter belongs to the page's form, never to the dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Clogindlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() != closeTimer_) {
        QDialog::timerEvent(event);
        return;
    }
    killTimer(closeTimer_);
    closeTimer_ = 0;
    accept();
}

void Clogindlg::OnLoadFinished(bool /*ok*/) {
    if (closing_) {
        return;
    }
    const std::string address = view_->url().toString(QUrl::FullyEncoded).toStdString();
    std::string next;
    switch (flow_.OnDocumentComplete(address, next)) {
        case LoginFlow::Step::CloseWithOkSoon:
            closing_ = true;
            closeTimer_ = startTimer(kLoginCloseDelayMs);
            break;
        case LoginFlow::Step::Navigate:
            log::Info("login page: switching server");
            view_->setUrl(QUrl(QString::fromStdString(next)));
            break;
        case LoginFlow::Step::ServerError: {
            closing_ = true;
            frame::ShowPluginWarning(
                platform::LoadResString(IDS_SERVER_ERROR, kServerErrorFallback));
            reject();
            break;
        }
        case LoginFlow::Step::Stay:
            break;
    }
}

}  // namespace tolva::ui
