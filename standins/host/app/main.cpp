// The stand-in CAD host: loads modules, gives them the host calls, runs commands typed in its
// window or read from a script.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <streambuf>

#include <tolva/companion/recorder.h>
#include <tolva/platform/display.h>
#include <tolva/platform/fd.h>
#include <tolva/platform/message_box.h>
#include <tolva/platform/qt_message_box.h>

#include "dialog_closer.h"
#include "dialog_driver.h"
#include "host.h"
#include "main_window.h"
#include "options.h"
#include "wait_for.h"
#include "web_form_filler.h"

namespace {

using namespace tolva;

// Prints what the companion library was told, so unattended runs show it.
void EchoCompanion(host::Host& host, std::size_t& eventsSeen, std::string& lastMenu) {
    // eventsSeen persists across calls, so each tracked event prints once; COMPANION resets it to
    // print them all again.
    const auto events = companion::TrackedEvents();
    for (; eventsSeen < events.size(); ++eventsSeen) {
        const auto& e = events[eventsSeen];
        host.Print("[track] " + e.event + " | " + e.value + " | " + e.extra + " | " +
                   std::to_string(e.number));
    }
    // The menu listing is rebuilt whole each time and written only when it differs from the last
    // one written.
    std::string menu;
    for (const auto& b : companion::MenuButtons()) {
        menu += "[menu] " + b.id + " caption=\"" + b.caption + "\" tip=\"" + b.tip + "\"" +
                (b.bitmap ? " picture" : "") + "\n";
    }
    if (menu != lastMenu) {
        lastMenu = menu;
        host.Write(menu);
    }
}

// Each line goes through RunCommand, then pending events are processed so dialogs, timers and
// filters get a turn; Unknown or Failed stops the script with 1, Quit ends it with 0.
int RunScript(host::MainWindow& window, const std::filesystem::path& script) {
    std::ifstream in(script);
    if (!in) {
        std::cerr << "tolva-host: cannot read script " << script << "\n";
        return 1;
    }
    std::string line;
    while (std::getline(in, line)) {
        const auto result = window.RunCommand(QString::fromStdString(line));
        QApplication::processEvents();
        if (result == host::CommandResult::Unknown || result == host::CommandResult::Failed) {
            return 1;
        }
        if (result == host::CommandResult::Quit) {
            break;
        }
    }
    return 0;
}

// Where Qt's own diagnostics go with --qt-log; set once before the application exists.
std::FILE* g_qtLog = nullptr;

void QtLog(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message) {
    // Writes only the message text, one line each, flushing so the log is complete even if the
    // process aborts.
    const QByteArray line = message.toLocal8Bit() + '\n';
    (void)std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), g_qtLog);
    (void)std::fflush(g_qtLog);
    // A fatal message still aborts, as Qt's default handler does.
    if (type == QtFatalMsg) {
        std::abort();
    }
}

// Writes straight to a file descriptor, unbuffered as standard error is.
class FdStreamBuf final : public std::streambuf {
public:
    explicit FdStreamBuf(platform::UniqueFd fd) : fd_(std::move(fd)) {}

protected:
    // With no put area set, every single character reaches overflow and is written at once; an EOF
    // argument returns a non-EOF value to report success.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char ch = traits_type::to_char_type(c);
        return platform::WriteAll(fd_.Get(), std::string_view(&ch, 1)) ? c : traits_type::eof();
    }
    // All or nothing: a failed write returns 0, which the stream treats as an error.
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        return platform::WriteAll(fd_.Get(), std::string_view(text, static_cast<std::size_t>(size)))
                   ? size
                   : 0;
    }

private:
    platform::UniqueFd fd_;
};

// With --qt-log, standard error goes to the log: the web engine writes its diagnostics there
// itself, from the host's process and from the processes it starts, which inherit it. The host's
// own complaints (std::cerr) keep going to the terminal.
class DiagnosticsToLog {
public:
    DiagnosticsToLog() = default;
    DiagnosticsToLog(const DiagnosticsToLog&) = delete;
    DiagnosticsToLog& operator=(const DiagnosticsToLog&) = delete;
    // Restores std::cerr's own buffer before terminal_ is destroyed, so cerr never points at a
    // freed buffer.
    ~DiagnosticsToLog() {
        if (saved_ != nullptr) {
            std::cerr.rdbuf(saved_);
        }
    }

    [[nodiscard]] bool Route(std::FILE* log) {
        // Kept from the processes the host starts: they write to the log.
        platform::UniqueFd terminal(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
        // dup2 points descriptor 2 at the log, so everything writing to standard error, child
        // processes included, reaches the log; on failure cerr is left as it was.
        if (!terminal.Valid() || ::dup2(::fileno(log), STDERR_FILENO) < 0) {
            return false;
        }
        terminal_ = std::make_unique<FdStreamBuf>(std::move(terminal));
        // std::cerr now writes through the duplicated terminal descriptor; its old buffer is kept
        // for the destructor.
        saved_ = std::cerr.rdbuf(terminal_.get());
        return true;
    }

private:
    std::unique_ptr<FdStreamBuf> terminal_;
    std::streambuf* saved_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto options = host::ParseHostOptions(args, &error);
    if (!options) {
        std::cerr << "tolva-host: " << error << "\n" << host::kHostUsage;
        // Option errors, an unwritable Qt log and unreadable step files exit with 64; a module
        // load failure gives 2 and a script failure 1.
        return 64;
    }
    if (options->help) {
        std::cout << host::kHostUsage;
        return 0;
    }
    // Scripted mode decides most of the setup: offscreen drawing, output echoed to stdout,
    // unattended message boxes, and the closer, driver and web form filler.
    const bool scripted = options->script.has_value();
    // Without a display (or unattended) the window still exists, drawn offscreen.
    if (scripted || !platform::HasDisplay()) {
        platform::DrawOffscreen();
    }

    DiagnosticsToLog diagnostics;
    if (options->qtLog) {
        // Opened for appending, so successive runs accumulate in one log.
        g_qtLog = std::fopen(options->qtLog->c_str(), "a");
        if (g_qtLog == nullptr) {
            std::cerr << "tolva-host: cannot write " << *options->qtLog << "\n";
            return 64;
        }
        qInstallMessageHandler(QtLog);
        // Qt's own messages reach the log even when rerouting standard error fails.
        if (!diagnostics.Route(g_qtLog)) {
            std::cerr << "tolva-host: the web engine's diagnostics stay on standard error\n";
        }
    }

    // Web views of loaded modules (the login page) need contexts shared from the start.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tolva-host"));

    host::MainWindow window;
    // Every host print goes to the window's output and, when scripted, to stdout flushed at once,
    // so a watching process sees each line as it comes.
    host::Host host([&](const std::string& text) {
        window.AppendOutput(QString::fromStdString(text));
        if (scripted) {
            (void)std::fwrite(text.data(), 1, text.size(), stdout);
            (void)std::fflush(stdout);
        }
    });
    window.SetHost(&host);
    host.SetMainFrame(static_cast<QWidget*>(&window));
    host.Documents().onChanged = [&] { window.Refresh(); };
    for (const auto& folder : options->support) {
        host.Support().Add(folder);
    }

    std::shared_ptr<platform::MessageBoxPresenter> boxes;
    if (scripted) {
        // Scripted runs give message boxes to the unattended presenter with the configured default
        // answer and per-box answers.
        boxes = std::make_shared<platform::UnattendedMessageBox>(std::cout, options->defaultAnswer,
                                                                 options->answers);
    } else {
        boxes = std::make_shared<platform::QtMessageBox>();
    }
    platform::SetMessageBoxPresenter(boxes);
    std::unique_ptr<host::DialogCloser> closer;
    if (scripted && !options->closeDialogs.empty()) {
        closer = std::make_unique<host::DialogCloser>(
            options->closeDialogs, [&host](const std::string& line) { host.Print(line); });
        // Installed on the application, the filter sees the Show events of every dialog in the
        // process.
        app.installEventFilter(closer.get());
    }
    std::unique_ptr<host::DialogDriver> driver;
    if (scripted && !options->driveDialogs.empty()) {
        std::vector<std::pair<std::string, std::vector<host::DriveStep>>> runs;
        // Every step file is read before the driver exists; the first unreadable or malformed one
        // stops the host with 64 and an error naming its line.
        for (const auto& [title, file] : options->driveDialogs) {
            auto steps = host::ReadDriveSteps(file, &error);
            if (!steps) {
                std::cerr << "tolva-host: " << error << "\n";
                return 64;
            }
            runs.emplace_back(title, std::move(*steps));
        }
        // Runs keep the order of the options, so runs for one title are used in that order.
        driver = std::make_unique<host::DialogDriver>(
            std::move(runs), [&host](const std::string& line) { host.Print(line); });
        // Qt calls the most recently installed application filter first, so the driver sees a Show
        // before the closer does.
        app.installEventFilter(driver.get());
    }
    std::unique_ptr<host::WebFormFiller> webForms;
    if (scripted && !options->webForm.empty()) {
        webForms = std::make_unique<host::WebFormFiller>(options->webForm);
        app.installEventFilter(webForms.get());
    }

    std::size_t eventsSeen = 0;
    std::string lastMenu;
    // Whenever the companion library reports a change, the window refreshes and, when scripted,
    // new events and menu changes are echoed.
    companion::SetListener([&] {
        window.Refresh();
        if (scripted) {
            EchoCompanion(host, eventsSeen, lastMenu);
        }
    });

    host.AddBuiltIn("SCREENSHOT", [&](const std::vector<std::string>& words) {
        if (words.size() != 1) {
            host.Print("Usage: SCREENSHOT <png file>");
            return host::CommandResult::Failed;
        }
        window.Refresh();
        // The toolbar lays its new buttons out on a posted request: let it before the picture.
        QApplication::processEvents();
        if (!window.grab().save(QString::fromStdString(words[0]), "PNG")) {
            host.Print("Cannot write " + words[0]);
            return host::CommandResult::Failed;
        }
        host.Print("Screenshot saved to " + words[0]);
        return host::CommandResult::Ok;
    });

    // As the CAD host's DELAY: a pause of a script, here with the window kept alive.
    host.AddBuiltIn("DELAY", [&](const std::vector<std::string>& words) {
        // atoi gives 0 for text that is not a number, so "DELAY abc" waits 0 ms; values outside 0
        // to 32767 are refused.
        const int ms = words.size() == 1 ? std::atoi(words[0].c_str()) : -1;
        if (ms < 0 || ms > 32767) {
            host.Print("Usage: DELAY <milliseconds, 0 to 32767>");
            return host::CommandResult::Failed;
        }
        // A local event loop keeps painting, timers and filters running during the pause and
        // returns when the single-shot timer quits it.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(ms);
        loop.exec();
        return host::CommandResult::Ok;
    });
    // Scripts wait on what they mean (a file, a log line, a dialog) rather than on a DELAY.
    host.AddBuiltIn("WAIT_FOR", [&](const std::vector<std::string>& words) {
        return host::RunWaitFor(words, [&host](const std::string& line) { host.Print(line); });
    });

    host.AddBuiltIn("COMPANION", [&](const std::vector<std::string>&) {
        // Reports only whether each global pointer is set; the pointers' values are never printed.
        auto state = [](const void* slot) { return slot != nullptr ? "set" : "null"; };
        host.Print(std::string("g_pGetUserNameMethod: ") +
                   state(reinterpret_cast<const void*>(g_pGetUserNameMethod)));
        host.Print(std::string("g_pGetUserAvatarMethod: ") +
                   state(reinterpret_cast<const void*>(g_pGetUserAvatarMethod)));
        host.Print(std::string("g_pAutoLoginMethod: ") +
                   state(reinterpret_cast<const void*>(g_pAutoLoginMethod)));
        host.Print(std::string("g_pUpdateButtonStatusMethod: ") +
                   state(reinterpret_cast<const void*>(g_pUpdateButtonStatusMethod)));
        // Reset so this command prints every tracked event and the full menu again.
        eventsSeen = 0;
        lastMenu.clear();
        EchoCompanion(host, eventsSeen, lastMenu);
        return host::CommandResult::Ok;
    });

    int status = 0;
    // Modules load in order; the first failure prints its error, stops loading and sets status 2,
    // which skips the script.
    for (const auto& module : options->modules) {
        if (!host.LoadModule(module, &error)) {
            host.Print(error);
            status = 2;
            break;
        }
        host.Print(module.filename().string() + " successfully loaded.");
    }
    window.Refresh();

    if (scripted) {
        if (status == 0) {
            window.show();
            status = RunScript(window, *options->script);
        }
        // A script that ran cleanly still gives 1 when a driven run failed or was never used.
        if (status == 0 && driver && driver->Failed()) {
            host.Print("A driven dialog did not go through its steps.");
            status = 1;
        }
    } else {
        window.show();
        // Interactive runs unload modules as the application is about to quit; the UnloadAll below
        // runs in both modes.
        QObject::connect(&app, &QApplication::aboutToQuit, [&] { host.UnloadAll(); });
        app.exec();
    }

    // Modules are unloaded before the companion listener and message box presenter are cleared.
    host.UnloadAll();
    companion::SetListener(nullptr);
    platform::SetMessageBoxPresenter(nullptr);
    return status;
}
