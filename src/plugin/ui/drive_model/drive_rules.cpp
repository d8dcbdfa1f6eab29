/*
 * Holds the free helpers the drive window's parts share: resource texts with a %s slot, size and
 * quota texts, the image numbers of file types and sync states, thumbnail fitting and the hover
 * tip. StartLayout places the controls; RecordWindowAnchors then stores each one with its resize
 * flags in an AnchorTable, whose Layout moves or stretches controls as the window grows past its
 * recorded base size. WrapTip breaks a tip into lines no wider than a measured width while keeping
 * UTF-8 sequences whole.
 */
#include "ui/drive_model/drive_rules.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include <tolva/platform/file_use.h>
#include <tolva/platform/resources.h>
#include <tolva/platform/text.h>

#include "ui/drive_model/drive_strings.h"
#include "workspace/cloud_workspace.h"

namespace tolva::drive {

std::string Text(const DriveString& entry) {
    // The entry's fallback text is what LoadResString is given for when the resource id gives
    // none.
    return platform::LoadResString(entry.id, entry.fallback);
}

std::string Text(const DriveString& entry, const std::string& value) {
    std::string text = Text(entry);
    // Only the first "%s" is replaced; a text without one comes back unchanged.
    if (const auto at = text.find("%s"); at != std::string::npos) {
        text.replace(at, 2, value);
    }
    return text;
}

void InsertFirst(CloudItemList& list, CloudItemPtr item) {
    // Appended and turned to the front: no insert in the middle of the list.
    list.push_back(std::move(item));
    // Rotating the reversed range by one moves the new last element to the front: [a, b] plus c
    // becomes [a, b, c], then [c, a, b].
    std::rotate(list.rbegin(), list.rbegin() + 1, list.rend());
}

CloudItemPtr MakePseudoFolder(const std::string& name) {
    auto record = std::make_unique<CloudFileInfo>();
    record->isFolder = true;
    record->name = name;
    // Only isFolder and the name are set; every other field keeps its default.
    return record;
}

std::string FormatFileSize(double bytes) {
    static constexpr std::array<const char*, 5> kUnits = {"B", "KB", "MB", "GB", "TB"};
    double value = bytes;
    std::size_t unit = 0;
    // Divides by 1024 until the value is under 1024 or the unit is TB: 3,000,000 bytes gives 2.86
    // MB, printed "3 MB"; 1023 stays "1023 B".
    while (unit + 1 < kUnits.size() && value >= 1024.0) {
        value /= 1024.0;
        ++unit;
    }
    std::array<char, 64> text{};
    (void)std::snprintf(text.data(), text.size(), "%.0f %s", value, kUnits[unit]);
    return text.data();
}

const int (&SmallImageIcons())[16] {
    static constexpr int kIcons[16] = {30004, 30005, 30003, 30002, 30001, 30006, 30007, 31000,
                                       31001, 31002, 31003, 31004, 31005, 31007, 31008, 30009};
    return kIcons;
}

const int (&LargeImageIcons())[12] {
    static constexpr int kIcons[12] = {30008, 30006, 30007, 31000, 31001, 31002,
                                       31003, 31004, 31005, 31007, 31008, 30009};
    return kIcons;
}

int FileTypeImage(std::string_view type, bool large) {
    struct Entry {
        std::string_view type;
        int small;
        int large;
    };
    static constexpr Entry kTypes[] = {
        {"dwg", 7, 3},  {"doc", 8, 4},   {"docx", 8, 4}, {"dxf", 9, 5},  {"gif", 10, 6},
        {"jpg", 11, 7}, {"jpeg", 11, 7}, {"pdf", 12, 8}, {"png", 13, 9}, {"txt", 14, 10},
    };
    for (const auto& entry : kTypes) {
        if (platform::EqualsIgnoreAsciiCase(type, entry.type)) {
            // Matched ignoring ASCII case, so "DOCX" gives 8 or 4 as "docx" does.
            return large ? entry.large : entry.small;
        }
    }
    // Small results stay within 7 to 15 and large within 3 to 11, inside the 16 and 12 entries of
    // the two icon lists.
    return large ? 11 : 15;
}

std::string StateText(std::int32_t state) {
    switch (state) {
        case kSyncSynchronized:
            return Text(kStateSynchronized);
        case kSyncCloudChanged:
            return Text(kStateCloudChanged);
        case kSyncLocalChanged:
            return Text(kStateLocalChanged);
        case kSyncConflicted:
            return Text(kStateConflicted);
        // State 0 and any unknown state read as unsynchronized.
        default:
            return Text(kStateUnsynchronized);
    }
}

int StateImage(std::int32_t state) {
    switch (state) {
        case 0:
        case kSyncUnsynchronized:
            return images::kSmallDotGrey;
        case kSyncSynchronized:
            return images::kSmallDotGreen;
        case kSyncCloudChanged:
        case kSyncLocalChanged:
        case kSyncConflicted:
            return images::kSmallDotRed;
        default:
            // An unknown state gets -1, no image.
            return -1;
    }
}

bool HasPictureThumbnail(const CloudFileInfo& record) {
    // Only a file with a local copy and a picture type, ignoring ASCII case, gets a picture
    // thumbnail.
    if (record.isFolder || record.localPath.empty()) {
        return false;
    }
    static constexpr std::string_view kPictures[] = {"png", "jpg", "jpeg", "bmp", "gif"};
    return std::any_of(std::begin(kPictures), std::end(kPictures), [&](std::string_view type) {
        return platform::EqualsIgnoreAsciiCase(record.type, type);
    });
}

bool LocalCopyInUse(const std::string& path) {
    return platform::IsOpenElsewhere(path);
}

std::string HoverTip(const CloudFileInfo& record) {
    // A record without a name gets no tip and a folder gets only its name; a file gets name, size,
    // time and state lines joined by "\r\n".
    if (record.name.empty()) {
        return {};
    }
    if (record.isFolder) {
        return record.name;
    }
    return Text(kLabelName) + " " + record.name + "\r\n" + Text(kLabelSize) + " " +
           FormatFileSize(static_cast<double>(record.size)) + "\r\n" + Text(kLabelTime) + " " +
           record.modifytime + "\r\n" + Text(kLabelState) + " " + StateText(record.syncState);
}

QuotaBar MakeQuotaBar(std::int64_t used, std::int64_t total) {
    QuotaBar bar;
    // A negative use or a total of 0 or less gives the text "0 B / 0 B" and leaves the length as
    // constructed.
    if (used < 0 || total <= 0) {
        bar.text = FormatFileSize(0) + " / " + FormatFileSize(0);
        return bar;
    }
    // The bar is 96 long: 50 of 100 gives 48; any use below one unit is raised to 1 so it stays
    // visible, and use above the total stops at 96.
    bar.length = static_cast<double>(used) / static_cast<double>(total) * 96.0;
    if (bar.length > 0 && bar.length < 1) {
        bar.length = 1;
    }
    bar.length = std::min(bar.length, 96.0);
    bar.text = FormatFileSize(static_cast<double>(used)) + " / " +
               FormatFileSize(static_cast<double>(total));
    return bar;
}

Rect ThumbnailRect(double pictureWidth, double pictureHeight, int width, int height) {
    Rect rect{0, 0, width, height};
    // The longer side fills the box and the other is centred: a 200 x 100 picture in 96 x 96 draws
    // 48 high, from top 24 to bottom 72.
    if (pictureHeight < pictureWidth) {
        const int drawn = static_cast<int>(pictureHeight / pictureWidth * height);
        rect.top = (height - drawn) / 2;
        rect.bottom = rect.top + drawn;
    } else if (pictureWidth < pictureHeight) {
        const int drawn = static_cast<int>(pictureWidth / pictureHeight * width);
        rect.left = (width - drawn) / 2;
        rect.right = rect.left + drawn;
    }
    return rect;
}

std::map<int, Rect> StartLayout(int width, int height) {
    // Turns x, y, width, height into a Rect of left, top, right, bottom.
    const auto at = [](int x, int y, int w, int h) { return Rect{x, y, x + w, y + h}; };
    std::map<int, Rect> places{
        {ids::kUserName, at(0, 20, 180, 18)},
        {ids::kHeader, at(60, 45, 60, 60)},
        {ids::kQuota, at(40, 115, 100, 22)},
        {ids::kStatus, at(182, height - 18, width - 182, 18)},
        {ids::kShowCloud, at(0, 175, 180, 25)},
        {ids::kShowConflicts, at(0, 200, 180, 25)},
        {ids::kSearchText, at(width - 300, 15, 150, 30)},
        {ids::kList, at(182, 62, width - 182, height - 82)},
    };
    const int left[] = {ids::kUpload, ids::kDelete, ids::kNewFolder, ids::kRefresh, ids::kSignOut};
    for (int i = 0; i < 5; ++i) {
        // The left buttons sit 50 apart from x 200 to 400; the right ones end 20 pixels short of
        // the window's right edge.
        places[left[i]] = at(200 + 50 * i, 15, 30, 30);
    }
    const int right[] = {ids::kSearch, ids::kReportView, ids::kIconView};
    for (int i = 0; i < 3; ++i) {
        places[right[i]] = at(width - 150 + 50 * i, 15, 30, 30);
    }
    return places;
}

void AnchorTable::SetBase(int width, int height) {
    baseWidth_ = width;
    baseHeight_ = height;
}

void AnchorTable::Record(int id, int flags, const Rect& place) {
    // Allowed flags are 1 or 16 for the right edge, 2 or 32 for the bottom, and their pairs; any
    // other value is stored as 0, which Layout skips.
    static constexpr int kValid[] = {1, 2, 3, 16, 18, 32, 33, 48};
    const bool valid = std::find(std::begin(kValid), std::end(kValid), flags) != std::end(kValid);
    entries_[id] = Entry{valid ? flags : 0, place};
}

int AnchorTable::Flags(int id) const {
    const auto it = entries_.find(id);
    return it == entries_.end() ? 0 : it->second.flags;
}

std::map<int, Rect> AnchorTable::Layout(int width, int height) const {
    // The window never counts as smaller than its base size, so controls never move left or up of
    // their recorded places.
    const int w = std::max(width, baseWidth_);
    const int h = std::max(height, baseHeight_);
    std::map<int, Rect> places;
    for (const auto& [id, entry] : entries_) {
        if (entry.flags == 0) {
            continue;
        }
        Rect place = entry.place;
        // Flag 1 keeps the distance to the right edge and the width: base 800, right 780, width
        // 30, window 1000 gives right 980, left 950; flag 16 instead moves only the right edge,
        // stretching the control.
        if ((entry.flags & 1) != 0) {
            place.right = w + entry.place.right - baseWidth_;
            place.left = place.right - entry.place.Width();
        } else if ((entry.flags & 16) != 0) {
            place.right = entry.place.right + w - baseWidth_;
        }
        // Flags 2 and 32 do the same for the bottom edge and the height.
        if ((entry.flags & 2) != 0) {
            place.bottom = h + entry.place.bottom - baseHeight_;
            place.top = place.bottom - entry.place.Height();
        } else if ((entry.flags & 32) != 0) {
            place.bottom = entry.place.bottom + h - baseHeight_;
        }
        // Controls stored with flag 0 are missing from the result and keep their place.
        places[id] = place;
    }
    return places;
}

void RecordWindowAnchors(AnchorTable& table, const std::map<int, Rect>& layout, int width,
                         int height) {
    table.SetBase(width, height);
    for (const auto& [id, place] : layout) {
        int flags = 0;
        // The search controls and view buttons move with the right edge, the list stretches both
        // ways (48), and the status line moves down and stretches right (18).
        if (id == ids::kSearchText || id == ids::kSearch || id == ids::kIconView ||
            id == ids::kReportView) {
            flags = 1;
        } else if (id == ids::kList) {
            flags = 48;
        } else if (id == ids::kStatus) {
            flags = 18;
        }
        table.Record(id, flags, place);
    }
}

PixelSize DialogUnitsToPixels(int unitsX, int unitsY, int alphabetWidth, int fontHeight) {
    // Example: alphabet width 364, font height 16 gives baseX (14 + 1) / 2 = 7; 100 x 50 units
    // give (700 + 2) / 4 = 175 and (800 + 4) / 8 = 100 pixels.
    const int baseX = (alphabetWidth / 26 + 1) / 2;
    const auto scale = [](int units, int base, int divisor) {
        // Rounded to the nearest, as MulDiv does.
        const long long product = static_cast<long long>(units) * base;
        return static_cast<int>((product + divisor / 2) / divisor);
    };
    return {scale(unitsX, baseX, 4), scale(unitsY, fontHeight, 8)};
}

namespace {

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t SequenceLength(unsigned char lead) {
    // 0xF0 to 0xF7 start 4 bytes, 0xE0 to 0xEF 3, 0xC0 to 0xDF 2; 0xF8 and above and every byte
    // below 0xC0 count as 1.
    if (lead >= 0xF0 && lead < 0xF8) {
        return 4;
    }
    if (lead >= 0xE0) {
        return lead < 0xF0 ? 3 : 1;
    }
    return lead >= 0xC0 ? 2 : 1;
}

void WrapLine(std::string_view line, int maxWidth,
              const std::function<int(const std::string&)>& measure, std::string& out) {
    while (!line.empty()) {
        // The longest run of whole characters that fits (at least one character).
        std::size_t fits = 0;
        std::size_t lastSpace = std::string_view::npos;
        for (std::size_t at = 0; at < line.size();) {
            // Capped at the line's end, so a sequence cut short at the end is still taken whole.
            const std::size_t next =
                std::min(line.size(), at + SequenceLength(static_cast<unsigned char>(line[at])));
            // The first character is always taken without measuring, so each pass consumes at
            // least one character even when it alone is wider than maxWidth.
            if (fits > 0 && measure(std::string(line.substr(0, next))) > maxWidth) {
                break;
            }
            if (line[at] == ' ') {
                lastSpace = at;
            }
            fits = next;
            at = next;
        }
        // When the line did not fit and a space after its first byte fits, the break goes there
        // and the space is dropped: "ab cd" with "ab c" too wide gives "ab" and then "cd".
        if (fits < line.size() && lastSpace != std::string_view::npos && lastSpace > 0) {
            out.append(line.substr(0, lastSpace));
            out += '\n';
            line.remove_prefix(lastSpace + 1);
            continue;
        }
        // Without a usable space the break falls after the last character that fits, inside a
        // word.
        out.append(line.substr(0, fits));
        out += '\n';
        line.remove_prefix(fits);
    }
}

}  // namespace

std::string WrapTip(const std::string& text, int maxWidth,
                    const std::function<int(const std::string&)>& measure) {
    std::string out;
    std::string_view rest(text);
    while (true) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A "\r\n" ending counts as "\n", so the hover tip's lines wrap without their "\r".
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Empty lines stay as empty lines.
        if (line.empty()) {
            out += '\n';
        } else {
            WrapLine(line, maxWidth, measure, out);
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    // Every line was given a "\n", so at least one is there to drop: "a\r\nb" gives "a\nb" and an
    // empty text gives an empty result.
    out.pop_back();  // the last line's end
    return out;
}

}  // namespace tolva::drive
