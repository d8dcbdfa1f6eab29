/*
 * Checks XdgOpener against a shell script that writes the argument it received into a file, and
 * checks the process-wide opener that GetOpener and SetOpener share. URLs and documents must reach
 * the program as one argument, with spaces, quotes and fragments intact. An address with a query
 * instead reaches it as the path of an HTML page in the user's runtime folder. Non-web addresses
 * and programs that cannot start make the calls return false. Each check polls for the output file
 * because the program runs in the background.
 */
#include "tolva/platform/opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "bytes.h"
#include "temp_dir.h"
#include "tolva/platform/named_mutex.h"
#include "wait.h"

namespace tolva::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;

class XdgOpenerTest : public ::testing::Test {
protected:
    // A stand-in for xdg-open that records its one argument, renaming at the end so a reader
    // never sees half a file.
    fs::path WriteFakeOpener(const fs::path& output) {
        fs::path script = folder_.Path() / "fake-open";
        // printf '%s' "$1" writes the first argument exactly, with no newline added, so the
        // comparison is byte for byte.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << output.string()
                              << ".part' && mv '" << output.string() << ".part' '"
                              << output.string() << "'\n";
        // owner_all includes the execute bit the opener needs to run the script.
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    // Waits for the background program, bounded so a broken opener fails instead of hanging.
    static std::optional<std::string> AwaitFile(const fs::path& path) {
        if (!testing_support::WaitUntil([&] { return fs::exists(path); }, path.string(),
                                        std::chrono::seconds(30))) {
            return std::nullopt;
        }
        return ReadFile(path);
    }

    TempDir folder_;
};

TEST_F(XdgOpenerTest, PassesTheTargetAsOneArgument) {
    struct Case {
        const char* name;
        bool document;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"url", false, "https://example.com/a b#x"},
        {"document", true, "/home/user/My Drawings/plan 'A'.dwg"},
    };
    // Each case gets its own output file, so a slow earlier program cannot satisfy a later wait.
    int n = 0;
    for (const auto& c : cases) {
        const fs::path output = folder_.Path() / ("opened-" + std::to_string(n++));
        XdgOpener opener(WriteFakeOpener(output).string());
        const bool started = c.document ? opener.OpenDocument(c.target) : opener.OpenUrl(c.target);
        ASSERT_TRUE(started) << c.name;
        EXPECT_EQ(AwaitFile(output), c.target) << c.name;
    }
}

// A query may carry the user's token: it goes into a page of the user's own, never onto the
// command line every user can read.
TEST_F(XdgOpenerTest, AddressWithAQueryGoesThroughAPrivatePage) {
    // The query holds &, " and < >, each of which must be escaped once it is inside the page.
    const std::string url = "https://example.com/center?uid=7&userToken=s3cret&x=\"<b>";
    const fs::path output = folder_.Path() / "opened";
    XdgOpener opener(WriteFakeOpener(output).string());
    ASSERT_TRUE(opener.OpenUrl(url));
    const auto argument = AwaitFile(output);
    ASSERT_TRUE(argument.has_value());
    // The argument passed must be the page's path rather than the address, so the token cannot
    // appear in it.
    EXPECT_EQ(argument->find("s3cret"), std::string::npos) << *argument;
    const fs::path page = *argument;
    EXPECT_EQ(page.parent_path(), UserRuntimeDir());
    struct stat info {};
    ASSERT_EQ(::stat(page.c_str(), &info), 0);
    // Only the owner may read or write the page.
    EXPECT_EQ(info.st_mode & 0777U, 0600U);
    const std::string html = ReadFile(page);
    // The page carries the address with &, ", < and > written as HTML entities, so the query
    // survives unchanged inside the markup.
    EXPECT_NE(
        html.find(
            "url=https://example.com/center?uid=7&amp;userToken=s3cret&amp;x=&quot;&lt;b&gt;"),
        std::string::npos)
        << html;
    // The page lies outside the test's temporary folder, so it is removed here.
    fs::remove(page);
}

TEST_F(XdgOpenerTest, OpensOnlyWebAddresses) {
    const fs::path output = folder_.Path() / "opened";
    XdgOpener opener(WriteFakeOpener(output).string());
    // Refused: non-web schemes, text starting with a dash that the program could read as an
    // option, an address with no host, and empty text. Upper-case HTTP is accepted, so the scheme
    // is matched without regard to case.
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "--help",
                                "-e http://x", "ftp://host/x", "http://", ""}) {
        EXPECT_FALSE(opener.OpenUrl(refused)) << refused;
    }
    EXPECT_TRUE(opener.OpenUrl("HTTP://example.com/"));
    EXPECT_EQ(AwaitFile(output), "HTTP://example.com/");
}

TEST_F(XdgOpenerTest, FailsWhenTheProgramCannotStart) {
    const fs::path notExecutable = folder_.Path() / "not-executable";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);

    // A missing absolute path, a name not found on the search path and a file without execute
    // permission must each make both calls return false, rather than report a start that never
    // happens.
    const std::vector<std::string> programs = {
        (folder_.Path() / "missing").string(),
        "tolva-no-such-program-on-path",
        notExecutable.string(),
    };
    for (const auto& program : programs) {
        XdgOpener opener(program);
        EXPECT_FALSE(opener.OpenUrl("https://example.com")) << program;
        EXPECT_FALSE(opener.OpenDocument("/tmp/x.dwg")) << program;
    }
}

// Stands in for the global opener to capture URLs without starting any program.
class RecordingOpener final : public Opener {
public:
    bool OpenUrl(const std::string& url) override {
        urls.push_back(url);
        return true;
    }
    bool OpenDocument(const std::filesystem::path& /*path*/) override { return true; }
    std::vector<std::string> urls;
};

TEST(GlobalOpenerTest, ReplacementReturnsThePreviousOne) {
    const std::shared_ptr<Opener> original = GetOpener();
    ASSERT_NE(original, nullptr);

    auto recording = std::make_shared<RecordingOpener>();
    // SetOpener returns the opener it replaces, here the one in place before the test.
    EXPECT_EQ(SetOpener(recording), original);
    EXPECT_EQ(GetOpener(), recording);
    EXPECT_TRUE(GetOpener()->OpenUrl("https://example.com"));
    EXPECT_EQ(recording->urls, std::vector<std::string>{"https://example.com"});

    // Clearing it puts a real opener back rather than leaving callers a null pointer.
    EXPECT_EQ(SetOpener(nullptr), recording);
    EXPECT_NE(dynamic_cast<XdgOpener*>(GetOpener().get()), nullptr);

    // Putting the original back keeps later tests in the process on the same opener.
    SetOpener(original);
    EXPECT_EQ(GetOpener(), original);
}

}  // namespace
}  // namespace tolva::platform
