// Downloads: block progress, cancellation and the stop signal, error documents, and files that
// are never left incomplete.
#include <gmock/gmock.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "identity/md5.h"
#include "transport/transport_settings.h"
#include "transport_fixture.h"

namespace tolva::transport_testing {
namespace {

using ::testing::ElementsAre;

// Drives each of CCloudTransfer's three download methods against the test service and checks what
// the task hears, what lands on disk and what the service received. SetUp uploads kSize random
// bytes once. Each test then points Download at that file or at another stored body, often after
// Reset and a service fault, so a loop can rerun one case for every Kind. RecordingTask collects
// events and byte counts, and its onProgress hook or Cancel lets a test interrupt a transfer
// midway. kSize is 3 * 65536 + 1000 = 197608, so 65536-byte blocks give four progress steps, the
// last covering only 1000 bytes.
constexpr std::size_t kSize = 3 * 65536 + 1000;

// Chooses which download method Download calls; Name only labels failure messages so the loop
// rounds can be told apart.
enum class Kind { kPlain, kTask, kSized };
const char* Name(Kind kind) {
    return kind == Kind::kPlain  ? "DownloadFile"
           : kind == Kind::kTask ? "DownloadTaskFile"
                                 : "DownloadSizedFile";
}

class DownloadTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        content_ = RandomBytes(kSize, 7);
        url_ = DownloadUrl(StoreContent("plan.dwg", content_));
        target_ = dir_.Path() / "plan.dwg";
    }

    // Runs one download of url_ into target_ through the chosen method and returns its result.
    // Only the task variant uses expected, which it writes into job_ together with the address and
    // path, so a test can claim a wrong size. attempts is passed to every variant. The trailing
    // false is reached only for a Kind outside the three cases.
    bool Download(Kind kind, std::int64_t expected = kSize, int attempts = 1) {
        switch (kind) {
            case Kind::kPlain:
                return transfer_.DownloadFile(url_, target_, task_.get(), attempts);
            case Kind::kTask:
                job_.address = url_;
                job_.file.localPath = target_.string();
                job_.file.size = expected;
                return transfer_.DownloadTaskFile(job_, task_.get(), attempts);
            case Kind::kSized:
                return transfer_.DownloadSizedFile(url_, target_, task_.get(), attempts);
        }
        return false;
    }

    // Starts a loop round afresh: a new RecordingTask drops earlier events and byte counts, an
    // empty DownloadJob drops the previous address, error and digest callback, and the control
    // reset is posted before the round sets its own fault.
    void Reset() {
        task_ = MakeTask<RecordingTask>();
        job_ = DownloadJob{};
        Control("reset", "{}");
    }

    // The kSize random bytes stored in SetUp, compared with what lands at target_.
    std::string content_;
    // Download address of the stored bytes; tests may repoint it before calling Download.
    std::string url_;
    std::filesystem::path target_;
    // Filled by the task variant; tests read its error and writtenMd5 after the call.
    DownloadJob job_;
};

TEST_F(DownloadTest, EachKindWritesTheFileWithProgressPerBlock) {
    for (const Kind kind : {Kind::kPlain, Kind::kTask, Kind::kSized}) {
        Reset();
        ASSERT_TRUE(Download(kind)) << Name(kind);
        EXPECT_EQ(ReadFile(target_), content_) << Name(kind);
        EXPECT_THAT(task_->events,
                    ElementsAre("start", "progress", "progress", "progress", "progress", "success"))
            << Name(kind);
        // Cumulative bytes at each progress call: three full 65536-byte blocks, then the remaining
        // 1000 to reach 197608.
        EXPECT_THAT(task_->done, ElementsAre(65536, 131072, 196608, kSize)) << Name(kind);
        // Only the plain download starts without a known total, so its task sees 0 at start.
        EXPECT_EQ(task_->totalAtStart, kind == Kind::kPlain ? 0 : std::int64_t{kSize})
            << Name(kind);
        // The last recorded request is this round's download, a GET with no body and the built
        // user agent.
        const auto request = Requests().back();
        EXPECT_EQ(request["method"].asString(), "GET");
        EXPECT_EQ(request["headers"]["User-Agent"].asString(), CCloudTransfer::BuildUserAgent());
        EXPECT_EQ(request["bodySize"].asInt(), 0);
    }
}

// A task's download hashes what it writes (a small body in line, a large one beside the
// transfer); the digest is at hand while the task's success runs, and only then.
TEST_F(DownloadTest, TheDigestOfTheWrittenBytesIsAtHandDuringSuccess) {
    const std::string small = RandomBytes(4000, 3);
    for (const std::string* bytes : {&small, static_cast<const std::string*>(&content_)}) {
        Reset();
        url_ = DownloadUrl(StoreContent("digest.dwg", *bytes));
        // The sentinel stays "not called" if success never fires, while "none" means no digest
        // callback was set when success ran.
        std::string md5 = "not called";
        task_->onSuccess = [&] { md5 = job_.writtenMd5 ? job_.writtenMd5() : "none"; };
        // The expected size is the true length, 4000 or 197608, so both rounds succeed.
        ASSERT_TRUE(Download(Kind::kTask, static_cast<std::int64_t>(bytes->size())));
        EXPECT_EQ(md5, Md5Hex(*bytes)) << bytes->size();
        // Once the download returns the callback has been cleared, so the digest cannot be read
        // after success.
        EXPECT_FALSE(job_.writtenMd5) << bytes->size();
    }
}

// A body longer than it may be is not written to its end: past the download's limit, and for a
// task past its expected size (with room for an error document).
TEST_F(DownloadTest, BodiesPastTheirLimitAreCutOff) {
    // 1048576 + 300000 = 1348576 bytes, well past the 1 << 20 bound checked below.
    const std::string big = RandomBytes((std::size_t{1} << 20) + 300000, 9);
    const std::string bigUrl = DownloadUrl(StoreContent("big.dwg", big));
    // The plain and sized rounds below still fetch content_, whose 197608 bytes exceed this 100000
    // limit.
    transfer_.maxDownloadBytes = 100000;
    for (const Kind kind : {Kind::kPlain, Kind::kSized}) {
        Reset();
        EXPECT_FALSE(Download(kind)) << Name(kind);  // kSize is beyond 100000
        EXPECT_FALSE(std::filesystem::exists(target_)) << Name(kind);
        // Whatever was read before the cut stays within the limit.
        EXPECT_LE(task_->doneBytes.load(), 100000) << Name(kind);
    }
    // A sized download whose Content-Length is past its limit is refused before a byte is
    // written.
    Reset();
    ASSERT_FALSE(Download(Kind::kSized));
    EXPECT_THAT(task_->events, ElementsAre("fail"));
    EXPECT_EQ(task_->doneBytes.load(), 0);
    // With maxDownloadBytes at -1 the cut below comes from the task's expected size of 1000, yet
    // up to 1 << 20 bytes may still have been taken in.
    transfer_.maxDownloadBytes = -1;
    Reset();
    url_ = bigUrl;
    EXPECT_FALSE(Download(Kind::kTask, 1000));
    EXPECT_EQ(task_->Count("fail"), 1);
    EXPECT_LE(task_->doneBytes.load(), std::int64_t{1} << 20);
    EXPECT_FALSE(std::filesystem::exists(target_));
}

// A request of the host's main thread ends within the limit of that thread, whatever the server
// does; a worker's form post keeps its own limit.
TEST_F(DownloadTest, RequestsOfTheUiThreadEndInTime) {
    auto settings = GetTransportSettings();
    // Marking the test's own thread as the UI thread puts these requests under the 800 ms limit.
    settings.uiThread = std::this_thread::get_id();
    settings.uiRequestTimeoutMs = 800;
    SetTransportSettings(settings);
    Reset();
    // The body stops after 70000 bytes, so the download waits midway until that limit ends it.
    Fault(R"({"path": "*", "kind": "stall", "afterBytes": 70000})");
    EXPECT_FALSE(Download(Kind::kPlain));
    // Release lets the stalled answer go before the next fault is set.
    Control("release", "{}");
    Fault(R"({"path": "*", "kind": "stall"})");
    std::string answer;
    EXPECT_FALSE(transfer_.PostForm(Url("/srv/CN/global/api/v2/incrementalUpgradeCheck"),
                                    "version=1", answer));
    Control("release", "{}");
    Control("reset", "{}");

    // The answer of a form post beyond its limit is refused.
    settings.uiThread = std::thread::id();
    settings.maxAnswerBytes = 1000;
    SetTransportSettings(settings);
    // A 5000-byte body is five times the maxAnswerBytes of 1000.
    Fault(R"({"path": "*", "kind": "html", "body": ")" + std::string(5000, 'x') + R"("})");
    EXPECT_FALSE(transfer_.PostForm(Url("/srv/CN/global/api/v2/incrementalUpgradeCheck"),
                                    "version=1", answer));
}

TEST_F(DownloadTest, BrokenTransfersFailAndLeaveNoFile) {
    // Stalled rounds end quickly instead of waiting on the server.
    UseQuickStallLimit();
    // Five faults run against all three kinds, 15 rounds in all, and each round must end in
    // exactly one fail, no success and no file at target_.
    const std::vector<std::pair<const char*, std::string>> faults = {
        {"status 404", R"({"path": "*", "kind": "status", "status": 404})"},
        {"status 204", R"({"path": "*", "kind": "status", "status": 204})"},
        {"closed mid-body", R"({"path": "*", "kind": "close", "afterBytes": 100000})"},
        {"shorter than announced",
         R"({"path": "*", "kind": "contentLength", "contentLengthDelta": 10})"},
        {"stalled mid-body", R"({"path": "*", "kind": "stall", "afterBytes": 70000})"},
    };
    for (const Kind kind : {Kind::kPlain, Kind::kTask, Kind::kSized}) {
        for (const auto& [name, fault] : faults) {
            Reset();
            Fault(fault);
            EXPECT_FALSE(Download(kind)) << Name(kind) << ": " << name;
            EXPECT_EQ(task_->Count("fail"), 1) << Name(kind) << ": " << name;
            EXPECT_EQ(task_->Count("success"), 0) << Name(kind) << ": " << name;
            EXPECT_FALSE(std::filesystem::exists(target_)) << Name(kind) << ": " << name;
            // Release after every round so a stall left by this fault does not hold the next
            // download.
            Control("release", "{}");
        }
    }
    // These reports are checked once after all rounds, so each message need only arise in some
    // round.
    EXPECT_TRUE(Reported("server access fail QueryInfoStatusCode"));
    EXPECT_TRUE(Reported("server access exception download file(Get) fail"));
    EXPECT_TRUE(Reported("server access exception download file : "));
}

TEST_F(DownloadTest, ErrorDocumentInPlaceOfTheFile) {
    struct Case {
        Kind kind;
        bool result;
    };
    // The task download ends "true" so that the service's refusal is not asked again.
    for (const Case c :
         {Case{Kind::kPlain, false}, Case{Kind::kTask, true}, Case{Kind::kSized, false}}) {
        Reset();
        // The answer is a JSON error document with code "1002" in place of the file's bytes.
        Fault(R"({"path": "*", "kind": "jsonError", "code": "1002", "msg": "no such file"})");
        EXPECT_EQ(Download(c.kind), c.result) << Name(c.kind);
        EXPECT_EQ(task_->Count("fail"), 1) << Name(c.kind);
        EXPECT_EQ(task_->Count("success"), 0) << Name(c.kind);
        EXPECT_FALSE(std::filesystem::exists(target_)) << Name(c.kind);
        // Only the task variant parses the document into job_.error, turning the string code into
        // the number 1002.
        if (c.kind == Kind::kTask) {
            EXPECT_EQ(job_.error.code, 1002);
            EXPECT_EQ(job_.error.message, "no such file");
        }
    }
    EXPECT_TRUE(Reported("server access fail file size different"));
}

TEST_F(DownloadTest, TaskDownloadJudgesTheSizeAgainstTheExpectedOne) {
    // A stored file whose bytes look like a success answer, showing that content alone does not
    // make the task treat a file as an error.
    const std::string lookalike = R"({"code":"0","msg":"a file that begins like an answer"})";
    const std::string lookalikeUrl = DownloadUrl(StoreContent("odd.json", lookalike));
    struct Case {
        const char* name;
        std::string url;
        std::int64_t expected;
        bool result;
        const char* event;
    };
    // Expected -1 accepts any size; kSize + 1 leaves the body one byte short and 10 is far too
    // small, so both fail; the lookalike passes because its length matches exactly.
    const std::vector<Case> cases = {
        {"expected size", url_, kSize, true, "success"},
        {"unknown size", url_, -1, true, "success"},
        {"smaller than expected", url_, kSize + 1, false, "fail"},
        {"larger than expected", url_, 10, false, "fail"},
        {"error-like file of the expected size", lookalikeUrl,
         static_cast<std::int64_t>(lookalike.size()), true, "success"},
    };
    for (const auto& c : cases) {
        Reset();
        url_ = c.url;
        EXPECT_EQ(Download(Kind::kTask, c.expected), c.result) << c.name;
        EXPECT_EQ(task_->events.back(), c.event) << c.name;
        // The file stays only when the download succeeded.
        EXPECT_EQ(std::filesystem::exists(target_), c.result) << c.name;
    }
}

TEST_F(DownloadTest, CancellingStopsAfterTheCurrentBlockAndRemovesTheFile) {
    for (const Kind kind : {Kind::kPlain, Kind::kTask}) {
        Reset();
        // The plain download is stopped by its progress answer, the task one by its flag.
        task_->onProgress = [this, kind](int number) {
            if (number == 2 && kind == Kind::kTask) {
                task_->Cancel();
            }
            // Returning false from progress is what ends the plain round; the task round keeps
            // returning true and relies on Cancel alone.
            return !(number == 2 && kind == Kind::kPlain);
        };
        const auto before = Requests().size();
        // Three attempts are allowed and the result is still true, so a cancel counts as a
        // finished download, not a failure to retry.
        EXPECT_TRUE(Download(kind, kSize, 3)) << Name(kind);
        EXPECT_THAT(task_->events, ElementsAre("start", "progress", "progress", "cancel"))
            << Name(kind);
        EXPECT_FALSE(std::filesystem::exists(target_)) << Name(kind);
        EXPECT_EQ(Requests().size(), before + 1) << Name(kind);  // no retry
    }
}

TEST_F(DownloadTest, StopSignalCutsAPlainDownloadIntoAFailure) {
    // The stop is raised inside the first progress call, so one block is written before the
    // download notices.
    task_->onProgress = [this](int number) {
        if (number == 1) {
            stopper_.StopWorker();
        }
        return true;
    };
    EXPECT_FALSE(Download(Kind::kPlain));
    EXPECT_THAT(task_->events, ElementsAre("start", "progress", "fail"));
    EXPECT_FALSE(std::filesystem::exists(target_));
}

// A transfer that waits for an answer that does not come hears the stop signal all the same
// (a worker stopping at unload must not stay in its transfer until the server gives up).
TEST_F(DownloadTest, StopSignalReachesATransferThatWaits) {
    // Every request to any path stalls for 60000 ms, far longer than the test waits, so only the
    // stop can end these calls.
    Fault(R"({"path": "*", "kind": "stall", "stallMs": 60000, "remaining": -1})");
    std::atomic<int> ended{0};
    // The post runs first and the download starts only after it returns, so ended reaches 2 only
    // if both calls gave up.
    std::thread waiting([&] {
        std::string answer;
        EXPECT_FALSE(transfer_.PostForm(Url("/srv/CN/global/api/v2/incrementalUpgradeCheck"),
                                        "version=1", answer));
        ++ended;
        EXPECT_FALSE(transfer_.DownloadFile(url_, target_));
        ++ended;
    });
    // Raised while both wait; each ends at its next look instead of after the stall.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !Requests().empty(); },
                                           "the stalled requests arrive"));
    stopper_.StopWorker();
    waiting.join();
    EXPECT_EQ(ended.load(), 2);
    // stopping is cleared before the control post, since Control also goes through PostForm, which
    // this test shows fails once the stop is raised.
    stopper_.stopping = false;
    Control("release", "{}");
}

// A task cancelled while its answer has not begun (Ctrl-C on a slow service) ends cancelled at
// the transfer's next look, not when the service gives up.
TEST_F(DownloadTest, ATaskCancelledWhileItsAnswerWaitsEndsCancelledAtOnce) {
    // Only /download.do stalls; the upload and token requests made in SetUp and by DownloadUrl
    // have already been answered.
    Fault(R"({"path": "/download.do", "kind": "stall", "stallMs": 60000, "remaining": -1})");
    bool finished = false;
    // finished is written only in the thread and read after join, which orders the two accesses.
    std::thread waiting([&] { finished = Download(Kind::kTask); });
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !Requests().empty(); },
                                           "the stalled request arrives"));
    task_->Cancel();
    waiting.join();
    EXPECT_TRUE(finished);
    // The answer never began, so the task hears neither start nor progress, only cancel.
    EXPECT_THAT(task_->events, ElementsAre("cancel"));
    EXPECT_FALSE(std::filesystem::exists(target_));
    Control("release", "{}");
}

TEST_F(DownloadTest, LocalPathProblemsFailBeforeAnyRequest) {
    const auto before = Requests().size();
    // The folder is never created, so the file cannot be opened.
    target_ = dir_.Path() / "missing-folder" / "x.dwg";
    for (const Kind kind : {Kind::kPlain, Kind::kTask}) {
        Reset();
        EXPECT_FALSE(Download(kind)) << Name(kind);
        EXPECT_THAT(task_->events, ElementsAre("fail")) << Name(kind);
    }
    Reset();
    // An empty path is the sized variant's local problem.
    EXPECT_FALSE(transfer_.DownloadSizedFile(url_, {}, task_.get()));
    EXPECT_THAT(task_->events, ElementsAre("fail"));
    // None of the three rounds reached the service.
    EXPECT_EQ(Requests().size(), before);
    EXPECT_TRUE(Reported("server access fail create file fail : " + target_.string()));
    EXPECT_TRUE(Reported("server access fail open file fail : " + target_.string()));
    EXPECT_TRUE(Reported("server access fail download file no exist"));
}

TEST_F(DownloadTest, SizedDownloadWithoutContentLengthTakesTheWholeBody) {
    httplib::Server server;
    // Serves content_ in chunks of at most 50000 bytes with no Content-Length: 50000, 50000,
    // 50000, then 47608, then done.
    server.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                if (offset < content_.size()) {
                    sink.write(content_.data() + offset,
                               std::min<std::size_t>(50000, content_.size() - offset));
                } else {
                    sink.done();
                }
                return true;
            });
    });
    testing_support::LoopbackServer running(server);
    url_ = "http://127.0.0.1:" + std::to_string(running.Port()) + "/chunked";
    const bool ok = Download(Kind::kSized);
    // The server is stopped only after the download has returned, and before the checks.
    running.Stop();
    EXPECT_TRUE(ok);
    // Without Content-Length the total at start is 0, as for the plain download.
    EXPECT_EQ(task_->totalAtStart, 0);
    EXPECT_EQ(ReadFile(target_), content_);
}

}  // namespace
}  // namespace tolva::transport_testing
