/*
 * Lists the cloud drive window's texts as constexpr entries, each a string-table id, the table's
 * text and an English fallback, and gathers them in kAllDriveStrings for the string table. Code
 * fetches an entry through Text, which gives the current module's text for the id, or the fallback
 * when that text cannot be loaded. The second Text overload also puts a value in place of the
 * entry's %s. Tips and messages break their lines with "\r\n". A few captions from the window's
 * own resource sit apart as plain views.
 */
#pragma once
// The cloud drive window's entries of the plug-in's string table: each id with the table's text
// and the English text shown when the table lacks it.
#include <string>
#include <string_view>

namespace tolva::drive {

// An entry is plain data over string literals, which live for the whole program, so its views
// never dangle and the entry can be constexpr and copied into kAllDriveStrings.
struct DriveString {
    int id;
    std::string_view text;      // the string table's entry
    std::string_view fallback;  // when the entry cannot be loaded
};

// Tool tips of the window's controls.
inline constexpr DriveString kTipUpload{43314, "上传单个文件。", "Upload a single file."};
// The doubled \r\n leaves a blank line between the summary and the note; WrapTip ends a line at
// each \r\n, so the blank line survives wrapping.
inline constexpr DriveString kTipDelete{
    43315, "删除选定文件夹或文件。\r\n\r\n若选定的文件夹不为空，则不会被删除。",
    "Delete selected folder or file.\r\n\r\nIf the selected folder is not empty, it will not be "
    "deleted."};
inline constexpr DriveString kTipNewFolder{43316, "新建文件夹。", "New folder."};
inline constexpr DriveString kTipRefresh{
    43317, "刷新当前文件列表。\r\n\r\n刷新当前目录和文件状态。",
    "Refresh the current file list.\r\n\r\nRefresh the current directory and file status."};
inline constexpr DriveString kTipSignOut{43318, "退出登录。", "Exit login."};
inline constexpr DriveString kTipShowCloud{43319, "显示云图文件夹和文件。",
                                           "Display cloud folder and file."};
inline constexpr DriveString kTipShowConflicts{
    43320,
    "显示产生冲突的文件。\r\n\r\n当文件本地和云端都被修改时，会把本地修改的文件移至当前目录。",
    "Display comfilct files.\r\n\r\nWhen files are modified both locally and in the cloud, they "
    "are moved to the current directory."};
inline constexpr DriveString kTipSearch{43321, "查询当前目录匹配文件。",
                                        "Query the current directory matching file."};
inline constexpr DriveString kTipReportView{
    43322, "以列表形式显示当前目录文件夹和文件信息。",
    "Displays the current directory folder and file information in a list."};
inline constexpr DriveString kTipIconView{
    43323, "以图标形式显示当前目录文件夹和文件信息。",
    "Displays the current directory folder and file information as icons."};

// Texts of the window.
inline constexpr DriveString kAskDelete{43283, "是否删除选定的文件夹或文件？",
                                        "Delete the selected folders or files?"};
inline constexpr DriveString kNewFolderFailed{43284, "文件夹创建失败", "Fail to create directory"};
// Caption of the list's back-to-list row, the Row whose record is null.
inline constexpr DriveString kBackToList{43285, "返回列表", "Back to list"};
// FolderPicker::Fill puts a pseudo-folder of this name first in the shown folder's children
// whenever it is inside a folder, and OpenRow on row 0 then goes up instead of entering that
// record.
inline constexpr DriveString kGoBack{43293, "返回上一级", "Go back"};
// Another row name for MakePseudoFolder, like kGoBack, so its record is not one of the cloud's.
inline constexpr DriveString kUploadItem{43294, "上传", "Upload"};
inline constexpr DriveString kSyncStart{43295, "开始同步", "Sync Start"};
inline constexpr DriveString kSyncFinished{43296, "同步完成", "Sync Finished"};
inline constexpr DriveString kSyncFailed{43297, "同步失败", "Sync Failed"};
inline constexpr DriveString kAskSyncFile{
    43298, "文件未同步到本地，是否进行同步操作？",
    "File is not synchronized to the local, whether the synchronization operation?"};
inline constexpr DriveString kSelectFolder{43299, "请选择文件夹: ", "Select Folder: "};
inline constexpr DriveString kAskSyncSelected{43300, "同步所选文件?",
                                              "Synchronize selected files?"};
// Its %s is filled through the two-argument Text, as with kEditSetAside.
inline constexpr DriveString kDownloadNotStarted{43301, "%s 下载任务添加失败",
                                                 "%s download failed."};
inline constexpr DriveString kAskOverwrite{43302, "本地文件已存在，是否覆盖？",
                                           "Local file already exists, is it covered?"};
inline constexpr DriveString kFileExists{43303, "文件已存在。", "File already exists."};
inline constexpr DriveString kRenameFailed{43304, "重命名失败。", "Fail to rename"};
inline constexpr DriveString kNoConnection{43324, "无法建立网络连接。",
                                           "Unable to establish internet connection."};
// For a local copy that another program holds open, which LocalCopyInUse treats as blocking
// synchronising, renaming and deleting its file.
inline constexpr DriveString kFileInUse{
    43325, "文件正在被使用，请先关闭文件再操作",
    "File is being used. Please close the file before you operate."};

// Status texts of our own: what became of a local edit, and a list that could not be read.
inline constexpr DriveString kEditSetAside{43340, "（本地修改已另存为冲突文件 %s）",
                                           "(the local edit was kept as the conflict copy %s)"};
// Unlike kEditSetAside, this entry has no %s, so the one-argument Text serves.
inline constexpr DriveString kEditNotSetAside{
    43341, "（本地修改无法另存为冲突文件，本地文件未改动）",
    "(the local edit could not be kept as a conflict copy; the local file is unchanged)"};
inline constexpr DriveString kListFailed{43342, "无法读取文件列表。",
                                         "The file list could not be read."};
inline constexpr DriveString kSignInAgain{43343, "登录已失效，请重新登录。",
                                          " The sign-in is no longer valid: please sign in again."};

// The name dialog's messages.
inline constexpr DriveString kNameInvalid{43326, "文件或文件名称不合法。",
                                          "File or file name is not valid"};
inline constexpr DriveString kNameTaken{43327, "文件或文件名称已存在。",
                                        "File or file name already exists."};

// The list's state names and tip labels.
inline constexpr DriveString kStateUnsynchronized{43205, "未同步", "unsynchronized"};
inline constexpr DriveString kStateSynchronized{43206, "已同步", "synchronized"};
inline constexpr DriveString kStateConflicted{43207, "冲突", "conflicted"};
inline constexpr DriveString kStateCloudChanged{43208, "云端更改", "cloud file changed"};
inline constexpr DriveString kStateLocalChanged{43309, "本地更改", "local file changed"};
// The labels come in the order of HoverTip's four lines for a file: name, size, time, state.
inline constexpr DriveString kLabelName{43310, "文件名:", "File name:"};
inline constexpr DriveString kLabelSize{43311, "文件大小:", "Size:"};
inline constexpr DriveString kLabelTime{43312, "修改时间:", "Modify time:"};
inline constexpr DriveString kLabelState{43313, "同步状态:", "Synchronize state:"};

// Column headings.
inline constexpr DriveString kColumnName{43286, "名称", "Name"};
inline constexpr DriveString kColumnSize{43287, "大小", "Size"};
inline constexpr DriveString kColumnDate{43290, "时间", "Date"};
inline constexpr DriveString kColumnState{43291, "状态", "State"};
// Headings are in column order: Name, Size and Date come from a Row's strings, while State and
// this one (columns 3 and 4) come from the record.
inline constexpr DriveString kColumnSync{43292, "是否同步", "Synchroniz"};

// Texts of the window's own resource, not of the string table.
inline constexpr std::string_view kWindowCaption = "我的云盘";
inline constexpr std::string_view kShowCloudText = "所有文件";
inline constexpr std::string_view kShowConflictsText = "冲突文件";
inline constexpr std::string_view kUserNamePlaceholder = "User Name";

// Every entry above, for the string table.
inline constexpr DriveString kAllDriveStrings[] = {
    kTipUpload,         kTipDelete,
    kTipNewFolder,      kTipRefresh,
    kTipSignOut,        kTipShowCloud,
    kTipShowConflicts,  kTipSearch,
    kTipReportView,     kTipIconView,
    kAskDelete,         kNewFolderFailed,
    kBackToList,        kGoBack,
    kUploadItem,        kSyncStart,
    kSyncFinished,      kSyncFailed,
    kAskSyncFile,       kSelectFolder,
    kAskSyncSelected,   kDownloadNotStarted,
    kAskOverwrite,      kFileExists,
    kRenameFailed,      kNoConnection,
    kFileInUse,         kStateUnsynchronized,
    kStateSynchronized, kStateConflicted,
    kStateCloudChanged, kStateLocalChanged,
    kLabelName,         kLabelSize,
    kLabelTime,         kLabelState,
    kColumnName,        kColumnSize,
    kColumnDate,        kColumnState,
    kColumnSync,        kNameInvalid,
    kNameTaken,         kEditSetAside,
    kEditNotSetAside,   kListFailed,
    kSignInAgain,
};

// The current module's text of `entry`, or its fallback.
[[nodiscard]] std::string Text(const DriveString& entry);
// The same with its "%s" replaced by `value`.
[[nodiscard]] std::string Text(const DriveString& entry, const std::string& value);

}  // namespace tolva::drive
