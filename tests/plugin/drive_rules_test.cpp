// The cloud drive window's small rules: sizes, images, states, tips, quota bar, thumbnails and
// the anchor layout.
#include <gtest/gtest.h>

#include "held_open.h"
#include "temp_dir.h"
#include "ui/drive_model/drive_rules.h"
#include "ui/drive_model/name_rules.h"

namespace tolva::drive {
namespace {

// The expected texts fit one rule: take the largest unit whose power of 1024 is not above the byte
// count, then round the quotient to a whole number. So 1500 / 1024 ≈ 1.46 gives 1 KB and 1600 /
// 1024 ≈ 1.56 gives 2 KB. 1048575 rounds up to 1024 KB without moving to MB, and TB is the top
// unit, so 5000 TB stays in TB.
TEST(DriveRules, FileSizesTakeTheUnitBelowTheNextPowerOf1024) {
    const struct {
        double bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1500, "1 KB"},
        {1600, "2 KB"},
        {1048575, "1024 KB"},
        {1048576, "1 MB"},
        {1073741824, "1 GB"},
        {1099511627776.0 * 3, "3 TB"},
        {1099511627776.0 * 5000, "5000 TB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatFileSize(c.bytes), c.text) << c.bytes;
    }
}

TEST(DriveRules, QuotaBarIsAtLeastOnePixelAndAtMostTheBar) {
    const struct {
        std::int64_t used;
        std::int64_t total;
        double length;
        const char* text;
    } cases[] = {
        {1, 1073741824, 1, "1 B / 1 GB"}, {200, 100, 96, "200 B / 100 B"},
        {0, 100, 0, "0 B / 100 B"},       {50, 100, 48, "50 B / 100 B"},
        {-1, 100, 0, "0 B / 0 B"},        {5, 0, 0, "0 B / 0 B"},
    };
    for (const auto& c : cases) {
        // The cases fit a 96-pixel bar scaled by used / total: 50 of 100 gives 48, and 200 of 100
        // is held at the full 96. One byte of 1 GB, far under a pixel, is raised to 1, while zero
        // use draws nothing. A negative use or a zero total gives an empty bar and zeroes both
        // numbers of the text.
        const QuotaBar bar = MakeQuotaBar(c.used, c.total);
        EXPECT_DOUBLE_EQ(bar.length, c.length) << c.used << "/" << c.total;
        EXPECT_EQ(bar.text, c.text);
    }
}

TEST(DriveRules, TypeAndStateImages) {
    const struct {
        const char* type;
        int small;
        int large;
    } types[] = {{"dwg", 7, 3},   {"DWG", 7, 3},   {"docx", 8, 4}, {"dxf", 9, 5},
                 {"Gif", 10, 6},  {"jpeg", 11, 7}, {"pdf", 12, 8}, {"png", 13, 9},
                 {"txt", 14, 10}, {"bmp", 15, 11}, {"", 15, 11}};
    // The type match ignores letter case ("DWG", "Gif"). Each large index sits four below its
    // small one, and an empty type gets the same pair as "bmp".
    for (const auto& t : types) {
        EXPECT_EQ(FileTypeImage(t.type, false), t.small) << t.type;
        EXPECT_EQ(FileTypeImage(t.type, true), t.large) << t.type;
    }
    const struct {
        std::int32_t state;
        const char* text;
        int image;
    } states[] = {{0, "unsynchronized", 3},     {1, "synchronized", 2},
                  {2, "unsynchronized", 3},     {4, "cloud file changed", 4},
                  {8, "local file changed", 4}, {12, "conflicted", 4},
                  {3, "unsynchronized", -1},    {-1, "unsynchronized", -1}};
    // Text and image differ outside the listed values: 3 and -1 still read as unsynchronized but
    // get image -1, whereas 0 and 2 share image 3. Values 4, 8 and 12 each have their own text but
    // share image 4.
    for (const auto& s : states) {
        EXPECT_EQ(StateText(s.state), s.text) << s.state;
        EXPECT_EQ(StateImage(s.state), s.image) << s.state;
    }
    EXPECT_EQ(SmallImageIcons()[images::kSmallBack], 30007);
    EXPECT_EQ(LargeImageIcons()[images::kLargeUpload], 30008);
}

TEST(DriveRules, TipsAndThumbnailRule) {
    CloudFileInfo file;
    file.name = "plan.png";
    file.type = "PNG";
    file.size = 2048;
    file.modifytime = "2026-03-05 14:07:09";
    file.syncState = 1;
    // The file tip is four lines joined with CRLF: the name, FormatFileSize of the size (2048
    // bytes give 2 KB), the modify time as stored, and StateText of the state.
    EXPECT_EQ(HoverTip(file),
              "File name: plan.png\r\nSize: 2 KB\r\nModify time: 2026-03-05 14:07:09\r\n"
              "Synchronize state: synchronized");
    EXPECT_FALSE(HasPictureThumbnail(file)) << "no local copy";
    file.localPath = "/w/plan.png";
    // A picture thumbnail needs both a local path and a picture type. "PNG" passes, so the type
    // check ignores case, and "dwg" turns it off again.
    EXPECT_TRUE(HasPictureThumbnail(file));
    file.type = "dwg";
    EXPECT_FALSE(HasPictureThumbnail(file));

    CloudFileInfo folder;
    folder.isFolder = true;
    folder.name = "图纸";
    EXPECT_EQ(HoverTip(folder), "图纸");
    folder.name.clear();
    EXPECT_EQ(HoverTip(folder), "");

    // Rects read left, top, right, bottom. The image is scaled to fit the 64 × 64 box and centred:
    // 200 × 100 scales by 0.32 to 64 × 32, leaving 16 above, so top 16 and bottom 48. A 30 × 30
    // image is stretched to fill the box rather than kept small.
    EXPECT_EQ(ThumbnailRect(200, 100, 64, 64), (Rect{0, 16, 64, 48}));
    EXPECT_EQ(ThumbnailRect(100, 200, 64, 64), (Rect{16, 0, 48, 64}));
    EXPECT_EQ(ThumbnailRect(30, 30, 64, 64), (Rect{0, 0, 64, 64}));
}

TEST(DriveRules, OnlyACopyAnotherProgramHoldsIsInUse) {
    const testing_support::TempDir dir;
    const auto copy = dir.Write("plan.dwg", "AC1027");
    EXPECT_FALSE(LocalCopyInUse(copy.string()));
    {
        const testing_support::HeldOpenElsewhere held(copy);
        EXPECT_TRUE(LocalCopyInUse(copy.string()));
    }
    EXPECT_FALSE(LocalCopyInUse(copy.string()));
    // Gone: synchronising brings it back, so nothing is refused.
    EXPECT_FALSE(LocalCopyInUse((dir.Path() / "missing.dwg").string()));
}

TEST(DriveRules, DialogUnitsFollowTheFont) {
    const struct {
        int alphabetWidth;  // of the 52 Latin letters
        int height;
        PixelSize window;  // 647 × 347 units
    } cases[] = {
        {312, 12, {971, 521}},   // 6 × 12: 970.5 and 520.5 round up
        {338, 13, {1132, 564}},  // 6.5 per letter rounds to 7
        {416, 16, {1294, 694}},  // 8 × 16
        {0, 0, {0, 0}},
    };
    // The cases fit units × average letter width / 4 across and units × height / 8 down, rounded,
    // with the width taken as alphabetWidth / 52 rounded. So 338 / 52 = 6.5 becomes 7, 647 × 7 / 4
    // = 1132.25 gives 1132, and 347 × 13 / 8 = 563.875 gives 564. A zero font gives a zero window.
    for (const auto& c : cases) {
        EXPECT_EQ(DialogUnitsToPixels(kWindowUnitsX, kWindowUnitsY, c.alphabetWidth, c.height),
                  c.window)
            << c.alphabetWidth << " " << c.height;
    }
}

TEST(DriveRules, TipsWrapAtTheirWidthBetweenWordsOrCharacters) {
    // One pixel per byte keeps the widths readable.
    const auto bytes = [](const std::string& text) { return static_cast<int>(text.size()); };
    const struct {
        std::string text;
        int width;
        std::string wrapped;
    } cases[] = {
        {"short", 10, "short"},
        {"two words", 5, "two\nwords"},
        {"Refresh the list.\r\n\r\nRefresh states.", 12, "Refresh the\nlist.\n\nRefresh\nstates."},
        {"abcdefghij", 4, "abcd\nefgh\nij"},
        // Whole characters only: 3 bytes each.
        {"删除选定文件", 7, "删除\n选定\n文件"},
        {"", 10, ""},
    };
    for (const auto& c : cases) {
        // Breaks fall at spaces while the next word fits: at width 12, "Refresh the" is 11 bytes
        // and adding " list." would make 17, so the line ends there. CRLF is kept as a break, so
        // the blank line survives. A word wider than the line is cut by characters. Multi-byte
        // characters stay whole: at 3 bytes each, width 7 holds two.
        EXPECT_EQ(WrapTip(c.text, c.width, bytes), c.wrapped) << c.text;
    }
}

TEST(DriveRules, AnchoredControlsFollowAGrownWindowAndStayForAShrunkOne) {
    const int w = 971;
    const int h = 564;
    const auto start = StartLayout(w, h);
    EXPECT_EQ(start.at(ids::kList), (Rect{182, 62, w, h - 20}));
    EXPECT_EQ(start.at(ids::kSearch), (Rect{w - 150, 15, w - 120, 45}));
    EXPECT_EQ(start.at(ids::kSignOut), (Rect{400, 15, 430, 45}));
    EXPECT_EQ(start.at(ids::kStatus), (Rect{182, h - 18, w, h}));

    AnchorTable anchors;
    // Recording against the start layout and size fixes the base size. A control whose flags come
    // out 0, like upload, is left out of every later layout.
    RecordWindowAnchors(anchors, start, w, h);
    EXPECT_EQ(anchors.Flags(ids::kUpload), 0);
    EXPECT_EQ(anchors.Flags(ids::kList), 48);
    EXPECT_EQ(anchors.Flags(ids::kStatus), 18);

    const auto grown = anchors.Layout(w + 100, h + 50);
    EXPECT_EQ(grown.count(ids::kUpload), 0U) << "not anchored: never moved";
    // Growing by 100 × 50, the list's right and bottom edges follow the window (h − 20 + 50 = h +
    // 30). The search button moves right by the full 100 (w − 150 becomes w − 50), and the status
    // line moves down 50 and stretches to the new right edge.
    EXPECT_EQ(grown.at(ids::kList), (Rect{182, 62, w + 100, h + 30}));
    EXPECT_EQ(grown.at(ids::kSearch), (Rect{w - 50, 15, w - 20, 45}));
    EXPECT_EQ(grown.at(ids::kSearchText), (Rect{w - 200, 15, w - 50, 45}));
    EXPECT_EQ(grown.at(ids::kStatus), (Rect{182, h + 32, w + 100, h + 50}));

    // Smaller than at the start counts as the start: nothing moves left or up.
    const auto shrunk = anchors.Layout(w - 300, h - 200);
    EXPECT_EQ(shrunk.at(ids::kList), start.at(ids::kList));
    EXPECT_EQ(shrunk.at(ids::kSearch), start.at(ids::kSearch));

    AnchorTable odd;
    odd.SetBase(100, 100);
    odd.Record(1, 17, Rect{0, 0, 10, 10});
    EXPECT_EQ(odd.Flags(1), 0) << "not a valid combination";
    odd.Record(2, 33, Rect{0, 0, 10, 10});
    // With flags 33, a 100 × 100 base and a 150 × 120 window, left and right both shift by the 50
    // of added width. The top stays, and the bottom grows by the 20 of added height.
    EXPECT_EQ(odd.Layout(150, 120).at(2), (Rect{50, 0, 60, 30}));
}

}  // namespace
}  // namespace tolva::drive

namespace tolva::drive {
namespace {

CloudItemPtr Item(bool folder, const std::string& name, std::int32_t id) {
    auto item = std::make_unique<CloudFileInfo>();
    item->isFolder = folder;
    item->name = name;
    item->id = id;
    if (!folder) {
        // For a name without a dot, rfind returns npos and npos + 1 wraps to 0, so the whole name
        // becomes the type. "site" gets type "site", while "plan.rev.dwg" gets "dwg".
        item->type = name.substr(name.rfind('.') + 1);
    }
    return item;
}

TEST(NameRules, TitlesExtensionsAndTheNamesAFolderHolds) {
    CloudFileInfo parent;
    parent.isFolder = true;
    parent.children.push_back(Item(true, "返回上一级", -1));
    parent.children.push_back(Item(true, "Drawings", 5));
    parent.children.push_back(Item(false, "plan.dwg", 7));
    parent.children.push_back(Item(false, "plan.rev.dwg", 8));
    parent.children.push_back(Item(false, "site", 9));
    parent.children.push_back(Item(true, "上传", -1));
    const CloudFileInfo& plan = *parent.children[2];
    const CloudFileInfo& revision = *parent.children[3];

    // The edit starts from the name minus the text after its last dot, so "plan.rev.dwg" gives
    // "plan.rev". A dotless file and a folder keep the whole name, and no record at all gives
    // empty text.
    EXPECT_EQ(StartNameEdit(&plan).initialText, "plan");
    EXPECT_EQ(StartNameEdit(&revision).initialText, "plan.rev");
    EXPECT_EQ(StartNameEdit(parent.children[4].get()).initialText, "site");
    EXPECT_EQ(StartNameEdit(parent.children[1].get()).initialText, "Drawings");
    EXPECT_EQ(StartNameEdit(nullptr).initialText, "");
    EXPECT_EQ(NameResult(StartNameEdit(&plan), "plan2"), "plan2.dwg");
    EXPECT_EQ(NameResult(StartNameEdit(nullptr), "New"), "New");

    const struct {
        const CloudFileInfo* record;
        std::string typed;
        NameCheck check;
    } cases[] = {
        {&plan, "plan2", NameCheck::kOk},
        {&plan, "plan", NameCheck::kUnchanged},
        {&plan, "PLAN", NameCheck::kUnchanged},
        {&plan, "plan.rev", NameCheck::kTaken},
        {&plan, "", NameCheck::kCancel},
        {&plan, "a/b", NameCheck::kInvalid},
        {&plan, "a:b", NameCheck::kInvalid},
        {nullptr, "drawings", NameCheck::kTaken},    // a folder in another letter case
        {nullptr, "plan.dwg", NameCheck::kOk},       // named like a file
        {nullptr, "返回上一级", NameCheck::kTaken},  // the pseudo row counts
        {nullptr, "上传", NameCheck::kTaken},
        {nullptr, "a|b", NameCheck::kInvalid},
        {nullptr, "New", NameCheck::kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Against the plan record, a typed stem equal to its own name, ignoring case, is
        // kUnchanged, and "plan.rev" collides with the sibling "plan.rev.dwg" once the type is
        // added back. With no record, only folder children block a name, id -1 rows included and
        // again ignoring case; the file "plan.dwg" does not. Empty text cancels, and "/", ":" and
        // "|" are refused.
        EXPECT_EQ(CheckName(StartNameEdit(c.record), c.typed, parent, c.record), c.check);
    }
}

}  // namespace
}  // namespace tolva::drive
