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

namespace tolva::package {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;

struct ZipEntry {
    ZipEntry(std::string storedName, std::string content, std::uint16_t compression = 8,
             std::uint16_t generalFlags = 0, std::uint16_t versionMadeBy = 0x0314,
             std::uint32_t externalAttributes = 0100644U << 16)
        : name(std::move(storedName)),
          data(std::move(content)),
          method(compression),
          flags(generalFlags),
          madeBy(versionMadeBy),
          attributes(externalAttributes) {}

    std::string name;  // the stored bytes
    std::string data;
    std::uint16_t method;
    std::uint16_t flags;
    std::uint16_t madeBy;  // 0x03xx: Unix
    std::uint32_t attributes;
    bool descriptor = false;
    std::optional<std::uint32_t> crc;  // recorded instead of the real one
};

void Put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::string RawDeflate(const std::string& data) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&s, data.size()) + 16, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

struct ZipOptions {
    std::string comment;
    bool reverseDirectory = false;
    bool secondAtFirstOffset = false;  // the second central record points at the first entry
};

// 2026-03-04 05:06:08 in MS-DOS form.
constexpr std::uint16_t kDosDate = ((2026 - 1980) << 9) | (3 << 5) | 4;
constexpr std::uint16_t kDosTime = (5 << 11) | (6 << 5) | 4;

std::string MakeZip(const std::vector<ZipEntry>& entries, const ZipOptions& options = {}) {
    std::string out;
    std::vector<std::string> central;
    std::vector<std::uint32_t> offsets;
    for (const ZipEntry& e : entries) {
        const std::string body = e.method == 8 ? RawDeflate(e.data) : e.data;
        const auto real = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        const std::uint32_t crc = e.crc.value_or(real);
        const std::uint16_t flags = e.flags | (e.descriptor ? 0x0008 : 0);
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        Put32(out, 0x04034B50);
        Put16(out, 20);
        Put16(out, flags);
        Put16(out, e.method);
        Put16(out, kDosTime);
        Put16(out, kDosDate);
        Put32(out, e.descriptor ? 0 : crc);
        Put32(out, e.descriptor ? 0 : static_cast<std::uint32_t>(body.size()));
        Put32(out, e.descriptor ? 0 : static_cast<std::uint32_t>(e.data.size()));
        Put16(out, static_cast<std::uint32_t>(e.name.size()));
        Put16(out, 0);
        out += e.name;
        out += body;
        if (e.descriptor) {
            Put32(out, 0x08074B50);
            Put32(out, crc);
            Put32(out, static_cast<std::uint32_t>(body.size()));
            Put32(out, static_cast<std::uint32_t>(e.data.size()));
        }
        std::string c;
        Put32(c, 0x02014B50);
        Put16(c, e.madeBy);
        Put16(c, 20);
        Put16(c, flags);
        Put16(c, e.method);
        Put16(c, kDosTime);
        Put16(c, kDosDate);
        Put32(c, crc);
        Put32(c, static_cast<std::uint32_t>(body.size()));
        Put32(c, static_cast<std::uint32_t>(e.data.size()));
        Put16(c, static_cast<std::uint32_t>(e.name.size()));
        Put16(c, 0);
        Put16(c, 0);
        Put16(c, 0);
        Put16(c, 0);
        Put32(c, e.attributes);
        Put32(c, options.secondAtFirstOffset && offsets.size() == 2 ? offsets[0] : offsets.back());
        c += e.name;
        central.push_back(c);
    }
    if (options.reverseDirectory) {
        std::reverse(central.begin(), central.end());
    }
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    std::string directory;
    for (const auto& c : central) {
        directory += c;
    }
    out += directory;
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put32(out, static_cast<std::uint32_t>(directory.size()));
    Put32(out, directoryOffset);
    Put16(out, static_cast<std::uint32_t>(options.comment.size()));
    out += options.comment;
    return out;
}

std::string ToGbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    std::string in = utf8;
    std::string out(utf8.size() * 2, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t left = in.size();
    std::size_t room = out.size();
    EXPECT_NE(iconv(cd, &src, &left, &dst, &room), static_cast<std::size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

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
