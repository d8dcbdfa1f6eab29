/*
 * Checks the answer envelope helpers. CheckAnswer parses text and judges a "code"-style answer,
 * CheckStatusEnvelope judges an already parsed "status"-style root, and JsonText renders a JSON
 * scalar as plain text. Each case starts the error record with stale values, so every outcome must
 * rewrite both the code and the message.
 */
#include "models/envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva {
namespace {

// Expected verdict, error code and error message for one case.
struct Outcome {
    bool ok;
    std::int32_t code;
    std::string message;
};

TEST(Envelope, CodeStyleAnswers) {
    struct Case {
        const char* name;
        std::string text;
        Outcome expected;
    };
    const std::vector<Case> cases = {
        {"code text 0", R"({"code":"0","msg":""})", {true, 0, ""}},
        {"service error", R"({"code":"1002","msg":"文件不存在"})", {false, 1002, "文件不存在"}},
        {"code as number 0", R"({"code":0,"msg":"ok"})", {true, 0, "ok"}},
        {"code as number", R"({"code":7})", {false, 7, ""}},
        {"code read like _wtoi", R"({"code":"  -12abc"})", {false, -12, ""}},
        {"code without digits", R"({"code":"abc"})", {true, 0, ""}},
        {"no code", R"({"rs":{}})", {true, 0, ""}},
        {"HTML page", "<html><body>502 Bad Gateway</body></html>", {false, -1, "error formatting"}},
        {"empty body", "", {false, -1, "error formatting"}},
        {"cut off", R"({"code":"0","msg":")", {false, -1, "error formatting"}},
        {"array root", R"([{"code":"0"}])", {false, -1, "error formatting"}},
        {"scalar root", "0", {false, -1, "error formatting"}},
        {"msg as object", R"({"code":"0","msg":{"text":"x"}})", {false, -1, "error formatting"}},
        {"code as array", R"({"code":[0]})", {false, -1, "error formatting"}},
        {"nesting beyond the parser's limit",
         std::string(5000, '['),
         {false, -1, "error formatting"}},
    };
    for (const auto& c : cases) {
        ServiceError error{99, "stale"};
        EXPECT_EQ(CheckAnswer(c.text, &error), c.expected.ok) << c.name;
        EXPECT_EQ(error.code, c.expected.code) << c.name;
        EXPECT_EQ(error.message, c.expected.message) << c.name;
        // A null error record is allowed and leaves the verdict unchanged.
        EXPECT_EQ(CheckAnswer(c.text, nullptr), c.expected.ok) << c.name << " without a record";
    }
}

TEST(Envelope, StatusStyleAnswers) {
    struct Case {
        const char* name;
        const char* text;
        Outcome expected;
    };
    // Success needs status to be the boolean true, and an errorCode alone fails with its code.
    // Wrong types give -1, here with an empty message rather than "error formatting".
    const std::vector<Case> cases = {
        {"status true", R"({"status":true,"errorCode":0})", {true, 0, ""}},
        {"only an error code", R"({"errorCode":5})", {false, 5, ""}},
        {"status false with message",
         R"({"status":false,"errorCode":3,"errorMsg":"令牌过期"})",
         {false, 3, "令牌过期"}},
        {"status as text", R"({"status":"true","errorCode":0})", {false, -1, ""}},
        {"error code as text", R"({"status":true,"errorCode":"5"})", {false, -1, ""}},
        {"array root", R"([{"status":true}])", {false, -1, ""}},
    };
    for (const auto& c : cases) {
        json::Document root;
        // Every text here is valid JSON, including the array root, so the parse itself must
        // succeed.
        ASSERT_TRUE(ParseJson(c.text, root)) << c.name;
        ServiceError error{99, "stale"};
        EXPECT_EQ(CheckStatusEnvelope(root.Root(), &error), c.expected.ok) << c.name;
        EXPECT_EQ(error.code, c.expected.code) << c.name;
        EXPECT_EQ(error.message, c.expected.message) << c.name;
    }
}

TEST(Envelope, JsonTextOfEachType) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"("a\"b\\c")", "a\"b\\c"},
        {R"("\u56fe\u7eb8 图纸")", "图纸 图纸"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {"42", "42"},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"1.5", "1.5"},
        {"true", "true"},
        {"false", "false"},
        {"null", ""},
        {"{}", ""},
        {"[1]", ""},
    };
    for (const auto& [json, text] : cases) {
        json::Document value;
        ASSERT_TRUE(ParseJson(json, value)) << json;
        EXPECT_EQ(JsonText(value.Root()), text) << json;
    }
}

}  // namespace
}  // namespace tolva
