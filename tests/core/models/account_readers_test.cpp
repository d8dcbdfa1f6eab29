/*
 * Checks the readers that turn service answers into account models: the server list with its
 * endpoints and per-country login addresses, the signed-in user record and the customer record.
 * Each reader takes the answer text, the target and an optional error record. The tests fill
 * targets and error records with stale values first, so they can show which fields a reader
 * overwrites, clears or leaves alone when the answer fails. Payloads are given both as JSON
 * objects and as JSON string text that holds the object, and the readers accept either form.
 */
#include "models/account_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/writer.h>

namespace tolva {
namespace {

using Servers = std::map<std::string, ServerRecord>;
using Learned = std::map<std::string, std::vector<std::string>>;

// Turns a JSON text into the JSON string literal that carries it. Quotes and backslashes are
// escaped, and non-ASCII UTF-8 is kept as is, so a payload can be sent as text.
std::string Quoted(const std::string& json) {
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;
    return Json::writeString(writer, Json::Value(json));
}

TEST(ServerList, ReadsServersEndpointsAndAddresses) {
    const std::string answer = R"({"code":"0","msg":"","rs":[
        {"code":"CN","name":"first","serverDefault":false,
         "authPathList":[{"country":"CN","authPath":["https://a1","https://a2"]},
                         {"country":"US","authPath":["https://u1"]}]},
        {"code":"CN","name":"中国","domain":"cn.example","cloudSever":"oss","serverDefault":true,
         "authPathList":[{"country":"CN","authPath":["https://a3"]}],
         "serverLink":{"user_login":"l","trade_url":"t","api_server":"a","user_server":"u",
                       "cloud_server":"c","user_profile":"p","yuntu_server":"y",
                       "global_server":"g","jz_url":"j","extra":"ignored"}},
        {"code":"US","serverDefault":false,"serverLink":{"api_server":"us-api"}},
        {"code":"JP"},
        {"name":"no code","authPathList":[{"authPath":[]}]}]})";
    // The stale "OLD" entries show that the reader replaces both maps rather than merging into
    // them.
    Servers servers{{"OLD", {}}};
    Learned learned{{"OLD", {"x"}}};
    ServiceError error{99, "stale"};
    ASSERT_TRUE(ReadServerList(answer, servers, learned, &error));
    // Success resets the stale code of 99 to 0.
    EXPECT_EQ(error.code, 0);

    // Servers are keyed by code. The two "CN" entries collapse into one, and the entry without a
    // code is stored under the empty key, which gives CN, US, JP and "".
    ASSERT_EQ(servers.size(), 4U);
    const ServerRecord& cn = servers.at("CN");
    EXPECT_EQ(cn.info.name, "中国") << "the later duplicate wins";
    EXPECT_EQ(cn.info.code, "CN");
    EXPECT_EQ(cn.info.domain, "cn.example");
    EXPECT_EQ(cn.info.cloudSever, "oss");
    EXPECT_TRUE(cn.info.serverDefault);
    const ServerEndpoints& e = cn.endpoints;
    // All nine known endpoint keys are read, and the unknown "extra" key is ignored.
    EXPECT_EQ(std::vector<std::string>({e.user_login, e.trade_url, e.api_server, e.user_server,
                                        e.cloud_server, e.user_profile, e.yuntu_server,
                                        e.global_server, e.jz_url}),
              std::vector<std::string>({"l", "t", "a", "u", "c", "p", "y", "g", "j"}));
    EXPECT_FALSE(servers.at("US").info.serverDefault);
    EXPECT_EQ(servers.at("US").endpoints.api_server, "us-api");
    EXPECT_FALSE(servers.at("JP").info.serverDefault) << "absent means false";
    EXPECT_EQ(servers.at("").info.name, "no code");

    // Addresses are keyed by country, and a later entry replaces an earlier one. CN keeps only a3,
    // while US keeps u1 from the first server. A list without a country lands under the empty key,
    // and JP, which has no list, adds nothing.
    EXPECT_EQ(learned, (Learned{{"CN", {"https://a3"}}, {"US", {"https://u1"}}, {"", {}}}));
}

TEST(ServerList, EmptyOrFailedAnswers) {
    struct Case {
        const char* name;
        const char* answer;
        bool ok;
        bool replaced;  // both maps now hold the answer's (empty) content
        std::int32_t code;
    };
    // An empty or missing "rs" succeeds and clears both maps. Any failure, even one found after a
    // well-formed first element, leaves the stale maps as they were and reports either the service
    // code or -1.
    const std::vector<Case> cases = {
        {"empty rs", R"({"code":"0","rs":[]})", true, true, 0},
        {"no rs", R"({"code":"0"})", true, true, 0},
        {"service error", R"({"code":"3","msg":"bad token","rs":[]})", false, false, 3},
        {"not JSON", "<html>gateway</html>", false, false, -1},
        {"rs as object", R"({"code":"0","rs":{"code":"CN"}})", false, false, -1},
        {"rs as text", R"({"code":"0","rs":"[]"})", false, false, -1},
        {"malformed later element", R"({"code":"0","rs":[{"code":"CN"},{"serverDefault":"yes"}]})",
         false, false, -1},
        {"authPath element as object",
         R"({"code":"0","rs":[{"authPathList":[{"country":"CN","authPath":[{}]}]}]})", false, false,
         -1},
    };
    for (const auto& c : cases) {
        Servers servers{{"OLD", {}}};
        Learned learned{{"OLD", {"x"}}};
        ServiceError error;
        EXPECT_EQ(ReadServerList(c.answer, servers, learned, &error), c.ok) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(servers.empty(), c.replaced) << c.name;
        EXPECT_EQ(learned.empty(), c.replaced) << c.name;
    }
}

// Builds a signed-in user with every field set, so each test can see which fields a reading
// overwrites.
UserInfo SignedIn() {
    UserInfo user;
    user.userId = 5;
    user.userToken = "tok";
    user.name = "old";
    user.uuid = "uu";
    user.avatar = "av";
    user.avatarFile = "/tmp/av.png";
    return user;
}

TEST(UserInfoReader, ReadsDataAsObjectOrText) {
    const std::string data =
        R"({"name":"张\"三\\","userId":42,"userToken":"t2","uuid":"u2","avatar":"a2"})";
    // The same data is given as a JSON object and as string text; the escaped quote and backslash
    // in the name must survive both.
    for (const std::string& payload : {data, Quoted(data)}) {
        UserInfo user = SignedIn();
        ServiceError error;
        ASSERT_TRUE(
            ReadUserInfo(R"({"status":true,"errorCode":0,"data":)" + payload + "}", user, &error))
            << payload;
        EXPECT_EQ(user.name, "张\"三\\");
        EXPECT_EQ(user.userId, 42);
        EXPECT_EQ(user.userToken, "t2");
        EXPECT_EQ(user.uuid, "u2");
        EXPECT_EQ(user.avatar, "a2");
        // avatarFile is not in the answer, so it keeps its local value.
        EXPECT_EQ(user.avatarFile, "/tmp/av.png");
    }
}

TEST(UserInfoReader, PartialFailedAndMalformedAnswers) {
    struct Case {
        const char* name;
        const char* answer;
        bool ok;
        std::int32_t code;
        const char* expectName;
        std::int32_t expectId;
        const char* expectToken;
    };
    // Fields are written as they are read. With userId as text, the name is already replaced
    // before the failure, while a false status, a missing status or data as an array change
    // nothing. The message ends up empty in every case, even for text that is not JSON.
    const std::vector<Case> cases = {
        {"partial data keeps the rest", R"({"status":true,"data":{"name":"new"}})", true, 0, "new",
         5, "tok"},
        {"status false", R"({"status":false,"errorCode":9,"data":{"name":"new"}})", false, 9, "old",
         5, "tok"},
        {"no status", R"({"errorCode":0,"data":{"name":"new"}})", false, 0, "old", 5, "tok"},
        {"not JSON", "<html></html>", false, -1, "old", 5, "tok"},
        {"userId as text", R"({"status":true,"data":{"name":"new","userId":"42"}})", false, -1,
         "new", 5, "tok"},
        {"data as array", R"({"status":true,"data":[{"name":"new"}]})", false, -1, "old", 5, "tok"},
    };
    for (const auto& c : cases) {
        UserInfo user = SignedIn();
        ServiceError error{99, "stale"};
        EXPECT_EQ(ReadUserInfo(c.answer, user, &error), c.ok) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(error.message, "") << c.name;
        EXPECT_EQ(user.name, c.expectName) << c.name;
        EXPECT_EQ(user.userId, c.expectId) << c.name;
        EXPECT_EQ(user.userToken, c.expectToken) << c.name;
    }
}

TEST(CustomerInfoReader, ReadsRsAsObjectOrText) {
    struct Case {
        const char* name;
        std::string answer;
        bool ok;
        std::int32_t code;
        std::int32_t expectId;
        const char* expectName;
    };
    const std::string rs = R"({"id":3,"name":"MIRONDEL","token":"ct"})";
    // When id is text, the failure leaves both id and name at their defaults of -1 and empty, even
    // though the answer carries a name.
    const std::vector<Case> cases = {
        {"object", R"({"code":"0","rs":)" + rs + "}", true, 0, 3, "MIRONDEL"},
        {"text", R"({"code":"0","rs":)" + Quoted(rs) + "}", true, 0, 3, "MIRONDEL"},
        {"service error", R"({"code":"4","rs":)" + rs + "}", false, 4, -1, ""},
        {"not JSON", "Service Unavailable", false, -1, -1, ""},
        {"id as text", R"({"code":"0","rs":{"id":"3","name":"x"}})", false, -1, -1, ""},
    };
    for (const auto& c : cases) {
        CustomerInfo customer;
        ServiceError error;
        EXPECT_EQ(ReadCustomerInfo(c.answer, customer, &error), c.ok) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(customer.id, c.expectId) << c.name;
        EXPECT_EQ(customer.name, c.expectName) << c.name;
        if (c.ok) {
            // The token is checked only on success, where it comes from rs.
            EXPECT_EQ(customer.token, "ct") << c.name;
        }
    }
}

}  // namespace
}  // namespace tolva
