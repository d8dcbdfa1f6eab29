// The package reader over archives made here, byte by byte, with zlib for the deflated entries.
#include <iconv.h>
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <optional>

#include "bytes.h"
#include "held_open.h"
#include "package/package_reader.h"
#include "temp_dir.h"
#include "zip_writer.h"

namespace tolva::package {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using namespace tolva::package::testing;

// Opens the archive and extracts every entry; the first failure's reason, or 0.
int ExtractAll(const TempDir& dir, const std::string& zip, const fs::path& into,
               std::vector<std::string>* names = nullptr) {
    const fs::path package = dir.Write("update.zip", zip);
    PackageReader reader;
    Failure failure;
    if (!reader.Open(package, &failure)) {
        std::cout << "not opened: " << failure.message << "\n";
        return failure.reason;
    }
    for (int i = 0; i < reader.EntryCount(); ++i) {
        if (names != nullptr) {
            names->push_back(reader.EntryName(i));
        }
        if (!reader.Extract(i, into, &failure)) {
            std::cout << "extraction stopped: " << failure.message << "\n";
            return failure.reason;
        }
    }
    return 0;
}

TEST(PackageReader, ExtractsEntriesInFileOrderIntoTheirFolders) {
    TempDir dir;
    const fs::path into = dir.Path() / "install";
    fs::create_directories(into);
    const std::string big = testing_support::RandomBytes(300000, 3) + std::string(200000, 'x');
    ZipEntry exe{"bin/QarnStart.exe", "MZ program", 8};
    exe.attributes = 0100755U << 16;
    ZipEntry readOnly{"readme.txt", "do not edit", 0, 0, 0x0014, 0x01};
    const std::vector<ZipEntry> entries = {
        {"dir/", "", 0, 0, 0x0314, 040755U << 16},
        {"dir/file", big},
        {"C:\\plans\\a.dwg", "AC1027", 0},
        exe,
        readOnly,
    };
    std::vector<std::string> names;
    ZipOptions options;
    options.comment = std::string(65535, 'c');
    options.reverseDirectory = true;
    ASSERT_EQ(ExtractAll(dir, MakeZip(entries, options), into, &names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"dir\\", "dir\\file", "C:\\plans\\a.dwg",
                                               "bin\\QarnStart.exe", "readme.txt"}))
        << "file order, whatever the directory's order";
    EXPECT_TRUE(ReadFile(into / "dir" / "file") == big);
    EXPECT_EQ(ReadFile(into / "plans" / "a.dwg"), "AC1027") << "the drive letter is dropped";
    EXPECT_EQ(ReadFile(into / "bin" / "QarnStart.exe"), "MZ program");
    EXPECT_NE(fs::status(into / "bin" / "QarnStart.exe").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_EQ(fs::status(into / "readme.txt").permissions() & fs::perms::owner_write,
              fs::perms::none);
    struct stat st {};
    ASSERT_EQ(::stat((into / "plans" / "a.dwg").c_str(), &st), 0);
    std::tm local{};
    const std::time_t mtime = st.st_mtime;
    localtime_r(&mtime, &local);
    EXPECT_EQ(local.tm_year + 1900, 2026);
    EXPECT_EQ(local.tm_mday, 4);
    EXPECT_EQ(local.tm_sec, 8);
    // Nothing but the entries: no temporary files left.
    std::size_t files = 0;
    for (const auto& item : fs::recursive_directory_iterator(into)) {
        files += item.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 4U);
}

TEST(PackageReader, NamesReplaceInstalledFilesWhateverTheirCase) {
    TempDir dir;
    const fs::path into = dir.Path() / "install";
    (void)dir.Write("install/Bin/QarnCloud.dll", "old module");
    (void)dir.Write("install/Bin/Help/index.html", "old help");
    const std::vector<ZipEntry> entries = {
        {"bin/qarncloud.DLL", "new module"},
        {"BIN/help/Index.HTML", "new help"},
        {"bin/New/file.txt", "new file"},
    };
    ASSERT_EQ(ExtractAll(dir, MakeZip(entries), into), 0);
    EXPECT_EQ(ReadFile(into / "Bin" / "QarnCloud.dll"), "new module");
    EXPECT_EQ(ReadFile(into / "Bin" / "Help" / "index.html"), "new help");
    EXPECT_EQ(ReadFile(into / "Bin" / "New" / "file.txt"), "new file") << "new names as stored";
    std::vector<std::string> top;
    for (const auto& item : fs::directory_iterator(into)) {
        top.push_back(item.path().filename().string());
    }
    EXPECT_EQ(top, std::vector<std::string>{"Bin"}) << "no second folder beside the first";
}

TEST(PackageReader, NamesComeFromTheUtf8FlagOrTheLegacyCodePage) {
    TempDir dir;
    ZipEntry legacy{ToGbk("图纸/首层.dwg"), "a", 0};
    legacy.madeBy = 0x0014;
    ZipEntry flagged{"说明.txt", "b", 0, 0x0800};
    std::vector<std::string> names;
    ASSERT_EQ(ExtractAll(dir, MakeZip({legacy, flagged}), dir.Path() / "out", &names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"图纸\\首层.dwg", "说明.txt"}));
    EXPECT_EQ(ReadFile(dir.Path() / "out" / "图纸" / "首层.dwg"), "a");
    EXPECT_EQ(ReadFile(dir.Path() / "out" / "说明.txt"), "b");
}

TEST(PackageReader, DamageHasItsReasonAndWritesNothingOutside) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        ZipOptions options;
        int reason;
    };
    ZipEntry method12{"a.txt", "data", 12};
    ZipEntry encrypted{"a.txt", "data", 0, 0x0001};
    const std::vector<Case> cases = {
        {"method 12", {method12}, {}, kDamaged},
        {"encrypted", {encrypted}, {}, kEncrypted},
        {"two entries at one offset", {{"a", "1", 0}, {"b", "2", 0}}, {"", false, true}, kDamaged},
        {"../x", {{"../x", "evil", 0}}, {}, kDamaged},
        {"a/../../x", {{"a/../../x", "evil", 0}}, {}, kDamaged},
        {"..\\x", {{"..\\x", "evil", 0}}, {}, kDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path into = dir.Path() / "install" / "inner";
        fs::create_directories(into);
        EXPECT_EQ(ExtractAll(dir, MakeZip(c.entries, c.options), into), c.reason);
        EXPECT_FALSE(fs::exists(dir.Path() / "install" / "x"));
        EXPECT_FALSE(fs::exists(dir.Path() / "x"));
    }
    TempDir dir;
    EXPECT_EQ(ExtractAll(dir, "not an archive at all", dir.Path()), kNoEndRecord);
    EXPECT_EQ(ExtractAll(dir, "", dir.Path()), kNoEndRecord);
}

TEST(PackageReader, AWrongChecksumLeavesTheOldFileAsItWas) {
    TempDir dir;
    const fs::path into = dir.Path() / "install";
    const auto old = dir.Write("install/QarnLoader.exe", "the working loader");
    ZipEntry damaged{"QarnLoader.exe", std::string(100000, 'n')};
    damaged.crc = 12345;
    EXPECT_EQ(ExtractAll(dir, MakeZip({damaged}), into), kBadChecksum);
    EXPECT_EQ(ReadFile(old), "the working loader");
    EXPECT_EQ(std::distance(fs::directory_iterator(into), fs::directory_iterator()), 1)
        << "no temporary file left";
}

TEST(PackageReader, DataDescriptorsLinksAndFilesInUse) {
    TempDir dir;
    const fs::path into = dir.Path() / "install";
    fs::create_directories(into);
    // The sizes after the data.
    ZipEntry described{"late.txt", "sizes come after the data", 8};
    described.descriptor = true;
    ASSERT_EQ(ExtractAll(dir, MakeZip({described}), into), 0);
    EXPECT_EQ(ReadFile(into / "late.txt"), "sizes come after the data");

    // A link entry is never made; an existing link is replaced, not written through.
    const auto outside = dir.Write("outside.txt", "outside");
    fs::create_symlink(outside, into / "linked.txt");
    ZipEntry link{"evil-link", "/etc/passwd", 0};
    link.attributes = 0120777U << 16;
    ASSERT_EQ(ExtractAll(dir, MakeZip({link, {"linked.txt", "replaced", 0}}), into), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(into / "evil-link")));
    EXPECT_FALSE(fs::is_symlink(into / "linked.txt"));
    EXPECT_EQ(ReadFile(into / "linked.txt"), "replaced");
    EXPECT_EQ(ReadFile(outside), "outside");
    // Nor is a folder that is a link followed.
    fs::create_directory_symlink(dir.Path(), into / "up");
    EXPECT_EQ(ExtractAll(dir, MakeZip({{"up/escaped.txt", "x", 0}}), into), kDamaged);
    EXPECT_FALSE(fs::exists(dir.Path() / "escaped.txt"));

    // A target another program holds open is left alone and said so.
    const auto held = dir.Write("install/QarnCloud.so", "running module");
    {
        const testing_support::HeldOpenElsewhere holder(held);
        EXPECT_EQ(ExtractAll(dir, MakeZip({{"QarnCloud.so", "new module", 0}}), into),
                  kTargetInUse);
        EXPECT_EQ(ReadFile(held), "running module");
    }
    EXPECT_EQ(ExtractAll(dir, MakeZip({{"QarnCloud.so", "new module", 0}}), into), 0);
    EXPECT_EQ(ReadFile(held), "new module");
}

}  // namespace
}  // namespace tolva::package
