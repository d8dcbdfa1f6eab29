#include "frame/frame.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <tolva/hostapi/qarndbobject.h>
#include <tolva/platform/module_pin.h>
#include <tolva/platform/opener.h>
#include <tolva/platform/qt_translation.h>
#include <tolva/platform/text.h>

#include "client/cloud_update_session.h"
#include "client/settings_files.h"
#include "frame/user_menu.h"
#include "log/log.h"
#include "session/cloud_mgr.h"
#include "session/core_runtime.h"
#include "session/deployment.h"
#include "tasks/cloud_task_mgr.h"
#include "transport/service_failure.h"
#include "ui/qt_notify_target.h"
#include "ui/update/download_dlg.h"
#include "update/updater.h"

namespace tolva::frame {

namespace {

bool g_autoUpdate = true;

// Qt's own texts (standard buttons, file dialogs) in the language of the module's texts, on the
// host's application while the module is loaded.
std::optional<platform::QtTranslation> g_qtTexts;

void TranslateQtTexts() {
    if (QCoreApplication::instance() == nullptr) {
        return;  // a host without windows shows none of them
    }
    g_qtTexts.emplace();
    if (platform::Error error;
        !g_qtTexts->Install(platform::QtTranslationFolder(), platform::kUiLanguage, &error)) {
        log::Warning(error.message + "; Qt's own texts stay in English");
    }
}

// Shows the failure reports that workers queued, on the main thread.
class FailureShower final : public QObject {
public:
    static QEvent::Type Type() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() == Type()) {
            ShowPendingServiceFailures();
            return true;
        }
        return QObject::event(event);
    }
};

// Wakes the main thread for those reports: an event posted to an object of the module, which
// takes its pending events with it when the module unloads.
class UiWaker {
public:
    void Open() {
        const std::lock_guard lock(mutex_);
        if (!target_ && QCoreApplication::instance() != nullptr) {
            target_ = std::make_unique<FailureShower>();
        }
    }
    void Wake() {
        const std::lock_guard lock(mutex_);
        if (target_) {
            QCoreApplication::postEvent(target_.get(), new QEvent(FailureShower::Type()));
        }
    }
    void Post(const std::function<void()>& step) {
        const std::lock_guard lock(mutex_);
        if (target_) {
            QMetaObject::invokeMethod(target_.get(), step, Qt::QueuedConnection);
        }
    }
    void Close() {
        const std::lock_guard lock(mutex_);
        target_.reset();
    }

private:
    std::mutex mutex_;
    std::unique_ptr<FailureShower> target_;
};

UiWaker& Waker() {
    static UiWaker waker;
    return waker;
}

}  // namespace

CCloudMgr& GetCloudMgr() {
    static CCloudMgr mgr;
    return mgr;
}

namespace {
CCloudTaskMgrImpl& TaskManagerImpl() {
    static CCloudTaskMgrImpl mgr;
    return mgr;
}
}  // namespace

CCloudTaskManager& GetCloudTaskMgr() {
    return TaskManagerImpl();
}

Updater& GetUpdater() {
    // Made first, so it outlives the updater.
    static CloudUpdateSession session(GetCloudMgr());
    static Updater updater(session);
    return updater;
}

void RunOnMainThread(const std::function<void()>& step) {
    Waker().Post(step);
}

namespace {

// Any object of the module: its address names the module's file.
const char kModuleAnchor = 0;

// How long the background update check sleeps between looks for a signed-in user; a developer
// may shorten it with TOLVA_UPDATE_STEP_MS.
std::chrono::milliseconds BackgroundUpdateStep() {
    if (const char* step = std::getenv("TOLVA_UPDATE_STEP_MS")) {
        const auto ms = platform::ParseLeadingInt(step);
        if (ms > 0) {
            return std::chrono::milliseconds(ms);
        }
    }
    return Updater::kBackgroundStep;
}

void SetUpUpdater() {
    UpdateEnvironment environment;
    // The installation is the parent of the module's folder.
    environment.installFolder = platform::ModuleFile(&kModuleAnchor).parent_path().parent_path();
    environment.startProgram = [](const std::filesystem::path& program,
                                  const std::vector<std::string>& args) {
        return platform::StartProgram(program, args);
    };
    environment.signedIn = [] { return GetPluginFrontEnd().SignedIn(); };
    // The companion is told on the main thread, as all its calls are.
    environment.handedOver = [](const std::string& version) {
        RunOnMainThread([version] { ZyTrackEvent("版本更新", version, "", 0); });
    };
    GetUpdater().SetEnvironment(std::move(environment));
}

}  // namespace

bool AutoUpdateEnabled() {
    return g_autoUpdate;
}

void ModuleLoad() {
    CCloudMgr& mgr = GetCloudMgr();

    std::string iniPath;
    std::optional<std::filesystem::path> ini;
    if (LocateSupportFile(kSettingsFile, iniPath)) {
        ini = iniPath;
    }
    g_autoUpdate = ApplyCloudIni(ini, mgr);
    std::string deploymentPath;
    ApplyDeployment(LocateSupportFile(kDeploymentFile, deploymentPath)
                        ? std::optional<std::filesystem::path>(deploymentPath)
                        : std::nullopt);
    // Reports from other threads are shown once the main thread gets to them.
    Waker().Open();
    CoreRuntimeSetup runtime;
    runtime.uiThread = std::this_thread::get_id();
    runtime.wakeUi = [] { Waker().Wake(); };
    runtime.caption = PluginString(IDS_CAPTION);
    runtime.logFileName = kLogFile;
    SetUpCoreRuntime(mgr, GetCloudTaskMgr(), runtime);
    mgr.SetFrontEnd(&GetPluginFrontEnd());
    TranslateQtTexts();

    {
        ZyUtPushResource resource;
        if (mgr.RestoreSession()) {
            mgr.AfterSignIn();
        }
    }

    if (auto* registry = acrxSysRegistry()) {
        if (auto* stack =
                dynamic_cast<arx::CommandStack*>(registry->at("ACAD_REGISTERED_COMMANDS"))) {
            for (const CommandSpec& command : Commands()) {
                (void)stack->addCommand(kCommandGroup, command.name, command.name, command.flags,
                                        command.handler, nullptr, -1, nullptr, nullptr);
            }
        }
    }

    g_pGetUserNameMethod = &GetUserNameCallback;
    g_pGetUserAvatarMethod = &GetUserAvatarCallback;
    g_pAutoLoginMethod = &AutoLoginCallback;

    SetUpUpdater();
    if (g_autoUpdate) {
        // The host is asked here, on its main thread; the check itself runs on its own.
        GetUpdater().StartBackground(GetUpdater().LocateUpgradeFiles(), BackgroundUpdateStep());
    }
}

void ModuleUnload() {
    TearDownCoreRuntime(GetCloudMgr(), GetCloudTaskMgr());
    // Transfers are told to stop by now: the update's threads end at once, or are left to end
    // on their own with the module kept loaded.
    constexpr std::chrono::milliseconds kUpdateStopLimit(3000);
    (void)ui::CDownloadDlg::DestroyForUnload(kUpdateStopLimit);
    (void)GetUpdater().StopBackground(kUpdateStopLimit);
    Waker().Close();
    // The windows' targets can go once no worker can report to them; a worker left running
    // keeps them (and the module) as they are.
    if (!TaskManagerImpl().WorkerLeftBehind()) {
        ui::FreeRetiredNotifyTargets();
    }
    GetCloudMgr().SetFrontEnd(nullptr);
    g_pAutoLoginMethod = nullptr;
    g_pGetUserAvatarMethod = nullptr;
    g_pGetUserNameMethod = nullptr;
    // The host's application outlives the module; a later load installs the texts again.
    g_qtTexts.reset();
}

}  // namespace tolva::frame
