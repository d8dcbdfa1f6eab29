// Form posts: the exact request, status handling, retries, cut and stalled answers, redirects,
// escapes and percent-encoding.
#include <gmock/gmock.h>

#include <httplib.h>

#include <thread>

#include "identity/md5.h"
#include "service/text.h"
#include "transport/form_builder.h"
#include "transport/transport_settings.h"
#include "transport_fixture.h"

namespace tolva::transport_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Exercises CCloudTransfer::PostForm against the test service and small local httplib servers,
// along with the static helpers for URL schemes and unicode escapes and the FormBuilder encoding.
// Each TransportTest case posts to the kUpgrade path or to a handler of its own. Where an error is
// wanted it sets a service fault first. It then checks the return value, the answer string, the
// RecordingTask events and the requests the service recorded. A failed post must leave the
// caller's answer untouched, which the tests check by seeding it with "kept".
const std::string kUpgrade = "/srv/CN/global/api/v2/incrementalUpgradeCheck";

TEST_F(TransportTest, FormPostSendsTheExactRequestAndReadsTheAnswer) {
    // Space becomes +, & becomes %26 and = becomes %3D, giving version=3.0+beta%26x%3D1 and
    // beta=0.
    const std::string body = FormBuilder().Add("version", "3.0 beta&x=1").Add("beta", 0).Text();
    std::string answer;
    ASSERT_TRUE(transfer_.PostForm(Url(kUpgrade), body, answer, task_.get()));
    EXPECT_THAT(task_->events, ElementsAre("start", "success"));
    // value_or yields a null Json::Value on unparsable text, so a bad answer fails the comparison
    // instead of throwing.
    EXPECT_EQ(cloud::ReadJson(answer).value_or(Json::Value())["code"].asString(), "0");

    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& r = requests[0];
    const auto& h = r["headers"];
    EXPECT_EQ(r["method"].asString(), "POST");
    EXPECT_EQ(r["body"].asString(), "version=3.0+beta%26x%3D1&beta=0");
    EXPECT_EQ(h["User-Agent"].asString(), CCloudTransfer::BuildUserAgent());
    EXPECT_EQ(h["Accept"].asString(), "application/json, text/javascript, */*");
    EXPECT_EQ(h["Content-type"].asString(), "application/x-www-form-urlencoded");
    // Content-Length matches the body, and neither Expect nor Transfer-Encoding is sent, so the
    // body goes in one piece.
    EXPECT_EQ(h["Content-Length"].asString(), std::to_string(body.size()));
    EXPECT_FALSE(h.isMember("Expect"));
    EXPECT_FALSE(h.isMember("Transfer-Encoding"));
    EXPECT_FALSE(h.isMember("Content-Type"));  // only ours, as written
}

TEST_F(TransportTest, UserAgentNamesTheExecutableAndTheSystem) {
    // The pattern requires a product token with its version, then the test executable's name and
    // version, then the system name with a two-part version.
    EXPECT_THAT(CCloudTransfer::BuildUserAgent(),
                MatchesRegex(R"(Mirondel/1\.0 \(transport_tests v3\.0; Linux [0-9]+\.[0-9]+\))"));
}

// The scheme's case does not matter (the Part's lower-case test let "HTTPS://" redirect to http).
TEST(TransportRules, SecureWhateverTheCaseOfTheScheme) {
    // A leading space leaves the scheme unrecognised, "https:" alone is enough, and "httpss" fails
    // because the colon must follow the single s.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://a/b", true}, {"HTTPS://a/b", true}, {"Https://a", true},   {"http://a/b", false},
        {" https://a", false}, {"https:", true},      {"httpss://a", false}, {"", false},
    };
    for (const auto& [address, secure] : cases) {
        EXPECT_EQ(CCloudTransfer::IsSecureUrl(address), secure) << address;
    }
}

TEST(TransportRules, UnicodeEscapesDecodeOnlyWhereTheJsonStaysIntact) {
    // Decoding needs a lowercase u and four hex digits, and it keeps quote, backslash and control
    // characters escaped so the JSON cannot break; a lone surrogate also stays as text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(\u4e2d\u6587)", "中文"},
        {R"(a\u004Fb)", "aOb"},
        {R"(\u4e2)", R"(\u4e2)"},  // fewer than four digits left
        {R"(x\u00)", R"(x\u00)"},
        {R"(\U4e2d)", R"(\U4e2d)"},    // capital U
        {R"(\u0022)", R"(\u0022)"},    // quote
        {R"(\u005c)", R"(\u005c)"},    // backslash
        {R"(\u000a)", R"(\u000a)"},    // control character
        {R"(\\u4e2d)", R"(\\u4e2d)"},  // an escaped backslash, then text
        {R"(\"\u4e2d)", R"(\"中)"},
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},  // surrogate pair
        {R"(\ud83dx)", R"(\ud83dx)"},             // lone surrogate
        {R"(\n\t\/)", R"(\n\t\/)"},
        {"end\\", "end\\"},
        {"", ""},
    };
    // Inside a string of the answer.
    for (const auto& [in, out] : cases) {
        // Wrapping each input in quotes puts it inside a JSON string, where decoding applies.
        std::string text = "\"" + in + "\"";
        CCloudTransfer::DecodeUnicodeEscapes(text);
        EXPECT_EQ(text, "\"" + out + "\"") << in;
    }
    // Outside the strings escapes mean nothing and stay (they could join a number), and a high
    // surrogate keeps the escape after it, which the parser takes as its second half.
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {R"(4\u0045)", R"(4\u0045)"},
             {R"({"a":1}\u4e2d)", R"({"a":1}\u4e2d)"},
             {R"("\ud83d\u0041")", R"("\ud83d\u0041")"},
             {R"("\ud83d\ud83d\ude00")", R"("\ud83d\ud83d\ude00")"},
             {R"({"a":"x\"y\\","b":"\u4e2d"} \u4e2d)", R"({"a":"x\"y\\","b":"中"} \u4e2d)"},
         }) {
        std::string text = in;
        CCloudTransfer::DecodeUnicodeEscapes(text);
        EXPECT_EQ(text, out) << in;
    }
    std::string json = R"({"name":"a\u0022b\u005cc\u4e2d\\u0041"})";
    CCloudTransfer::DecodeUnicodeEscapes(json);
    const auto parsed = cloud::ReadJson(json);
    ASSERT_TRUE(parsed.has_value()) << json;
    EXPECT_EQ((*parsed)["name"].asString(), "a\"b\\c中\\u0041");
}

TEST(TransportRules, FormValuesSurviveTheServicesDecoding) {
    // Ten values cover reserved form characters, percent, spaces, non-ASCII text, unreserved
    // punctuation, whitespace controls, the empty string and a three-byte string holding a NUL and
    // byte 0xFF.
    const std::vector<std::string> values = {
        "plain",      "a&b=c", "1+1=2",  "100%", "two words",
        "中文名.dwg", "~*-._", "\t\r\n", "",     std::string("\0x\xFF", 3)};
    FormBuilder form;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Names carry & and = too, so the keys must be encoded as well for the fields to come back
        // separate.
        form.Add("k" + std::to_string(i) + "&=", values[i]);
    }
    // "a b" and "x&y" encode to a+b=x%26y, and a number is written in decimal.
    EXPECT_EQ(FormBuilder().Add("a b", "x&y").Add("n", 7).Text(), "a+b=x%26y&n=7");
    cloud::Fields fields;
    ASSERT_TRUE(cloud::ParseForm(form.Text(), fields));
    // Equal counts mean no two fields merged or split.
    ASSERT_EQ(fields.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(fields["k" + std::to_string(i) + "&="], values[i]) << i;
    }
}

TEST_F(TransportTest, FormNamesReachTheServiceIntact) {
    // The signature below is computed over the raw values, before FormBuilder encodes them.
    const std::string uuid = "00-11-22-33-44-55-00-00";
    const std::string date = cloud::LocalDate(cloud::NowSeconds());
    service_.PassLoginPage(testing_support::kDemoUser);
    std::string answer;
    ASSERT_TRUE(transfer_.PostForm(
        Url("/srv/CN/user/api/v1/mobileBind"),
        FormBuilder()
            .Add("userId", 10001)
            .Add("uuid", uuid)
            .Add("date", date)
            .Add("signature", Md5Hex("userId=10001&uuid=" + uuid + "&date=" + date))
            .Add("clientType", "TolvaCloudArch")
            .Add("equipName", "test host")
            .Add("clientVersion", "V2018")
            .Text(),
        answer));
    const auto bound = cloud::ReadJson(answer).value_or(Json::Value());
    // The token from the bind answer is sent with the folder request below.
    const std::string token = bound["data"]["userToken"].asString();
    ASSERT_FALSE(token.empty()) << answer;

    // The name mixes every character with meaning in a form, plus a space and non-ASCII text, and
    // the service must echo it back unchanged.
    const std::string name = "a&b=c+d%e f中文";
    ASSERT_TRUE(transfer_.PostForm(Url("/srv/CN/api/folder/new.do"),
                                   FormBuilder()
                                       .Add("uid", 10001)
                                       .Add("userToken", token)
                                       .Add("parentId", 0)
                                       .Add("name", name)
                                       .Add("descp", "x=1&y=2")
                                       .Text(),
                                   answer));
    const auto folder = cloud::ReadJson(answer).value_or(Json::Value());
    EXPECT_EQ(folder["rs"]["name"].asString(), name) << answer;
    EXPECT_EQ(folder["rs"]["descp"].asString(), "x=1&y=2") << answer;
}

TEST_F(TransportTest, AnythingButStatus200FailsAndLeavesTheAnswer) {
    // Even 201 and 204 count as failures; only 200 succeeds.
    for (const int status : {201, 204, 302, 404, 500}) {
        task_->events.clear();
        Fault(R"({"path": ")" + kUpgrade + R"(", "kind": "status", "status": )" +
              std::to_string(status) + "}");
        std::string answer = "kept";
        EXPECT_FALSE(transfer_.PostForm(Url(kUpgrade), "version=1", answer, task_.get())) << status;
        EXPECT_EQ(answer, "kept") << status;
        EXPECT_THAT(task_->events, ElementsAre("start", "fail")) << status;
    }
    EXPECT_TRUE(Reported("server access fail QueryInfoStatusCode : " + Url(kUpgrade)));
}

TEST_F(TransportTest, EmptyAnswerWithStatus200Succeeds) {
    Fault(R"({"path": "*", "kind": "empty"})");
    std::string answer = "kept";
    // An empty body with status 200 is a valid answer and overwrites the seeded text.
    EXPECT_TRUE(transfer_.PostForm(Url(kUpgrade), "version=1", answer));
    EXPECT_EQ(answer, "");
}

TEST_F(TransportTest, RetriesFollowTheAttemptsAndTheTasksCancellation) {
    struct Case {
        const char* name;
        int failures;
        int attempts;
        bool cancelled;
        bool result;
        std::size_t requests;
    };
    // Each 503 fault lasts for its count of requests. One failure is outlasted within 2 attempts,
    // three failures outlast 2 attempts, and 0 attempts sends nothing. A task cancelled beforehand
    // still sends one request but is not retried.
    const std::vector<Case> cases = {
        {"second attempt succeeds", 1, 2, false, true, 2},
        {"all attempts fail", 3, 2, false, false, 2},
        {"no attempts", 0, 0, false, false, 0},
        {"cancelled task is not retried", 2, 2, true, false, 1},
    };
    // The request log is not cleared between cases, so before carries the running count and each
    // case checks only its own difference.
    std::size_t before = 0;
    for (const auto& c : cases) {
        Control("reset", "{}");
        if (c.failures > 0) {
            Fault(R"({"path": "*", "kind": "status", "status": 503, "times": )" +
                  std::to_string(c.failures) + "}");
        }
        auto task = MakeTask<RecordingTask>();
        if (c.cancelled) {
            task->Cancel();
        }
        std::string answer;
        EXPECT_EQ(transfer_.PostForm(Url(kUpgrade), "version=1", answer, task.get(), c.attempts),
                  c.result)
            << c.name;
        const auto count = Requests().size();
        EXPECT_EQ(count - before, c.requests) << c.name;
        before = count;
    }
}

TEST_F(TransportTest, CutAndStalledAnswersFail) {
    UseQuickStallLimit();
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"closed mid-body", R"({"path": "*", "kind": "close", "afterBytes": 5})"},
        {"shorter than announced",
         R"({"path": "*", "kind": "contentLength", "contentLengthDelta": 50})"},
        {"no answer at all", R"({"path": "*", "kind": "stall"})"},
        {"stalled mid-body", R"({"path": "*", "kind": "stall", "afterBytes": 5})"},
    };
    for (const auto& [name, fault] : cases) {
        Fault(fault);
        std::string answer = "kept";
        EXPECT_FALSE(transfer_.PostForm(Url(kUpgrade), "version=1", answer)) << name;
        EXPECT_EQ(answer, "kept") << name;
        // Releasing after each case lets a stalled answer go before the next fault.
        Control("release", "{}");
    }
    EXPECT_TRUE(Reported("server access exception"));
}

TEST_F(TransportTest, AddressesThatCannotBeParsedFailWithoutARequest) {
    // Empty, free text, a non-HTTP scheme and a scheme with no host.
    for (const std::string address : {"", "not an address", "ftp://127.0.0.1/x", "http://"}) {
        auto task = MakeTask<RecordingTask>();
        std::string answer;
        EXPECT_FALSE(transfer_.PostForm(address, "a=1", answer, task.get())) << address;
        // Parsing fails before start, so fail is the only event.
        EXPECT_THAT(task->events, ElementsAre("fail")) << address;
        EXPECT_TRUE(Reported("server access fail AfxParseURL : " + address)) << address;
    }
    // None of the four addresses produced a request at the service.
    EXPECT_TRUE(Requests().empty());
}

TEST_F(TransportTest, RedirectsAreFollowedAndOnlyTheFinalStatusCounts) {
    httplib::Server server;
    server.Post("/found", [](const httplib::Request&, httplib::Response& res) {
        // Only a GET handler exists at /target, so the followed redirect must arrive there as GET.
        res.set_redirect("/target", 302);
    });
    server.Post("/gone", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/missing", 302);
    });
    server.Get("/target", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"code":"0","msg":"\u4e2d"})", "application/json");
    });
    const testing_support::LoopbackServer running(server);
    const std::string base = "http://127.0.0.1:" + std::to_string(running.Port());
    std::string answer;
    EXPECT_TRUE(transfer_.PostForm(base + "/found", "a=1", answer));
    EXPECT_EQ(answer, R"({"code":"0","msg":"中"})");
    // /missing has no handler, so the final status is 404 and the post fails although the first
    // answer was a redirect.
    EXPECT_FALSE(transfer_.PostForm(base + "/gone", "a=1", answer));
}

}  // namespace
}  // namespace tolva::transport_testing
