#pragma once
// The small rules of the cloud drive window that need no toolkit: sizes, type and state images,
// tips, the quota bar, thumbnail placement and the anchor layout.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "models/cloud_file_info.h"

namespace tolva::drive {

// Puts `item` at the front of `list`.
void InsertFirst(CloudItemList& list, CloudItemPtr item);

// A folder record that is a row of the list, not of the cloud ("返回上一级", "上传"). It keeps a
// new record's parentId of -1, which makes its check box the one that flips every row.
[[nodiscard]] CloudItemPtr MakePseudoFolder(const std::string& name);

// "%.0f B" below 1 KiB, then KB, MB, GB and TB (powers of 1024, exclusive upper bounds).
[[nodiscard]] std::string FormatFileSize(double bytes);

// Indexes of the small (16 px) and large (64 px) image lists.
namespace images {
constexpr int kSmallSyncBlue = 0;
constexpr int kSmallSyncGrey = 1;
constexpr int kSmallDotGreen = 2;
constexpr int kSmallDotGrey = 3;
constexpr int kSmallDotRed = 4;
constexpr int kSmallFolder = 5;
constexpr int kSmallBack = 6;
constexpr int kLargeUpload = 0;
constexpr int kLargeFolder = 1;
constexpr int kLargeBack = 2;
}  // namespace images

// The icon resource of each entry of the image lists, in list order.
[[nodiscard]] const int (&SmallImageIcons())[16];
[[nodiscard]] const int (&LargeImageIcons())[12];

// The row image of a file type (an extension without its dot, any case).
[[nodiscard]] int FileTypeImage(std::string_view type, bool large);

// Synchronisation state values as the list shows them.
[[nodiscard]] std::string StateText(std::int32_t state);
// -1: no image.
[[nodiscard]] int StateImage(std::int32_t state);

// Whether a local copy blocks synchronising, renaming and deleting its file: another program
// holds it open. A missing copy does not; synchronising brings it back.
[[nodiscard]] bool LocalCopyInUse(const std::string& path);

// A picture type ("png", "jpg", "jpeg", "bmp", "gif", any case) with a local copy.
[[nodiscard]] bool HasPictureThumbnail(const CloudFileInfo& record);

// The hover tip of a row: a folder's name; for a file, name, size, time and state on four lines
// joined by "\r\n". Empty for a record without a name.
[[nodiscard]] std::string HoverTip(const CloudFileInfo& record);

struct QuotaBar {
    double length = 0;  // pixels, 0 to 96
    std::string text;   // "used / total"
};
[[nodiscard]] QuotaBar MakeQuotaBar(std::int64_t used, std::int64_t total);

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    [[nodiscard]] int Width() const { return right - left; }
    [[nodiscard]] int Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

// Where a W × H picture lands, kept in proportion, in a width × height square of a thumbnail.
[[nodiscard]] Rect ThumbnailRect(double pictureWidth, double pictureHeight, int width, int height);

// Dialog units of a font in pixels, as the system converts a dialog template: the horizontal base
// unit is the average width of the 52 Latin letters (`alphabetWidth` is their total width),
// rounded; the vertical one is the font's height; x = units × base / 4, y = units × base / 8,
// rounded to the nearest pixel.
struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};
[[nodiscard]] PixelSize DialogUnitsToPixels(int unitsX, int unitsY, int alphabetWidth,
                                            int fontHeight);

// The window's size in dialog units.
inline constexpr int kWindowUnitsX = 647;
inline constexpr int kWindowUnitsY = 347;
// The window's tool tips: lines wrap at this width (pixels), and a tip shows this long after
// the pointer stopped (milliseconds).
inline constexpr int kTipMaxWidth = 260;
inline constexpr int kTipDelayMs = 300;

// `text` with every line ("\r\n" or "\n" ends one) broken into lines whose `measure` is at most
// `maxWidth`: at the last space that fits, or between characters where no space does (names and
// Chinese text have none). Lines end with "\n".
[[nodiscard]] std::string WrapTip(const std::string& text, int maxWidth,
                                  const std::function<int(const std::string&)>& measure);

// Control ids of the window.
namespace ids {
constexpr int kUserName = 9001;
constexpr int kHeader = 9002;
constexpr int kQuota = 9003;
constexpr int kList = 9004;
constexpr int kUpload = 9005;
constexpr int kDelete = 9006;
constexpr int kNewFolder = 9007;
constexpr int kRefresh = 9008;
constexpr int kIconView = 9009;
constexpr int kReportView = 9010;
constexpr int kSearchText = 9011;
constexpr int kShowCloud = 9012;
constexpr int kShowConflicts = 9013;
constexpr int kSearch = 9014;
constexpr int kStatus = 9015;
constexpr int kSignOut = 9021;
}  // namespace ids

// Every control's place in a client area of width × height when the window opens.
[[nodiscard]] std::map<int, Rect> StartLayout(int width, int height);

// Anchor flags: 1 keeps the distance to the right edge, 16 widens with the window, 2 keeps the
// distance to the bottom, 32 heightens (1 wins over 16, 2 over 32).
class AnchorTable {
public:
    // The client size the recorded places belong to.
    void SetBase(int width, int height);
    // Flags other than 1, 2, 3, 16, 18, 32, 33 and 48 are stored as 0.
    void Record(int id, int flags, const Rect& place);
    // The new places of the anchored controls for a client area of width × height; a dimension
    // below the base counts as the base, so nothing moves left or up of its recorded place.
    [[nodiscard]] std::map<int, Rect> Layout(int width, int height) const;
    [[nodiscard]] int Flags(int id) const;

private:
    struct Entry {
        int flags = 0;
        Rect place;
    };
    std::map<int, Entry> entries_;
    int baseWidth_ = 0;
    int baseHeight_ = 0;
};

// The anchors the window records after its start layout.
void RecordWindowAnchors(AnchorTable& table, const std::map<int, Rect>& layout, int width,
                         int height);

}  // namespace tolva::drive
