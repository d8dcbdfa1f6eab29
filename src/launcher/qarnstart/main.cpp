// QarnStart: starts the product, first applying an update package waiting beside it.
#include <QApplication>

#include <cstdlib>
#include <iostream>
#include <memory>

#include <tolva/platform/display.h>
#include <tolva/platform/message_box.h>
#include <tolva/platform/opener.h>
#include <tolva/platform/qt_message_box.h>
#include <tolva/platform/qt_translation.h>

#include "launcher/start.h"
#include "update_dialog.h"

namespace {

using namespace tolva;

const char* AnswerName(int result) {
    return result == QDialog::Accepted ? "OK" : "Cancel";
}

// Qt's own diagnostics go to the launcher's log, not to the terminal of whoever started it.
std::filesystem::path g_logFolder;

void QtLog(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message) {
    launcher::AppendLog(g_logFolder, "Qt: " + message.toStdString());
    if (type == QtFatalMsg) {
        std::abort();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = launcher::ParseLauncherOptions(args, std::getenv("TOLVA_ANSWERS"), &error);
    if (!options) {
        std::cerr << "QarnStart: " << error << "\n" << launcher::kLauncherUsage;
        return 64;
    }
    if (options->help) {
        std::cout << launcher::kLauncherUsage;
        return 0;
    }
    const auto installation = launcher::RunningInstallation();
    if (!installation) {
        // The original would look for the package at the root of the drive; applying whatever
        // lies there over the root would be far worse than not starting.
        std::cerr << "QarnStart: cannot tell which folder it was started from\n";
        return 1;
    }
    // Nobody could answer a box without a display: the run answers them itself.
    options->unattended = options->unattended || !platform::HasDisplay();
    const bool unattended = options->unattended;

    launcher::StartHooks hooks;
    hooks.startProgram = [](const std::filesystem::path& program,
                            const std::vector<std::string>& programArgs) {
        return platform::StartProgram(program, programArgs);
    };
    hooks.log = [&](const std::string& line) {
        launcher::AppendLog(installation->folder, line);
        if (unattended) {
            std::cout << "[QarnStart] " << line << std::endl;
        }
    };
    hooks.runDialog = [&](const launcher::ApplyOptions& applyOptions) -> launcher::ApplyResult {
        if (unattended) {
            platform::DrawOffscreen();
        }
        g_logFolder = installation->folder;
        qInstallMessageHandler(QtLog);
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        // Qt's own texts (the Retry/Cancel question's buttons) in the language of the dialog's;
        // only the log file hears when they stay in English.
        platform::QtTranslation qtTexts;
        if (platform::Error textsError;
            !qtTexts.Install(platform::QtTranslationFolder(), platform::kUiLanguage, &textsError)) {
            launcher::AppendLog(installation->folder,
                                textsError.message + "; Qt's own texts stay in English");
        }
        std::shared_ptr<platform::MessageBoxPresenter> boxes;
        if (!unattended) {
            boxes = std::make_shared<platform::QtMessageBox>();
        } else if (options->answersFromInput) {
            boxes = std::make_shared<platform::UnattendedMessageBox>(std::cout, std::cin);
        } else {
            boxes = std::make_shared<platform::UnattendedMessageBox>(
                std::cout, options->defaultAnswer, options->answers);
        }
        const auto previous = platform::SetMessageBoxPresenter(boxes);
        launcher::UpdateDialog dialog(installation->Package(), installation->folder,
                                      [&, shown = -1](int position) mutable {
                                          // One line per position the bar moves to.
                                          if (unattended && position != shown) {
                                              shown = position;
                                              std::cout << "[progress] " << position << std::endl;
                                          }
                                      });
        dialog.SetApplyOptions(applyOptions);
        dialog.SetLog(hooks.log);
        if (unattended) {
            std::cout << "[dialog] " << launcher::UpdateDialog::kTitle << ": "
                      << launcher::UpdateDialog::kText << std::endl;
        }
        const int result = dialog.exec();
        if (unattended) {
            std::cout << "[dialog] " << launcher::UpdateDialog::kTitle << " closed with "
                      << AnswerName(result) << std::endl;
        }
        (void)platform::SetMessageBoxPresenter(previous);
        return dialog.Result();
    };
    launcher::Start(*installation, options->printMode, hooks);
    return 0;
}
