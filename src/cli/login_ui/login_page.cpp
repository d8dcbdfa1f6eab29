// The login library of qarncloud: the plug-in's login dialog in an application of its own,
// filled offscreen when the command gave an account.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <tolva/platform/display.h>
#include <tolva/platform/fd.h>

#include "app/login.h"
#include "ui/login/login_dialog.h"

namespace {

// How often a filled page may be submitted before the account counts as refused.
constexpr int kMaxSubmits = 3;
// A filled page that neither signs in nor refuses within this long is given up.
constexpr int kFillLimitMs = 60000;

// Fills the password field and the text field before it in the same form, then submits it.
QString FillScript(const std::string& user, const std::string& password) {
    const QString values = QString::fromUtf8(
        QJsonDocument(QJsonArray{QString::fromStdString(user), QString::fromStdString(password)})
            .toJson(QJsonDocument::Compact));
    return QStringLiteral(
               "(function(){var v=%1;var p=document.querySelector('input[type=password]');"
               "if(!p||!p.form)return false;var u=null;var e=p.form.elements;"
               "for(var i=0;i<e.length;i++){var t=(e[i].type||'').toLowerCase();"
               "if(e[i]===p)break;if(e[i].tagName==='INPUT'&&(t==='text'||t==='email'||t===''))"
               "u=e[i];}if(!u)return false;u.value=v[0];p.value=v[1];"
               "if(p.form.requestSubmit)p.form.requestSubmit();else p.form.submit();"
               "return true;})()")
        .arg(values);
}

// The toolkit's and the web engine's diagnostics go to the log file, never to the terminal: the
// engine writes them to standard error itself, also from the processes it starts, which inherit
// it. Standard error is the terminal again once the page is done.
std::FILE* g_diagnostics = nullptr;

void ToDiagnostics(QtMsgType /*type*/, const QMessageLogContext& /*context*/, const QString& text) {
    if (g_diagnostics != nullptr) {
        (void)std::fprintf(g_diagnostics, "%s\n", text.toLocal8Bit().constData());
        (void)std::fflush(g_diagnostics);
    }
}

class StandardErrorTo {
public:
    explicit StandardErrorTo(std::FILE* file) {
        if (file != nullptr) {
            saved_ = tolva::platform::UniqueFd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
            if (saved_.Valid() && ::dup2(::fileno(file), STDERR_FILENO) < 0) {
                saved_ = tolva::platform::UniqueFd();
            }
        }
    }
    ~StandardErrorTo() {
        if (saved_.Valid()) {
            (void)::dup2(saved_.Get(), STDERR_FILENO);
        }
    }
    StandardErrorTo(const StandardErrorTo&) = delete;
    StandardErrorTo& operator=(const StandardErrorTo&) = delete;

private:
    tolva::platform::UniqueFd saved_;
};

int g_argc = 1;
char g_name[] = "qarncloud";
char* g_argv[] = {g_name, nullptr};

}  // namespace

// The name qarncloud looks up in the library.
extern "C" __attribute__((visibility("default"))) bool
tolva_cli_login_page(  // NOLINT(readability-identifier-naming)
    tolva::cli::LoginPageRequest& request) {
    const bool fill = !request.user.empty();
    if (g_diagnostics == nullptr && !request.diagnosticsFile.empty()) {
        g_diagnostics = std::fopen(request.diagnosticsFile.c_str(), "ae");
        qInstallMessageHandler(ToDiagnostics);
    }
    const StandardErrorTo quiet(g_diagnostics);
    if (QCoreApplication::instance() == nullptr) {
        if (fill || !tolva::platform::HasDisplay()) {
            if (!fill) {
                request.error =
                    "no display for the login page: give --user NAME --password-stdin to sign in "
                    "without one";
                return false;
            }
            tolva::platform::DrawOffscreen();
        }
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // Made once and kept: the toolkit does not take a second application in one process.
        static auto* const application =
            new QApplication(g_argc, g_argv);  // NOLINT(cppcoreguidelines-owning-memory)
        (void)application;
    }
    tolva::ui::Clogindlg dialog(request.address, request.switchServer);
    int submits = 0;
    if (fill) {
        const QString script = FillScript(request.user, request.password);
        QPointer<QWebEngineView> view(dialog.View());
        QObject::connect(
            dialog.View(), &QWebEngineView::loadFinished, &dialog,
            [&request, &dialog, &submits, script, view](bool ok) {
                if (!ok || view.isNull()) {
                    return;
                }
                if (submits >= kMaxSubmits) {
                    request.error = "the login page did not accept the account " + request.user;
                    dialog.reject();
                    return;
                }
                view->page()->runJavaScript(script, [&submits](const QVariant& submitted) {
                    if (submitted.toBool()) {
                        ++submits;
                    }
                });
            });
    }
    QTimer limit;
    if (fill) {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &dialog, [&] {
            request.error = "the login page did not answer in time";
            dialog.reject();
        });
        limit.start(kFillLimitMs);
    }
    if (dialog.exec() != QDialog::Accepted) {
        if (request.error.empty()) {
            request.error = "the login page was closed";
        }
        return false;
    }
    request.userIdText = dialog.UserIdText();
    return true;
}
