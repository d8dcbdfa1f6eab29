/*
 * Checks the host's core through the calls that modules and scripts use: the support-path search
 * behind acedFindFile, the command stack, the command lines run by Run, drawing documents, module
 * loading and locking, and the parsing of command lines and options. Each HostTest builds a fresh
 * Host whose printer appends to output_. TakeOutput hands over what was printed and empties it, so
 * every check sees only the text printed since the previous one. Free functions such as
 * acedFindFile and acDocManagerPtr act on the fixture's host_, which is why adding to
 * host_.Support() changes what they find.
 */
#include <gtest/gtest.h>

#include <tolva/platform/file_use.h>
#include <tolva/platform/message_box.h>

#include "bytes.h"
#include "host.h"
#include "options.h"
#include "temp_dir.h"

namespace tolva::host {
namespace {

using testing_support::TempDir;

class HostTest : public ::testing::Test {
protected:
    // std::exchange returns the text gathered so far and leaves output_ empty in the same step, so
    // nothing is counted twice.
    std::string TakeOutput() { return std::exchange(output_, {}); }
    TempDir dir_;
    std::string output_;
    // Declared after output_, so it is built after output_ and destroyed before it. The printer
    // lambda writes into output_ through this, and output_ still exists for anything host_ prints
    // while it is torn down, for example when modules unload.
    Host host_{[this](const std::string& text) { output_ += text; }};
};

// Folder a holds Qarn.ini only in a subfolder and b holds it directly, so the search looks in each
// support folder itself and not below it, in the order the folders were added.
TEST_F(HostTest, FindFileSearchesTheSupportPathInOrder) {
    host_.Support().Add(dir_.Path() / "a");
    host_.Support().Add(dir_.Path() / "b");
    dir_.Write("b/Qarn.ini", "x");
    const auto inA = dir_.Write("a/sub/Qarn.ini", "x");

    // Zeroed, so the std::string built from it below ends at the first null even when a call
    // writes nothing.
    char buffer[4096] = {};
    EXPECT_EQ(acedFindFile("Qarn.ini", buffer, sizeof buffer), arx::kRtNorm);
    EXPECT_EQ(std::string(buffer), (dir_.Path() / "b/Qarn.ini").string());
    EXPECT_EQ(acedFindFile(inA.c_str(), buffer, sizeof buffer), arx::kRtNorm)
        << "a name with a folder is taken as it is";
    // The name differs from the file on disk only in case, and it is still found.
    EXPECT_EQ(acedFindFile("qarn.INI", buffer, sizeof buffer), arx::kRtNorm);
    EXPECT_NE(acedFindFile("missing.ini", buffer, sizeof buffer), arx::kRtNorm);
    EXPECT_NE(acedFindFile("", buffer, sizeof buffer), arx::kRtNorm);
    // The whole found path cannot fit in 4 bytes, so the call reports failure instead of kRtNorm.
    EXPECT_NE(acedFindFile("Qarn.ini", buffer, 4), arx::kRtNorm) << "too small a buffer";
}

TEST_F(HostTest, CommandStackRefusesDuplicatesAndLooksUpIgnoringCase) {
    // The unary + turns the captureless lambda into a plain function pointer, the form that
    // addCommand is given here and that nullptr stands in for below.
    auto fn = +[] {};
    auto& stack = host_.Commands();
    arx::CommandStack& api = stack;  // as modules see it
    EXPECT_EQ(api.addCommand("G", "Alpha", "Alpha", 0, fn), arx::ErrorStatus::eOk);
    // The global name differs from "Alpha" in the same group only in case, so it counts as a
    // duplicate.
    EXPECT_EQ(api.addCommand("g", "ALPHA", "Other", 0, fn), arx::ErrorStatus::eDuplicateKey);
    // The flags value 0x10000 is read back through Lookup below, to show that flags are stored as
    // given.
    EXPECT_EQ(api.addCommand("G", "Beta", "Bêta", 0x10000, fn), arx::ErrorStatus::eOk);
    // An empty global name and a null function are each refused rather than stored.
    EXPECT_EQ(api.addCommand("G", "", "x", 0, fn), arx::ErrorStatus::eInvalidInput);
    EXPECT_EQ(api.addCommand("G", "Gamma", "Gamma", 0, nullptr), arx::ErrorStatus::eInvalidInput);

    ASSERT_NE(stack.Lookup("alpha"), nullptr);
    ASSERT_NE(stack.Lookup("Bêta"), nullptr) << "local name";
    // A leading '_' restricts the lookup to global names, so a local name written with '_' finds
    // nothing, while "_beta" finds the global "Beta" regardless of case.
    EXPECT_EQ(stack.Lookup("_Bêta"), nullptr) << "'_' asks for the global name";
    ASSERT_NE(stack.Lookup("_beta"), nullptr);
    EXPECT_EQ(stack.Lookup("_beta")->flags, 0x10000);

    // The group is matched regardless of case, and its commands leave with it. A second removal
    // then finds no group.
    EXPECT_EQ(stack.removeGroup("g"), arx::ErrorStatus::eOk);
    EXPECT_EQ(stack.Lookup("alpha"), nullptr);
    EXPECT_EQ(stack.removeGroup("G"), arx::ErrorStatus::eKeyNotFound);
}

// Empty lines and lines starting with ';' succeed without running anything. An unknown name is
// echoed in upper case in the error line.
TEST_F(HostTest, RunsBuiltInsAndReportsUnknownCommands) {
    EXPECT_EQ(host_.Run(""), CommandResult::Ok);
    EXPECT_EQ(host_.Run("; a comment"), CommandResult::Ok);
    EXPECT_EQ(host_.Run("NoSuchThing"), CommandResult::Unknown);
    EXPECT_EQ(TakeOutput(), "Unknown command \"NOSUCHTHING\".  Press F1 for help.\n");
    // The name ends in two digits before ".dwg", so it matches "*##.dwg", and the built-in prints
    // T for a match.
    EXPECT_EQ(host_.Run("wcmatch 图纸12.dwg *##.dwg"), CommandResult::Ok);
    EXPECT_EQ(TakeOutput(), "T\n");
    EXPECT_EQ(host_.Run("OPEN"), CommandResult::Failed);
    EXPECT_EQ(host_.Run("quit"), CommandResult::Quit);
}

TEST_F(HostTest, OpensExistingDrawingsOnlyAndOnce) {
    const auto drawing = dir_.Write("plan 1.dwg", "AC1024");
    // The path contains a space, so it is quoted to stay one word when the line is split.
    EXPECT_EQ(host_.Run("OPEN \"" + drawing.string() + "\""), CommandResult::Ok);
    // Opening a path that is already open still returns eOk, but the count stays at 1, so a file
    // is never listed twice.
    EXPECT_EQ(host_.Documents().appContextOpenDocument(drawing.c_str()), arx::ErrorStatus::eOk);
    EXPECT_EQ(host_.Documents().Documents().size(), 1U);
    TakeOutput();
    EXPECT_EQ(host_.Run("OPEN " + (dir_.Path() / "missing.dwg").string()), CommandResult::Failed);
    EXPECT_NE(TakeOutput().find("Cannot find"), std::string::npos);
    // A missing file is refused through the document manager API as well, and nothing is added to
    // the list.
    EXPECT_NE(host_.Documents().appContextOpenDocument("/no/such.dwg"), arx::ErrorStatus::eOk);
    EXPECT_EQ(host_.Documents().Documents().size(), 1U);
}

TEST_F(HostTest, AnOpenDrawingIsHeldUntilClosedAndSavesChangeIt) {
    const auto drawing = dir_.Write("plan.dwg", "AC1024");
    EXPECT_EQ(host_.Run("QSAVE"), CommandResult::Failed) << "nothing open";
    EXPECT_EQ(host_.Run("CLOSE"), CommandResult::Failed);
    ASSERT_EQ(host_.Run("OPEN " + drawing.string()), CommandResult::Ok);
    // While a drawing is open, the host keeps the file held, so the platform check reports it as
    // in use.
    EXPECT_TRUE(platform::IsOpenElsewhere(drawing)) << "held as the CAD host holds it";

    ASSERT_EQ(host_.Run("QSAVE"), CommandResult::Ok);
    const std::string once = testing_support::ReadFile(drawing);
    // rfind at position 0 is a prefix test: the saved file keeps the original content and then
    // gains a line starting with "; edited ".
    EXPECT_EQ(once.rfind("AC1024\n; edited ", 0), 0U) << once;
    ASSERT_EQ(host_.Run("QSAVE"), CommandResult::Ok);
    // A second save changes the file again, so each save writes different content.
    EXPECT_NE(testing_support::ReadFile(drawing), once) << "every save is an edit";

    TakeOutput();
    ASSERT_EQ(host_.Run("CLOSE"), CommandResult::Ok);
    EXPECT_EQ(TakeOutput(), "Closed " + drawing.string() + "\n");
    EXPECT_TRUE(host_.Documents().Documents().empty());
    EXPECT_FALSE(platform::IsOpenElsewhere(drawing));
}

TEST_F(HostTest, StepsRunInTheApplicationContext) {
    auto& docs = host_.Documents();
    EXPECT_FALSE(docs.isApplicationContext());
    bool inside = false;
    // The step gets the data pointer back and reads the state through acDocManagerPtr(), which
    // reaches this host's document manager. The state is true only while the step runs and false
    // again once it returns.
    docs.executeInApplicationContext(
        [](void* data) { *static_cast<bool*>(data) = acDocManagerPtr()->isApplicationContext(); },
        &inside);
    EXPECT_TRUE(inside);
    EXPECT_FALSE(docs.isApplicationContext());
}

// The three cases are a path that does not exist, a file that is not a module, and a module built
// for another API version. Each is refused with a reason word in the error text, and no module is
// kept.
TEST_F(HostTest, LoaderRefusesWhatIsNotAModuleOfThisHost) {
    const struct {
        const char* path;
        const char* why;
    } cases[] = {
        {"/no/such/module.so", "Unable to load"},
        {NOT_A_MODULE, "not a host module"},
        {FAKE_MODULE_OLDAPI, "another version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(host_.LoadModule(c.path, &error));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
    EXPECT_TRUE(host_.Modules().empty());
}

TEST_F(HostTest, LockedModulesStayUntilExitAndTheirCommandsGoWithThem) {
    std::string error;
    ASSERT_TRUE(host_.LoadModule(FAKE_MODULE, &error)) << error;
    EXPECT_EQ(host_.Run("FakeHello"), CommandResult::Ok);
    // CMDLIST prints the group, the global and local names and the flags as eight hex digits, one
    // line per command.
    EXPECT_EQ(host_.Run("CMDLIST FAKE"), CommandResult::Ok);
    EXPECT_EQ(TakeOutput(), "hello from the fake module\nFAKE  FakeHello  FakeHello  0x00000000\n");

    // A locked module refuses ARXUNLOAD. Only UnloadAll removes it, which is why its unload
    // message appears only after that call.
    EXPECT_EQ(host_.Run("ARXUNLOAD fake_module"), CommandResult::Failed);
    EXPECT_NE(TakeOutput().find("locked"), std::string::npos);

    host_.UnloadAll();
    EXPECT_EQ(TakeOutput(), "fake module unloading\n");
    // Unloading the module takes every command it registered off the stack, so its command becomes
    // unknown again.
    EXPECT_TRUE(host_.Commands().Entries().empty());
    EXPECT_EQ(host_.Run("FakeHello"), CommandResult::Unknown);
}

// Runs of spaces, tabs, CR and LF separate words. Quotes keep spaces inside one word and are
// dropped, and an empty pair of quotes still gives an empty word.
TEST(CommandLine, SplitsWordsAndQuotes) {
    const struct {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  OPEN   a.dwg ", {"OPEN", "a.dwg"}},
        {"OPEN \"my plans/a b.dwg\"", {"OPEN", "my plans/a b.dwg"}},
        {"X \"\"", {"X", ""}},
        {"\tZyLogin\r\n", {"ZyLogin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitCommandLine(c.line), c.words);
    }
}

// Repeated --support and --drive-dialog options accumulate in order. Answer words are matched
// regardless of case. --web-form splits each field at its first '=', so "password=a=b" keeps
// "a=b". A --close-dialog title without '=' gets an empty picture path.
TEST(HostOptionsParse, ReadsEveryOptionAndRefusesBadOnes) {
    std::string error;
    const auto options = ParseHostOptions({"--support",      "/s1",
                                           "--load",         "m.so",
                                           "--support",      "/s2",
                                           "--script",       "run.scr",
                                           "--answer",       "cancel",
                                           "--answers",      "ok,Cancel,ok",
                                           "--web-form",     "name=demo,password=a=b",
                                           "--close-dialog", "我的云盘=/tmp/a b.png",
                                           "--close-dialog", "Other",
                                           "--drive-dialog", "我的云盘=one.steps",
                                           "--drive-dialog", "我的云盘=two.steps",
                                           "--qt-log",       "q.log"},
                                          &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->support.size(), 2U);
    EXPECT_EQ(options->modules.front(), "m.so");
    EXPECT_EQ(options->script, "run.scr");
    EXPECT_EQ(options->defaultAnswer, platform::kIdCancel);
    EXPECT_EQ(options->answers,
              (std::deque<int>{platform::kIdOk, platform::kIdCancel, platform::kIdOk}));
    using Field = std::pair<std::string, std::string>;
    EXPECT_EQ(options->webForm, (std::vector<Field>{{"name", "demo"}, {"password", "a=b"}}));
    EXPECT_EQ(options->qtLog, "q.log");
    EXPECT_EQ(options->closeDialogs,
              (std::vector<Field>{{"我的云盘", "/tmp/a b.png"}, {"Other", ""}}));
    ASSERT_EQ(options->driveDialogs.size(), 2U);
    EXPECT_EQ(options->driveDialogs[1].second, "two.steps");

    // The refused cases are a missing value, an unknown answer word, an empty list item, an
    // unknown option, and fields or dialogs whose name, '=' or steps file is missing.
    for (const auto& bad : std::vector<std::vector<std::string>>{{"--load"},
                                                                 {"--answer", "yes"},
                                                                 {"--answers", "ok,,ok"},
                                                                 {"--bogus", "1"},
                                                                 {"--web-form", "name"},
                                                                 {"--web-form", "=x"},
                                                                 {"--close-dialog", ""},
                                                                 {"--close-dialog", "=a.png"},
                                                                 {"--drive-dialog", "我的云盘"},
                                                                 {"--drive-dialog", "我的云盘="},
                                                                 {"--drive-dialog", "=a.steps"}}) {
        SCOPED_TRACE(bad.front());
        EXPECT_FALSE(ParseHostOptions(bad, &error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace tolva::host
