// Multipart uploads and the field post: boundary, exact body layout, announced length,
// streaming progress, cancellation and the local file's failures.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <ctime>

#include "identity/md5.h"
#include "manual_clock.h"
#include "multipart.h"
#include "transport/form_builder.h"
#include "transport_fixture.h"

namespace tolva::transport_testing {
namespace {

using ::testing::ElementsAre;

// Builds a local wall-clock time with a millisecond part, because the multipart boundary is made
// from local time. A tm_isdst of -1 lets mktime decide whether daylight saving applies, so the
// expected boundary does not shift by an hour in summer.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                int second, int millis) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
           std::chrono::milliseconds(millis);
}

// The fixture's clock always reads this instant, so every boundary the transfer makes is
// kBoundary. The tests can therefore write exact bodies and plant the boundary inside a file.
const auto kWhen = LocalTime(2026, 3, 5, 14, 7, 9, 45);
// Traced field by field, 7EA is 2026, then 03, 05, 0E (14), 07, 09 and 02D (45 milliseconds): year
// and milliseconds take three hex digits, the other fields two.
const std::string kBoundary = "----7EA03050E070902D";

// Shortens the shared helper to this file's fixed boundary.
std::string UploadBody(const std::string& name, const std::string& content) {
    return testing_support::UploadBody(kBoundary, name, content);
}

class UploadTest : public TransportTest {
protected:
    // The upload address carries uid, fileId and the customer's "token@id" in its query. The
    // content itself goes in the multipart body.
    void SetUp() override {
        TransportTest::SetUp();
        // Must be set before any upload, or the boundary would follow the real clock and no
        // expected body could match it.
        transfer_.clock = &when_;
        job_.address =
            Url("/srv/CN/cloud/upload.do?" +
                FormBuilder().Add("uid", 10001).Add("fileId", 0).Add("ctoken", CToken()).Text());
    }
    testing_support::ManualClock when_{kWhen};
    UploadJob job_;
};

TEST(TransportRules, BoundaryIsTheLocalTimeInHexadecimal) {
    // The second case pushes every field to its maximum: 7EA 0C 1F 17 3B 3B 3E7 is 2026, 12, 31,
    // 23, 59, 59 and 999, and each still fits its width.
    EXPECT_EQ(CCloudTransfer::MakeBoundary(kWhen), kBoundary);
    EXPECT_EQ(CCloudTransfer::MakeBoundary(LocalTime(2026, 12, 31, 23, 59, 59, 999)),
              "----7EA0C1F173B3B3E7");
}

TEST_F(UploadTest, UploadSendsTheExactBodyBehindItsAnnouncedLength) {
    // The empty file gives no progress at all, 25000 bytes give a short final step, and 300000
    // bytes give thirty steps of 10240 bytes.
    for (const std::size_t size : {std::size_t{0}, std::size_t{25000}, std::size_t{300000}}) {
        // A fresh task for each size keeps the counts and the event list to this upload alone.
        task_ = MakeTask<RecordingTask>();
        const std::string content = RandomBytes(size, 3);
        job_.file.localPath = dir_.Write("plan 1.dwg", content).string();
        ASSERT_TRUE(transfer_.UploadFile(job_, task_.get())) << size << job_.answer;
        EXPECT_EQ(job_.uploaded.fileSize, static_cast<std::int64_t>(size));
        EXPECT_EQ(job_.uploaded.fileMD5, Md5Hex(content));
        EXPECT_EQ(task_->Count("success"), 0);  // raised by the task after the record request
        EXPECT_EQ(task_->events.back(), "sent");
        EXPECT_EQ(task_->totalBytes, static_cast<std::int64_t>(size));
        EXPECT_EQ(task_->doneBytes, static_cast<std::int64_t>(size));
        // The expression rounds up to whole 10240-byte steps: 0 gives 0, 25000 gives 3 and 300000
        // gives 30.
        EXPECT_EQ(task_->Count("progress"), static_cast<int>((size + 10239) / 10240));
        if (size == 25000) {
            EXPECT_THAT(task_->done, ElementsAre(10240, 20480, 25000));
        }

        // The last request the service logged is this upload's.
        const auto request = Requests().back();
        const std::string body = UploadBody("plan 1.dwg", content);
        EXPECT_EQ(request["headers"]["Content-Type"].asString(),
                  "multipart/form-data; boundary=" + kBoundary);
        EXPECT_EQ(request["headers"]["Accept"].asString(),
                  "application/json, text/javascript, */*");
        EXPECT_EQ(request["headers"]["Content-Length"].asString(), std::to_string(body.size()));
        // There is neither an Expect nor a chunked Transfer-Encoding header. The length is
        // announced up front, and the body is sent straight after the headers.
        EXPECT_FALSE(request["headers"].isMember("Expect"));
        EXPECT_FALSE(request["headers"].isMember("Transfer-Encoding"));
        // The service logs the size and MD5 of what it received, so a large body is compared
        // without being echoed back.
        EXPECT_EQ(request["bodySize"].asUInt64(), body.size());
        EXPECT_EQ(request["bodyMD5"].asString(), Md5Hex(body));
    }
}

TEST_F(UploadTest, RecordRequestSendsTheFormWithoutTheContent) {
    job_.file.localPath = dir_.Write("plan.dwg", "content not sent").string();
    for (const bool notify : {false, true}) {
        task_ = MakeTask<RecordingTask>();
        // The record request posts the same form with an empty content part. With notify set, it
        // raises OnSuccess itself.
        ASSERT_TRUE(transfer_.UploadFileRecord(job_, task_.get(), notify)) << job_.answer;
        EXPECT_EQ(task_->Count("success"), notify ? 1 : 0);
        // No "sent" is expected, because no file content goes out on this request.
        EXPECT_EQ(task_->Count("sent"), 0);
        const auto request = Requests().back();
        EXPECT_EQ(request["body"].asString(), UploadBody("plan.dwg", ""));
    }
}

TEST_F(UploadTest, RefusalsFailTheUpload) {
    job_.file.localPath = dir_.Write("plan.dwg", "abc").string();
    const std::vector<std::pair<const char*, std::string>> faults = {
        {"status 500", R"({"path": "*", "kind": "status", "status": 500})"},
        {"error envelope", R"({"path": "*", "kind": "jsonError", "code": "1005", "msg": "quota"})"},
        {"not JSON", R"({"path": "*", "kind": "html"})"},
    };
    // Each case arms a fault on every path and runs a new upload; the failure must reach the task
    // as its last event.
    for (const auto& [name, fault] : faults) {
        task_ = MakeTask<RecordingTask>();
        Fault(fault);
        EXPECT_FALSE(transfer_.UploadFile(job_, task_.get())) << name;
        EXPECT_EQ(task_->events.back(), "fail") << name;
    }
    EXPECT_EQ(job_.error.code, -1);  // the page that is not JSON, last
}

TEST_F(UploadTest, CancellingDuringTheContentEndsWithOnCancel) {
    job_.file.localPath = dir_.Write("big.dwg", RandomBytes(200000, 5)).string();
    // Returning true keeps the transfer going. The stop comes only from the task's Cancel at the
    // third step, so 200000 bytes show three progress calls instead of twenty.
    task_->onProgress = [this](int number) {
        if (number == 3) {
            task_->Cancel();
        }
        return true;
    };
    EXPECT_FALSE(transfer_.UploadFile(job_, task_.get()));
    // The body is cut (the service must not store a truncated content), yet the end of the
    // sending is announced before the cancel.
    EXPECT_THAT(task_->events, ElementsAre("progress", "progress", "progress", "sent", "cancel"));
}

TEST_F(UploadTest, FileThatCannotBeOpenedFailsWithCodeMinusTwo) {
    const auto held = dir_.Write("held.dwg", "abc");
    // The file stays open through this descriptor until the end of the test, so no write lease can
    // be taken on it while the cases run.
    const int other = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // Only where the file system gives leases can another program's use be seen.
    const int probe = ::open(dir_.Write("probe", "x").c_str(), O_RDONLY | O_CLOEXEC);
    // A write lease on a file open through this one descriptor succeeds only where the file system
    // grants leases. Without leases, only the missing-file case is run.
    const bool leases = ::fcntl(probe, F_SETLEASE, F_WRLCK) == 0;
    ::close(probe);

    struct Case {
        std::string path;
        std::string message;
    };
    std::vector<Case> cases = {
        {(dir_.Path() / "missing.dwg").string(), "No such file or directory"}};
    if (leases) {
        cases.push_back({held.string(), "Device or resource busy"});
    }
    for (const auto& c : cases) {
        task_ = MakeTask<RecordingTask>();
        job_.file.localPath = c.path;
        EXPECT_FALSE(transfer_.UploadFile(job_, task_.get())) << c.path;
        EXPECT_EQ(job_.error.code, -2);
        EXPECT_EQ(job_.error.message, c.message);
        EXPECT_THAT(task_->events, ElementsAre("fail"));
        // The log line ends with the path, so each case checks that its own failure was reported.
        EXPECT_TRUE(Reported("server access fail open file fail : " + c.path));
    }
    ::close(other);
}

TEST_F(UploadTest, FieldPostSendsTheFieldsInNameOrder) {
    std::string answer;
    // The fields are passed uid first, yet descp's part comes first in the body, so the fields are
    // sent sorted by name.
    ASSERT_TRUE(transfer_.PostMultipart(Url("/srv/CN/api/file/edit.do"),
                                        {{"uid", "10001"}, {"descp", "a&b \u4e2d"}}, answer));
    const auto request = Requests().back();
    EXPECT_EQ(request["headers"]["Content-type"].asString(),
              "multipart/form-data; boundary=" + kBoundary);
    // In this post each part is labelled with the multipart type itself. The last value is
    // followed by an extra CRLF before the closing boundary.
    const std::string part = "\r\nContent-Type: multipart/form-data\r\n\r\n";
    EXPECT_EQ(request["body"].asString(), "--" + kBoundary +
                                              "\r\nContent-Disposition: form-data; name=\"descp\"" +
                                              part + "a&b \u4e2d\r\n--" + kBoundary +
                                              "\r\nContent-Disposition: form-data; name=\"uid\"" +
                                              part + "10001\r\n\r\n--" + kBoundary + "--\r\n");
    // One 503 is armed. The call with 2 as its last argument still succeeds, so it tries again
    // after the refusal.
    Fault(R"({"path": "*", "kind": "status", "status": 503, "times": 1})");
    EXPECT_TRUE(transfer_.PostMultipart(Url("/srv/CN/api/file/edit.do"), {}, answer, 2));
}

// No name or value can end its part or start another: quote, CR and LF in part names are
// encoded, and a body never holds its own boundary.
TEST_F(UploadTest, NoNameOrContentCanBreakOutOfItsPart) {
    // The name carries a quote, a CR and an LF, which are the characters that could close the
    // filename or start a new header line.
    const std::string name = "a\"b\r\nContent-Type: x.dwg";
    job_.file.localPath = dir_.Write(name, "content").string();
    ASSERT_TRUE(transfer_.UploadFile(job_, task_.get())) << job_.answer;
    const std::string body = Requests().back()["body"].asString();
    EXPECT_NE(body.find("filename=\"a%22b%0D%0AContent-Type: x.dwg\""), std::string::npos) << body;

    // A file that holds the boundary is not sent.
    task_ = MakeTask<RecordingTask>();
    // The random prefix is 15000 bytes, so the boundary lies past the first 10240-byte step. It is
    // found only after content has already been read.
    job_.file.localPath =
        dir_.Write("trap.dwg", RandomBytes(15000, 2) + "\r\n--" + kBoundary + "--\r\n").string();
    EXPECT_FALSE(transfer_.UploadFile(job_, task_.get()));
    EXPECT_EQ(task_->events.back(), "fail");
    EXPECT_TRUE(Reported("file holds the boundary"));

    // A field value that holds it gets a longer boundary.
    std::string answer;
    // Counting before the post proves that the last request below is this post, not the earlier
    // upload.
    const std::size_t before = Requests().size();
    ASSERT_TRUE(transfer_.PostMultipart(
        Url("/srv/CN/api/file/edit.do"),
        {{"descp", "x\r\n--" + kBoundary + "\r\n"}, {"na\"me", "v"}}, answer));
    ASSERT_GT(Requests().size(), before);
    const auto request = Requests().back();
    const std::string type = request["headers"]["Content-type"].asString();
    // Because the value holds the boundary, the post appends "-1" to it. The body still stays
    // unambiguous.
    EXPECT_EQ(type, "multipart/form-data; boundary=" + kBoundary + "-1");
    EXPECT_NE(request["body"].asString().find("name=\"na%22me\""), std::string::npos);
}

}  // namespace
}  // namespace tolva::transport_testing
