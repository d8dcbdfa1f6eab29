// Fault injection and the request log.
#include "cloud_fixture.h"
#include "service/request_log.h"
#include "service/text.h"

namespace tolva::cloud::testing {
namespace {

using FaultTest = CloudTest;

// Connection: close makes the service end the connection after its answer, which is when
// RawExchange stops reading.
std::string Request(const std::string& path, const std::string& body) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// head is the status line and headers without the blank line; body is everything after it.
struct Raw {
    std::string head;
    std::string body;
};

// With no blank line the whole text is taken as head and the body is empty.
Raw Split(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    if (end == std::string::npos) {
        return {answer, {}};
    }
    return {answer.substr(0, end), answer.substr(end + 4)};
}

// Looks the header up case-insensitively and returns its value as written, or an empty string when
// it is absent. The CRLF before the name keeps the status line from matching. start skips the
// CRLF, name, colon and space, which is 18 bytes past `at` for Content-Length. For the last header
// find gives npos, and substr runs to the end.
std::string Header(const std::string& head, const std::string& name) {
    const auto at = ToLower(head).find("\r\n" + ToLower(name) + ": ");
    if (at == std::string::npos) {
        return {};
    }
    const auto start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

// Each row arms one fault and checks the replaced status, the start of the content type and the
// start of the body, then shows that the next identical request gets the real answer.
TEST_F(FaultTest, ReplacedAnswers) {
    const std::string path = "/srv/CN/cloud/customer/getinfo.do";
    const auto body = Form({{"name", "MIRONDEL"}, {"pwd", "pelkanor"}});
    const struct {
        const char* fault;
        int status;
        const char* contentType;
        const char* bodyStart;
    } cases[] = {
        {R"({"kind": "status", "status": 503})", 503, "text/plain", "injected status 503"},
        {R"({"kind": "jsonError", "code": "1234", "msg": "boom"})", 200, "application/json",
         R"({"code":"1234","msg":"boom"})"},
        {R"({"kind": "html"})", 200, "text/html", "<!DOCTYPE html>"},
        {R"({"kind": "empty"})", 200, "application/json", ""},
        {R"({"kind": "delay", "delayMs": 50})", 200, "application/json", R"({"code":"0")"},
    };
    for (const auto& c : cases) {
        auto fault = *Parse(c.fault);
        fault["path"] = "/customer/getinfo.do";  // an ending of the path matches
        Control("fault", WriteJson(fault));
        auto client = Client();
        const auto res = client.Post(path, body, "application/x-www-form-urlencoded");
        ASSERT_TRUE(res) << c.fault;
        EXPECT_EQ(res->status, c.status) << c.fault;
        // rfind with position 0 is a starts-with test, so a charset after the content type still
        // passes.
        EXPECT_EQ(res->get_header_value("Content-Type").rfind(c.contentType, 0), 0U) << c.fault;
        EXPECT_EQ(res->body.rfind(c.bodyStart, 0), 0U) << c.fault << ": " << res->body;
        // Used up: the next answer is the real one.
        const auto next = client.Post(path, body, "application/x-www-form-urlencoded");
        EXPECT_EQ(Parse(next->body).value()["code"].asString(), "0") << c.fault;
    }
    // The newest log line is that real answer, logged with status 200.
    EXPECT_NE(LogLines().back().find(R"("status":200)"), std::string::npos);
}

// The first fault matches paths ending in /auth1/v1/serverList for two requests. The second needs
// GET, so these POSTs never trigger it. /auth2 ends differently and passes, and the third /auth1
// call finds the count spent.
TEST_F(FaultTest, MatchingByPathMethodAndCount) {
    Control("fault", R"({"path": "/auth1/v1/serverList", "kind": "status", "status": 500,
                         "times": 2})");
    Control("fault", R"({"path": "/v1/serverList", "method": "GET", "kind": "status"})");
    const auto token = Form({{"authtoken", AuthToken(NowSeconds())}});
    auto client = Client();
    const auto status = [&](const std::string& p) {
        return client.Post(p, token, "application/x-www-form-urlencoded")->status;
    };
    EXPECT_EQ(status("/v1/serverList"), 200);  // neither the path nor the method match
    EXPECT_EQ(status("/auth1/v1/serverList"), 500);
    EXPECT_EQ(status("/auth2/v1/serverList"), 200);
    EXPECT_EQ(status("/auth1/v1/serverList"), 500);
    EXPECT_EQ(status("/auth1/v1/serverList"), 200);
    const auto armed = client.Get("/__control/faults");
    EXPECT_EQ(Parse(armed->body).value().size(), 1U);  // the GET fault waits
    // reset disarms every fault still waiting, leaving the list empty.
    Control("reset", "{}");
    EXPECT_EQ(Parse(client.Get("/__control/faults")->body).value().size(), 0U);
}

TEST_F(FaultTest, DamagedBodies) {
    const std::string path = "/srv/CN/cloud/customer/getinfo.do";
    const auto body = Form({{"name", "MIRONDEL"}, {"pwd", "pelkanor"}});
    // The reference answer is read over a raw socket so that headers and body come back exactly as
    // written, which is also how the damaged answers below are read.
    const auto whole = Split(RawExchange(Port(), Request(path, body))).body;
    ASSERT_GT(whole.size(), 40U);

    // Closed after 10 bytes of a body announced in full.
    Control("fault", R"({"path": "/customer/getinfo.do", "kind": "close", "afterBytes": 10})");
    auto cut = Split(RawExchange(Port(), Request(path, body)));
    EXPECT_EQ(Header(cut.head, "Content-Length"), std::to_string(whole.size()));
    EXPECT_EQ(cut.body, whole.substr(0, 10));

    // A Content-Length 25 bytes longer than the body sent.
    Control("fault", R"({"path": "/customer/getinfo.do", "kind": "contentLength",
                         "contentLengthDelta": 25})");
    auto longer = Split(RawExchange(Port(), Request(path, body)));
    // contentLengthDelta adds to the true length, while contentLength sets it outright; either way
    // the whole body is written, and reading to the close shows it.
    EXPECT_EQ(Header(longer.head, "Content-Length"), std::to_string(whole.size() + 25));
    EXPECT_EQ(longer.body, whole);

    // A Content-Length shorter than the body sent.
    Control("fault", R"({"path": "/customer/getinfo.do", "kind": "contentLength",
                         "contentLength": 5})");
    auto shorter = Split(RawExchange(Port(), Request(path, body)));
    EXPECT_EQ(Header(shorter.head, "Content-Length"), "5");
    EXPECT_EQ(shorter.body, whole);

    // Headers and 4 bytes, then nothing until released.
    Control("fault", R"({"path": "/customer/getinfo.do", "kind": "stall", "afterBytes": 4})");
    auto client = Client();
    // A 300 ms read timeout lets the client give up on the stall quickly; release lets the held
    // answer go before the test ends.
    client.set_read_timeout(0, 300000);
    const auto res =
        client.Post(path, httplib::Headers{}, body, "application/x-www-form-urlencoded");
    EXPECT_FALSE(res);  // the client gave up
    Control("release", "{}");
}

// A stall with no byte count holds the whole answer, so the client fails with a read error; after
// release, a new connection gets the normal 1001 answer for the bad token.
TEST_F(FaultTest, StallHoldsTheAnswerUntilTheClientGivesUp) {
    Control("fault", R"({"path": "/mobileLoginStatus", "kind": "stall"})");
    auto client = Client();
    client.set_read_timeout(0, 300000);
    const auto path = "/srv/CN/user/api/v1/mobileLoginStatus";
    const auto stalled =
        client.Post(path, "userId=10001&userToken=x", "application/x-www-form-urlencoded");
    EXPECT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), httplib::Error::Read);
    Control("release", "{}");
    auto again = Client();
    const auto res =
        again.Post(path, "userId=10001&userToken=x", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(Parse(res->body).value()["errorCode"].asInt(), 1001);
}

// The form body is logged as text exactly as sent, escapes included. The multipart body with bytes
// 00 and FF is checked through base64 and MD5. The body one byte over kBodyLimit keeps only its
// size and MD5.
TEST_F(FaultTest, LogRecordsTheExactBytes) {
    // A form body as sent, a multipart body with binary bytes, and a body too large to keep.
    const std::string form = "name=A%26B%3DC%2BD&descp=%E4%B8%AD+%25";
    const std::string boundary = "----7EA030C0F0A0B3F0";
    const auto binary = std::string("\x00\x01\xFF\xFE\r\n", 6) + RandomBytes(100, 1);
    const auto multipart = UploadBody(boundary, "b.dwg", binary);
    const auto large = std::string(RequestLog::kBodyLimit + 1, 'L');
    auto client = Client();
    // The query is logged apart from the path, with its escape left as sent.
    client.Post("/srv/CN/api/folder/new.do?uid=1&x=%20y", form,
                "application/x-www-form-urlencoded");
    client.Post("/srv/CN/cloud/upload.do?uid=1", multipart,
                "multipart/form-data; boundary=" + boundary);
    client.Post("/srv/CN/api/file/list.do", large, "application/x-www-form-urlencoded");
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 3U);
    // The three newest entries are taken from the end, oldest first, matching the order of the
    // requests.
    const auto first = Parse(lines[lines.size() - 3]).value();
    EXPECT_EQ(first["method"].asString(), "POST");
    EXPECT_EQ(first["path"].asString(), "/srv/CN/api/folder/new.do");
    EXPECT_EQ(first["query"].asString(), "uid=1&x=%20y");
    EXPECT_EQ(first["body"].asString(), form);
    EXPECT_EQ(first["bodySize"].asUInt64(), form.size());
    EXPECT_EQ(first["headers"]["Content-Type"].asString(), "application/x-www-form-urlencoded");
    EXPECT_EQ(first["status"].asInt(), 200);
    EXPECT_FALSE(first["time"].asString().empty());

    const auto second = Parse(lines[lines.size() - 2]).value();
    EXPECT_EQ(second["headers"]["Content-Type"].asString(),
              "multipart/form-data; boundary=" + boundary);
    EXPECT_EQ(second["bodyBase64"].asString(), Base64Encode(multipart));
    EXPECT_EQ(second["bodyMD5"].asString(), Md5(multipart));

    const auto third = Parse(lines.back()).value();
    EXPECT_FALSE(third.isMember("body"));
    EXPECT_EQ(third["bodySize"].asUInt64(), large.size());
    EXPECT_EQ(third["bodyMD5"].asString(), Md5(large));
}

}  // namespace
}  // namespace tolva::cloud::testing
