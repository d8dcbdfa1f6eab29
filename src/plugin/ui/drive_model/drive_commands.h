#pragma once
// The commands of the cloud drive window on its items: upload, delete, new folder, synchronise,
// move to, rename, download to, and the click and double click on file rows. `picked` are the
// rows checked or selected in the view shown.
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/drive_model/drive_view.h"

namespace tolva {
class CCloudMgr;
}  // namespace tolva

namespace tolva::drive {

class DriveBrowser;
class TransferReports;

class DriveCommands {
public:
    DriveCommands(CCloudMgr& mgr, DriveView& view, const DriveServices& services,
                  DriveBrowser& browser, TransferReports& reports)
        : mgr_(mgr), view_(view), services_(services), browser_(browser), reports_(reports) {}

    // Synchronises the file of a row through a task that reports to the window; the task's
    // result updates the row. 1 when the file is synchronised or its transfer started.
    std::int32_t SynchroniseRow(int index);

    // The records the commands act on: the picked rows without the pseudo rows.
    [[nodiscard]] std::vector<int> CollectSelection(const std::vector<int>& picked) const;
    [[nodiscard]] MenuState ContextMenuState(const std::vector<int>& picked);
    void Upload();
    void Delete(const std::vector<int>& picked);
    void NewFolder();
    void SyncSelected(const std::vector<int>& picked);
    void MoveTo(const std::vector<int>& picked);
    void Rename(const std::vector<int>& picked);
    void DownloadTo(const std::vector<int>& picked);
    // A click on a row (column: the report view's column); the icon view's "upload" item uploads.
    void ClickRow(int index, int column);
    // A double click on a file row: opens its local copy, or offers to synchronise it.
    void OpenFileRow(int index);

private:
    // Some rows, all of them files.
    [[nodiscard]] bool AllFiles(const std::vector<int>& rows) const;
    // The row of the one file the picked rows hold, when they hold exactly one and no folder.
    [[nodiscard]] std::optional<int> OneFile(const std::vector<int>& picked) const;
    [[nodiscard]] bool InUse(const CloudFileInfo& record) const;
    // Synchronises one file row with a ticket; a copy in use is refused with its message.
    void SyncOne(int index);

    CCloudMgr& mgr_;
    DriveView& view_;
    const DriveServices& services_;
    DriveBrowser& browser_;
    TransferReports& reports_;
};

}  // namespace tolva::drive
