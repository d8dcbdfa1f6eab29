// WAIT_FOR goes on once its fact holds, with the window's events running meanwhile (what makes the
// fact come true here runs from a timer), and fails with the condition named when its limit passes.
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "wait_for.h"

namespace tolva::host {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// What a case works on: a folder and two dialogs, one titled as the cases wait for.
struct World {
    // A fresh temp folder per case, so file conditions start from an empty folder.
    TempDir dir;
    // Both dialogs are created hidden. A case shows or hides them in its before or during step.
    std::unique_ptr<QDialog> wanted = std::make_unique<QDialog>();
    std::unique_ptr<QDialog> other = std::make_unique<QDialog>();
    World() {
        wanted->setWindowTitle(QStringLiteral("检查更新"));
        other->setWindowTitle(QStringLiteral("我的云盘"));
    }
    [[nodiscard]] fs::path At(const std::string& name) const { return dir.Path() / name; }
    // The temporary stream is flushed and closed at the end of the statement, so the text is on
    // disk once Write returns. When append is false, the file is truncated first.
    void Write(const std::string& name, const std::string& text, bool append = false) const {
        std::ofstream(At(name), std::ios::binary | (append ? std::ios::app : std::ios::trunc))
            << text;
    }
};

// One WAIT_FOR scenario: the words to run, what is set up before the wait starts, what a timer
// changes while it waits, and the expected outcome.
struct Case {
    const char* name;
    std::vector<std::string> words;      // after WAIT_FOR; "{dir}" is the case's folder
    std::function<void(World&)> before;  // the world as the wait starts
    std::function<void(World&)> during;  // done from a timer while it waits
    // Whether the condition should hold before its limit. The false cases all give a 100 ms limit.
    bool comesTrue;
    const char* message;  // printed when it does not ("{dir}" as above), empty when nothing is
};

// Lets gtest print a parameter as the case's name in failure output instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<Case>& Cases() {
    const auto nothing = [](World&) {};
    // Built once and reused by every instance. The first group comes true; the cases from
    // FileNeverAppears on reach their limit.
    static const std::vector<Case> cases = {
        {"FileAppears",
         {"FILE", "{dir}/update.download"},
         nothing,
         [](World& w) { w.Write("update.download", ""); },
         true,
         ""},
        {"FolderCountsAsAFile",
         {"file", "{dir}/Update"},
         nothing,
         [](World& w) { fs::create_directory(w.At("Update")); },
         true,
         ""},
        {"FileGoes",
         {"GONE", "{dir}/update.download"},
         [](World& w) { w.Write("update.download", "part"); },
         [](World& w) { fs::remove(w.At("update.download")); },
         true,
         ""},
        {"LogLineWritten",
         {"LOG", "{dir}/requests.jsonl", "/packages/update-3.1.zip"},
         [](World& w) {
             // An earlier line with another path, so only the line appended later holds the text
             // waited for.
             w.Write("requests.jsonl", R"({"path":"/v1/serverList"})"
                                       "\n");
         },
         [](World& w) {
             // Appended, not rewritten, so the wait must pick up lines that arrive after it has
             // already read the file once.
             w.Write("requests.jsonl",
                     R"({"path":"/packages/update-3.1.zip"})"
                     "\n",
                     true);
         },
         true,
         ""},
        {"LogLineThereBefore",
         {"LOG", "{dir}/host.log", "module loaded"},
         [](World& w) { w.Write("host.log", "module loaded\nother\n"); },
         nothing,
         true,
         ""},
        {"LogFileMadeLater",
         {"LOG", "{dir}/host.log", "module loaded"},
         nothing,
         [](World& w) { w.Write("host.log", "module loaded\n"); },
         true,
         ""},
        {"LogLineEndedLater",
         {"LOG", "{dir}/host.log", "download finished"},
         [](World& w) { w.Write("host.log", "download"); },
         [](World& w) { w.Write("host.log", " finished\n", true); },
         true,
         ""},
        {"LogReplacedByAShorterOne",
         {"LOG", "{dir}/host.log", "new start"},
         [](World& w) { w.Write("host.log", std::string(4000, 'x') + "\n"); },
         [](World& w) { w.Write("host.log", "new start\n"); },
         true,
         ""},
        {"DialogShown",
         {"DIALOG", "检查更新"},
         nothing,
         [](World& w) { w.wanted->show(); },
         true,
         ""},
        {"DialogClosed",
         {"CLOSED", "检查更新"},
         [](World& w) { w.wanted->show(); },
         [](World& w) { w.wanted->hide(); },
         true,
         ""},
        {"NoDialogIsClosedAtOnce",
         {"CLOSED", "检查更新", "within", "0"},
         nothing,
         nothing,
         true,
         ""},

        {"FileNeverAppears",
         {"FILE", "{dir}/update.zip", "within", "100"},
         nothing,
         nothing,
         false,
         "WAIT_FOR FILE {dir}/update.zip did not come true within 100 ms"},
        {"FileStays",
         {"GONE", "{dir}/update.download", "WITHIN", "100"},
         [](World& w) { w.Write("update.download", ""); },
         nothing,
         false,
         "WAIT_FOR GONE {dir}/update.download did not come true within 100 ms"},
        {"LogWithoutTheText",
         {"LOG", "{dir}/requests.jsonl", "list.do", "within", "100"},
         [](World& w) {
             w.Write("requests.jsonl", R"({"path":"/v1/serverList"})"
                                       "\n");
         },
         [](World& w) {
             w.Write("requests.jsonl",
                     R"({"path":"/file/get.do"})"
                     "\n",
                     true);
         },
         false,
         "WAIT_FOR LOG {dir}/requests.jsonl list.do did not come true within 100 ms"},
        {"HalfALogLineIsNotALine",
         {"LOG", "{dir}/requests.jsonl", "list.do", "within", "100"},
         nothing,
         [](World& w) { w.Write("requests.jsonl", R"({"path":"/file/list.do")"); },
         false,
         "WAIT_FOR LOG {dir}/requests.jsonl list.do did not come true within 100 ms"},
        {"LogFileMissing",
         {"LOG", "{dir}/none.log", "two words", "within", "100"},
         nothing,
         nothing,
         false,
         "WAIT_FOR LOG {dir}/none.log \"two words\" did not come true within 100 ms"},
        {"OtherDialogShown",
         {"DIALOG", "检查更新", "within", "100"},
         nothing,
         [](World& w) { w.other->show(); },
         false,
         "WAIT_FOR DIALOG 检查更新 did not come true within 100 ms"},
        {"DialogThereButHidden",
         {"DIALOG", "检查更新", "within", "100"},
         [](World& w) {
             // Shown and hidden again, so a dialog that exists but is not visible does not satisfy
             // DIALOG.
             w.wanted->show();
             w.wanted->hide();
         },
         nothing,
         false,
         "WAIT_FOR DIALOG 检查更新 did not come true within 100 ms"},
        {"DialogStaysOpen",
         {"CLOSED", "检查更新", "within", "100"},
         [](World& w) { w.wanted->show(); },
         [](World& w) { w.other->hide(); },
         false,
         "WAIT_FOR CLOSED 检查更新 did not come true within 100 ms"},
    };
    // The second group ends with DialogStaysOpen, where the timer hides the other dialog and not
    // the one waited for.
    return cases;
}

// Replaces every "{dir}" with the folder path. For example, "{dir}/a" with "/tmp/x" gives
// "/tmp/x/a"; the search then resumes at 6, past the inserted text, and finds nothing more.
std::string Expand(std::string text, const fs::path& dir) {
    const std::string mark = "{dir}";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, mark.size(), dir.string());
        // Skips the inserted path, so a folder path that itself contained "{dir}" would not be
        // expanded again.
        at += dir.string().size();
    }
    return text;
}

class WaitForTest : public ::testing::TestWithParam<Case> {};

TEST_P(WaitForTest, ComesTrueWhileEventsRunOrFailsAtItsLimit) {
    const Case& c = GetParam();
    World world;
    c.before(world);
    std::vector<std::string> words;
    for (const std::string& word : c.words) {
        words.push_back(Expand(word, world.dir.Path()));
    }
    // Gone before the world, so that a wait that ended early leaves no change behind.
    QObject context;
    // The during step runs only if RunWaitFor keeps processing events while it waits. It fires at
    // 30 ms, before every 100 ms limit.
    QTimer::singleShot(30, &context, [&] { c.during(world); });
    std::vector<std::string> printed;
    QElapsedTimer clock;
    clock.start();
    // Blocks until the condition holds or its limit passes. Every printed line is collected for
    // the checks below.
    const CommandResult result =
        RunWaitFor(words, [&](const std::string& line) { printed.push_back(line); });
    const qint64 took = clock.elapsed();

    if (c.comesTrue) {
        EXPECT_EQ(result, CommandResult::Ok);
        // The streamed message is built only when the expectation fails, that is, when printed has
        // a line to show.
        EXPECT_TRUE(printed.empty()) << printed.front();
        EXPECT_LT(took, 5000) << "went on once it held, not at the default limit";
    } else {
        EXPECT_EQ(result, CommandResult::Failed);
        EXPECT_EQ(printed, std::vector<std::string>{Expand(c.message, world.dir.Path())});
        // A failing wait must not give up before its 100 ms limit.
        EXPECT_GE(took, 100);
        EXPECT_LT(took, 5000) << "the limit given, not the default one";
    }
}

// Names each instance after Case::name, so test output reads as Conditions/WaitForTest/...
INSTANTIATE_TEST_SUITE_P(Conditions, WaitForTest, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.name); });

// Every set is refused before any waiting: an empty list, an unknown kind, the wrong number of
// words, an empty path or text, or a limit that is missing, not a number, negative or too large.
TEST(WaitForUsage, WordsThatAreNoConditionFailAtOnceWithTheUsage) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"SOCKET", "127.0.0.1:80"},
        {"FILE"},
        {"FILE", "a", "b"},
        {"FILE", ""},
        {"LOG", "requests.jsonl"},
        {"LOG", "requests.jsonl", ""},
        {"DIALOG", "检查更新", "within"},
        {"DIALOG", "检查更新", "within", "soon"},
        {"DIALOG", "检查更新", "within", "-5"},
        {"DIALOG", "检查更新", "within", "99999999"},
        {"FILE", "within", "100"},
    };
    for (const auto& words : bad) {
        std::string joined;
        for (const auto& word : words) {
            joined += "[" + word + "]";
        }
        SCOPED_TRACE(joined);
        std::vector<std::string> printed;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(RunWaitFor(words, [&](const std::string& line) { printed.push_back(line); }),
                  CommandResult::Failed);
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_EQ(printed, std::vector<std::string>{std::string("Usage: ") + kWaitForUsage});
    }
}

// Without "within", the limit is 30000 ms.
TEST(WaitForUsage, WithoutALimitADrivenDialogStepsLimitHolds) {
    std::string error;
    const auto condition = ParseWaitFor({"GONE", "/tmp/x"}, &error);
    ASSERT_TRUE(condition) << error;
    EXPECT_EQ(condition->limitMs, 30000);
    // Only the last two words give the limit; the text waited for may be the word itself.
    const auto within = ParseWaitFor({"Log", "a b.log", "within", "within", "250"}, &error);
    ASSERT_TRUE(within) << error;
    EXPECT_EQ(within->kind, WaitCondition::Kind::kLog);
    EXPECT_EQ(within->limitMs, 250);
    EXPECT_EQ(within->args, (std::vector<std::string>{"a b.log", "within"}));
    // The text restates the condition with the kind in upper case and quotes the argument that
    // contains a space, the form used in failure messages.
    EXPECT_EQ(within->text, "WAIT_FOR LOG \"a b.log\" within");
}

}  // namespace
}  // namespace tolva::host
