/*
 * Checks the message-box layer. UnattendedMessageBox answers boxes from a script, from an input
 * stream or with a default, prints one line per box and records each request and its answer. An
 * answer the box does not offer becomes Cancel. The global ShowMessageBox routes to the presenter
 * set by SetMessageBoxPresenter. With none set, or when the presenter throws, it gives OK for
 * OK-only boxes and Cancel otherwise.
 */
#include "tolva/platform/message_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tolva::platform {
namespace {

// Builds a request with only the text, caption and buttons filled in.
MessageBoxRequest Box(MessageBoxButtons buttons, std::string text = "Text",
                      std::string caption = "Caption") {
    MessageBoxRequest request;
    request.text = std::move(text);
    request.caption = std::move(caption);
    request.buttons = buttons;
    return request;
}

constexpr auto kOk = MessageBoxButtons::Ok;
constexpr auto kOkCancel = MessageBoxButtons::OkCancel;
constexpr auto kRetryCancel = MessageBoxButtons::RetryCancel;

TEST(UnattendedMessageBoxTest, AnswersFromScriptThenDefault) {
    struct Step {
        MessageBoxButtons buttons;
        int answer;
    };
    struct Case {
        const char* name;
        int defaultAnswer;
        std::deque<int> scripted;
        std::vector<Step> steps;
    };
    // First case: box 0 takes Cancel; the OK-only box 1 answers OK without using the script; boxes
    // 2 and 4 take OK and Cancel; box 5 finds the script empty and gets the default OK.
    const std::vector<Case> cases = {
        {"script in order, OK-only boxes take none",
         kIdOk,
         {kIdCancel, kIdOk, kIdCancel},
         {{kOkCancel, kIdCancel},
          {kOk, kIdOk},
          {kOkCancel, kIdOk},
          {kOk, kIdOk},
          {kOkCancel, kIdCancel},
          {kOkCancel, kIdOk}}},
        {"default cancel once the script is used up",
         kIdCancel,
         {kIdOk},
         {{kOkCancel, kIdOk}, {kOkCancel, kIdCancel}, {kOk, kIdOk}}},
        // An answer the box does not offer must not pass as one it does (Retry forever, or OK
        // on a question about deleting).
        {"answers a box does not offer count as Cancel",
         kIdOk,
         {kIdRetry, kIdRetry, kIdOk},
         {{kRetryCancel, kIdRetry},
          {kOkCancel, kIdCancel},
          {kRetryCancel, kIdCancel},
          {kRetryCancel, kIdCancel},
          {kOkCancel, kIdOk}}},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        UnattendedMessageBox boxes(out, c.defaultAnswer, c.scripted);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(boxes.Show(Box(c.steps[i].buttons, "box " + std::to_string(i))),
                      c.steps[i].answer)
                << c.name << ", box " << i;
        }
        // Boxes() lists the boxes in the order shown, with the answer actually given, not the
        // scripted one.
        const auto shown = boxes.Boxes();
        ASSERT_EQ(shown.size(), c.steps.size()) << c.name;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].request.text, "box " + std::to_string(i)) << c.name;
            EXPECT_EQ(shown[i].answer, c.steps[i].answer) << c.name;
        }
    }
}

TEST(UnattendedMessageBoxTest, PrintsOneLinePerBox) {
    std::ostringstream out;
    UnattendedMessageBox boxes(out, kIdCancel);
    (void)boxes.Show(Box(kOkCancel, "Delete the file?", "Tolva"));
    (void)boxes.Show(Box(kOk, "Line one\r\nLine two", "Tolva"));
    // CR LF in the text is printed as a literal backslash-n, so every box stays on one output
    // line.
    EXPECT_EQ(out.str(),
              "[message box] Tolva: Delete the file? [OK/Cancel] -> Cancel\n"
              "[message box] Tolva: Line one\\nLine two [OK] -> OK\n");
}

TEST(UnattendedMessageBoxTest, AnswersReadFromInputOneLinePerQuestion) {
    // The trailing CR of "retry\r\n" is dropped and case is ignored. An unknown word or the end of
    // input gives Cancel.
    std::istringstream answers("retry\r\nbogus\nOK\n");
    std::ostringstream out;
    UnattendedMessageBox boxes(out, answers);
    EXPECT_EQ(boxes.Show(Box(kRetryCancel, "In use", "T")), kIdRetry);
    EXPECT_EQ(boxes.Show(Box(kOk, "Told", "T")), kIdOk);                 // takes no line
    EXPECT_EQ(boxes.Show(Box(kRetryCancel, "In use", "T")), kIdCancel);  // "bogus"
    EXPECT_EQ(boxes.Show(Box(kOkCancel, "Go?", "T")), kIdOk);
    EXPECT_EQ(boxes.Show(Box(kOkCancel, "Go?", "T")), kIdCancel);  // end of input
    EXPECT_EQ(out.str(),
              "[message box] T: In use [Retry/Cancel] -> Retry\n"
              "[message box] T: Told [OK] -> OK\n"
              "[message box] T: In use [Retry/Cancel] -> Cancel\n"
              "[message box] T: Go? [OK/Cancel] -> OK\n"
              "[message box] T: Go? [OK/Cancel] -> Cancel\n");
}

// Words match without regard to case. In a list, an empty item fails and leaves bad empty, while
// an unknown word fails and is returned in bad.
TEST(MessageBoxAnswersTest, ParsesWordsAndLists) {
    EXPECT_EQ(ParseMessageBoxAnswer("Retry"), kIdRetry);
    EXPECT_EQ(ParseMessageBoxAnswer("CANCEL"), kIdCancel);
    EXPECT_EQ(ParseMessageBoxAnswer("yes"), std::nullopt);
    std::string bad;
    EXPECT_EQ(ParseMessageBoxAnswers("ok,retry,cancel", &bad),
              (std::deque<int>{kIdOk, kIdRetry, kIdCancel}));
    EXPECT_EQ(ParseMessageBoxAnswers("ok,,cancel", &bad), std::nullopt);
    EXPECT_EQ(bad, "");
    EXPECT_EQ(ParseMessageBoxAnswers("ok,maybe", &bad), std::nullopt);
    EXPECT_EQ(bad, "maybe");
}

// 100 boxes from four threads compete for 50 scripted Cancels. Exactly 50 Cancels and 100 records
// show that each scripted answer is taken once and no box is lost.
TEST(UnattendedMessageBoxTest, ConcurrentBoxesEachTakeOneAnswer) {
    constexpr std::size_t kThreads = 4;
    constexpr std::size_t kPerThread = 25;
    constexpr int kScripted = 50;
    std::ostringstream out;
    UnattendedMessageBox boxes(out, kIdOk, std::deque<int>(kScripted, kIdCancel));
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i = 0; i < kPerThread; ++i) {
                (void)boxes.Show(Box(kOkCancel));
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), kThreads * kPerThread);
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [](const auto& s) { return s.answer == kIdCancel; }),
              kScripted);
}

// A presenter that always throws, for testing how ShowMessageBox handles a failure.
class ThrowingPresenter final : public MessageBoxPresenter {
public:
    int Show(const MessageBoxRequest& /*request*/) override {
        throw std::runtime_error("no display");
    }
};

// SetMessageBoxPresenter returns the presenter it replaces. The fixture clears the global
// presenter for each test and puts the old one back afterwards.
class GlobalPresenterTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = SetMessageBoxPresenter(nullptr); }
    void TearDown() override { SetMessageBoxPresenter(saved_); }
    std::shared_ptr<MessageBoxPresenter> saved_;
};

TEST_F(GlobalPresenterTest, WithoutPresenterAnswersTheSafeChoiceOnStderr) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ShowMessageBox(Box(kOk, "Saved", "Tolva")), kIdOk);
    EXPECT_EQ(ShowMessageBox(Box(kOkCancel, "Overwrite?", "Tolva")), kIdCancel);
    // The fallback prints to stderr in the same format as UnattendedMessageBox.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[message box] Tolva: Saved [OK] -> OK\n"
              "[message box] Tolva: Overwrite? [OK/Cancel] -> Cancel\n");
}

TEST_F(GlobalPresenterTest, InstalledPresenterAnswersUntilReplaced) {
    std::ostringstream out;
    auto unattended = std::make_shared<UnattendedMessageBox>(out, kIdOk);
    EXPECT_EQ(SetMessageBoxPresenter(unattended), nullptr);
    EXPECT_EQ(ShowMessageBox(Box(kOkCancel)), kIdOk);
    EXPECT_EQ(unattended->Boxes().size(), 1u);

    // After the presenter is removed, the fallback answers and the old presenter records nothing
    // more.
    EXPECT_EQ(SetMessageBoxPresenter(nullptr), unattended);
    EXPECT_EQ(ShowMessageBox(Box(kOkCancel)), kIdCancel);
    EXPECT_EQ(unattended->Boxes().size(), 1u);
}

// The exception is caught inside ShowMessageBox, and the same fallback answers are used.
TEST_F(GlobalPresenterTest, FailingPresenterGivesTheSafeChoice) {
    SetMessageBoxPresenter(std::make_shared<ThrowingPresenter>());
    EXPECT_EQ(ShowMessageBox(Box(kOk)), kIdOk);
    EXPECT_EQ(ShowMessageBox(Box(kOkCancel)), kIdCancel);
}

}  // namespace
}  // namespace tolva::platform
