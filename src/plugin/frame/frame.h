#pragma once
// Module entry and unload, the settings file, command registration and the frame helpers.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <tolva/hostapi/arx.h>
#include <tolva/platform/resources.h>

#include "client/settings_files.h"
#include "ui/strings.h"

class QWidget;

namespace tolva {
class CCloudMgr;
class CCloudTaskManager;
class Updater;
}  // namespace tolva

namespace tolva::frame {

inline constexpr const char* kCommandGroup = "QarnCloud";
inline constexpr const char* kLogFile = "QarnCloud.log";

struct CommandSpec {
    const char* name;
    std::int32_t flags;
    arx::CommandFunction handler;
};
// The five commands in the order they are registered.
[[nodiscard]] const CommandSpec (&Commands())[5];

// The process-wide cloud manager, made on first use.
[[nodiscard]] CCloudMgr& GetCloudMgr();
// The process-wide task manager, made on first use.
[[nodiscard]] CCloudTaskManager& GetCloudTaskMgr();

// The support files, read at load as every front end reads them.
using tolva::ApplyCloudIni;
using tolva::ApplyDeployment;
using tolva::kSettingsFile;
using tolva::kSettingsSection;

// The process-wide updater.
[[nodiscard]] Updater& GetUpdater();
// Runs `step` on the main thread soon, while the module stays loaded (dropped at unload).
void RunOnMainThread(const std::function<void()>& step);

void ModuleLoad();
void ModuleUnload();
// Whether the last load turned automatic updating on.
[[nodiscard]] bool AutoUpdateEnabled();

// Finds a file along the host's support path; `fullPath` is left alone when it is not found.
[[nodiscard]] bool LocateSupportFile(const std::string& name, std::string& fullPath);

// Warning box owned by the host's main frame; with `ask`, OK and Cancel. Returns the answer.
int ShowWarning(const std::string& text, const std::string& caption, bool ask);
// The host's main frame (null when it has none), the owner of the module's modeless dialogs.
[[nodiscard]] QWidget* HostFrameWindow();

// While it lives, dialogs, strings and pictures come from the plug-in's resources.
class ZyUtPushResource {
public:
    ZyUtPushResource();
    virtual ~ZyUtPushResource();
    ZyUtPushResource(const ZyUtPushResource&) = delete;
    ZyUtPushResource& operator=(const ZyUtPushResource&) = delete;

private:
    const platform::ResourceModule* saved_;
};

// Account pages: the personal centre and the account settings of the signed-in user.
[[nodiscard]] std::string UserCenterAddress(const std::string& jzUrl, std::int32_t userId,
                                            const std::string& userToken);
[[nodiscard]] std::string UserSettingAddress(const std::string& profileUrl, std::int32_t userId,
                                             const std::string& userToken);

// Runs the cloud drive window modally for the signed-in user; tests put their own runner in its
// place. Gives the runner that was set.
using CloudDriveRunner = std::function<void()>;
CloudDriveRunner SetCloudDriveRunner(CloudDriveRunner runner);
void RunCloudDriveWindow();
// Opens a drawing in the host, from the host's application context.
void OpenDrawingInHost(const std::string& path);

// Callbacks handed to the companion library.
std::string GetUserNameCallback();
std::string GetUserAvatarCallback();
bool AutoLoginCallback();

}  // namespace tolva::frame
