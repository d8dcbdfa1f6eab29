#pragma once
// What the parts of the cloud drive window's model share: the rows, the tickets of transfers, the
// window as the model drives it, the services it asks, and the refresh flags.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "models/cloud_file_info.h"

namespace tolva::drive {

// RefreshView flags.
constexpr int kRefreshUser = 1;
constexpr int kRefreshQuota = 2;
constexpr int kRefreshFolder = 4;
constexpr int kRefreshConflicts = 8;

// One row of the list. Column 3 and 4 (state, synchronise icon) come from the record.
struct Row {
    CloudFileInfo* record = nullptr;  // null: the "back to list" row
    int image = -1;                   // in the image list of the current view
    std::string name;
    std::string size;  // "-" for folders
    std::string date;
    // The conflict view lists copies, not synchronisation states.
    bool showState = true;
};

// What a transfer task carries so that its report finds its row again.
struct RowTicket {
    std::int32_t row = -1;
    std::int32_t parentId = -1;
    std::int32_t id = -1;
};

// The window as the model drives it.
class DriveView {
public:
    virtual ~DriveView() = default;
    virtual void SetUserName(const std::string& name) = 0;
    virtual void SetQuota(std::int64_t used, std::int64_t total) = 0;
    // The model's rows changed (all of them); redrawing is off while the model refills.
    virtual void RowsChanged() = 0;
    virtual void RowChanged(int index) = 0;
    // The rows stay; their pictures changed.
    virtual void Repaint() = 0;
    virtual void SetRefreshing(bool on) = 0;
    virtual void SetStatus(const std::string& text) = 0;
    // A service call runs on this thread and the window waits for it (the wait cursor).
    virtual void SetBusy(bool busy) = 0;
    // A message box with the module's caption.
    virtual void ShowMessage(const std::string& text) = 0;
    // The styles, image list and arrangement of a view.
    virtual void SwitchView(bool report) = 0;
    virtual void SetFilterChecks(bool cloud) = 0;
    virtual void SetRefreshEnabled(bool enabled) = 0;
    // Thumbnails of the icon view, kept by the window under the content id: a picture file made
    // into one on white (`onWindowColour` false) or on the window's colour.
    virtual void ClearThumbnails() = 0;
    virtual bool MakeThumbnail(std::int32_t refid, const std::string& path,
                               bool onWindowColour) = 0;

    // What the commands ask of the user. OK/Cancel with the module's caption: true for OK.
    virtual bool Confirm(const std::string& text) = 0;
    // A local file to upload (drawings offered first); nothing when the user cancelled.
    virtual std::optional<std::string> ChooseUploadFile() = 0;
    // A local folder to download into; nothing when the user cancelled.
    virtual std::optional<std::string> ChooseLocalFolder(const std::string& title) = 0;
    // The name dialog over `parent`'s children (record null: a new folder); nothing on cancel.
    virtual std::optional<std::string> AskName(const CloudFileInfo& parent,
                                               const CloudFileInfo* record) = 0;
    // The cloud folder dialog; the chosen folder's id, nothing on cancel.
    virtual std::optional<std::int32_t> ChooseCloudFolder() = 0;
    // A synchronised drawing opens in the host: the window closes with OK, then the host opens
    // it in its application context.
    virtual void OpenDrawing(const std::string& path) = 0;
    // Any other local copy opens with the system's opener.
    virtual void OpenDocument(const std::string& path) = 0;
};

// Which items of the context menu are enabled.
struct MenuState {
    bool synchronise = false;
    bool remove = false;
    bool moveTo = false;
    bool rename = false;
    bool downloadTo = false;
    bool operator==(const MenuState&) const = default;
};

struct DriveServices {
    // Whether a connection to the address can be made (the login page's server).
    std::function<bool(const std::string& address)> checkConnection;
    // Whether a local copy cannot be touched: another program holds it open, or it is gone.
    std::function<bool(const std::string& path)> inUse;
    // The host's wildcard match of a name against a pattern.
    std::function<bool(const std::string& text, const std::string& pattern)> wildcardMatch;
};

}  // namespace tolva::drive
