// Device binding, sign-in status, sign-out and the customer account.
#include <cctype>

#include "cloud_fixture.h"
#include "service/text.h"
#include "stand_in.h"

namespace tolva::cloud::testing {
namespace {

using AccountTest = CloudTest;

// Upper-cases each byte through unsigned char, which keeps std::toupper defined above 127; it
// shows that a digest is accepted in either case.
std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Only the first four fields vary between cases; the client type, device name and version stay
// fixed.
Pairs BindForm(int userId, const std::string& uuid, const std::string& date,
               const std::string& signature) {
    return {{"userId", std::to_string(userId)},
            {"uuid", uuid},
            {"date", date},
            {"signature", signature},
            {"clientType", "TolvaCloudArch"},
            {"equipName", "host"},
            {"clientVersion", "V2018"}};
}

// Each row expects status true with errorCode 0, or status false with its own code. A date one day
// back still binds. A date three days back gets 1008, as does a digest made over another device or
// user. Binding through a server other than the account's own gets 1009.
TEST_F(AccountTest, BindingChecksTheSignatureTheDateTheAccountAndItsServer) {
    const std::string uuid = "0A-1B-2C-3D-4E-5F-00-00";
    const struct {
        const char* what;
        int user;
        std::string server;
        std::string uuid;
        std::string date;
        std::string signature;
        int errorCode;  // 0: bound
    } cases[] = {
        {"good", kUser, "CN", uuid, Today(), Signature(kUser, uuid, Today()), 0},
        {"yesterday's date", kUser, "CN", uuid, Today(-1), Signature(kUser, uuid, Today(-1)), 0},
        {"upper-case digest", kUser, "CN", uuid, Today(), Upper(Signature(kUser, uuid, Today())),
         0},
        {"old date", kUser, "CN", uuid, Today(-3), Signature(kUser, uuid, Today(-3)), 1008},
        {"signed for another device", kUser, "CN", uuid, Today(),
         Signature(kUser, "other", Today()), 1008},
        {"signed for another user", kUser, "CN", uuid, Today(), Signature(kUserUs, uuid, Today()),
         1008},
        {"no device id", kUser, "CN", "", Today(), Signature(kUser, "", Today()), 1006},
        {"unknown account", 999, "CN", uuid, Today(), Signature(999, uuid, Today()), 1002},
        {"account of another server", kUserUs, "CN", uuid, Today(),
         Signature(kUserUs, uuid, Today()), 1009},
        {"account on its server", kUserUs, "US", uuid, Today(), Signature(kUserUs, uuid, Today()),
         0},
    };
    // Both demo users pass the login page first, so each failing row fails on the field it alters
    // and not on the recent sign-in that the next test covers.
    service_.PassLoginPage(kUser);
    service_.PassLoginPage(kUserUs);
    for (const auto& c : cases) {
        const auto answer = Post(Base(c.server, "user") + "/api/v1/mobileBind",
                                 BindForm(c.user, c.uuid, c.date, c.signature));
        EXPECT_EQ(answer["status"].asBool(), c.errorCode == 0) << c.what;
        EXPECT_EQ(answer["errorCode"].asInt(), c.errorCode) << c.what;
        // A bound answer carries a 32-character token and an avatar URL under the same
        // /srv/<server>/user path that the request used.
        if (c.errorCode == 0) {
            const auto& data = answer["data"];
            EXPECT_EQ(data["userId"].asInt(), c.user);
            EXPECT_EQ(data["userToken"].asString().size(), 32U);
            EXPECT_FALSE(data["name"].asString().empty());
            EXPECT_FALSE(data["uuid"].asString().empty());
            EXPECT_NE(data["avatar"].asString().find("/srv/" + c.server + "/user/avatar/"),
                      std::string::npos);
        }
    }
}

// The same valid form gets 1001 until the user has passed the login page, and gets it again once
// the bind window is set below zero.
TEST_F(AccountTest, BindingNeedsARecentSignInOnTheLoginPage) {
    const std::string uuid = "0A-1B-2C-3D-4E-5F-00-00";
    const auto bind = [&](int user, const std::string& server) {
        return Post(Base(server, "user") + "/api/v1/mobileBind",
                    BindForm(user, uuid, Today(), Signature(user, uuid, Today())));
    };
    // Knowing the id and the signature rule is not enough.
    EXPECT_EQ(bind(kUser, "CN")["errorCode"].asInt(), 1001);
    // Nor is a failed sign-in, or one on the page of another server.
    auto client = Client();
    // A wrong password is answered with the page's error text and leaves binding refused.
    const auto wrongPassword = client.Post("/srv/CN/login/", "name=demo&password=wrong",
                                           "application/x-www-form-urlencoded");
    ASSERT_TRUE(wrongPassword);
    EXPECT_NE(wrongPassword->body.find("用户名或密码错误"), std::string::npos);
    EXPECT_EQ(bind(kUser, "CN")["errorCode"].asInt(), 1001);
    // The US user's name sent to the CN login page is redirected with loggedIn=no, and the bind
    // through US stays refused.
    const auto elsewhere = client.Post("/srv/CN/login/", "name=demo-us&password=demo123",
                                       "application/x-www-form-urlencoded");
    ASSERT_TRUE(elsewhere);
    EXPECT_NE(elsewhere->get_header_value("Location").find("loggedIn=no"), std::string::npos);
    EXPECT_EQ(bind(kUserUs, "US")["errorCode"].asInt(), 1001);

    service_.PassLoginPage(kUser);
    EXPECT_TRUE(bind(kUser, "CN")["status"].asBool());
    // A sign-in too long ago does not count.
    Control("config", R"({"bindWindowSeconds": -1})");
    // With a negative window no sign-in is recent enough, so the bind that just passed is refused
    // again.
    EXPECT_EQ(bind(kUser, "CN")["errorCode"].asInt(), 1001);
}

// mobileLoginStatus accepts only a live token for the user and leaves the token out of its data;
// logout and rebinding each retire a token.
TEST_F(AccountTest, TokensAreIssuedCheckedAndRevoked) {
    const auto token = SignIn(kUser);
    const auto status = [&](const std::string& t) {
        return Post(Base("CN", "user") + "/api/v1/mobileLoginStatus",
                    {{"userId", std::to_string(kUser)}, {"userToken", t}});
    };
    const auto live = status(token);
    EXPECT_TRUE(live["status"].asBool());
    EXPECT_EQ(live["data"]["userId"].asInt(), kUser);
    EXPECT_FALSE(live["data"].isMember("userToken"));  // the client keeps its own
    EXPECT_EQ(status("not-a-token")["errorCode"].asInt(), 1001);

    // Binding the same device again replaces its token; another device keeps its own.
    const auto second = SignIn(kUser);
    // SignIn's default device id is used by both `token` and `second`, so `second` retires
    // `token`, while `other` binds a different id.
    const auto other = SignIn(kUser, "CN", "AA-BB-CC-DD-EE-FF-00-00");
    EXPECT_FALSE(status(token)["status"].asBool());
    EXPECT_TRUE(status(second)["status"].asBool());

    const auto logout = [&](const std::string& t) {
        return Post(Base("CN", "user") + "/api/v1/mobileLogout",
                    {{"userId", std::to_string(kUser)}, {"userToken", t}});
    };
    // Logout ends only the token it names: a second logout with it is refused with 1001, and the
    // other device's token stays live.
    EXPECT_TRUE(logout(second)["status"].asBool());
    EXPECT_FALSE(status(second)["status"].asBool());
    EXPECT_EQ(logout(second)["errorCode"].asInt(), 1001);
    EXPECT_TRUE(status(other)["status"].asBool());
}

// With dataAsText set, `data` comes as a JSON string rather than an object, so the client parses
// it a second time.
TEST_F(AccountTest, DataCanComeAsJsonText) {
    Control("config", R"({"dataAsText": true})");
    service_.PassLoginPage(kUser);
    const std::string uuid = "0A-1B-2C-3D-4E-5F-00-00";
    const auto answer = Post(Base("CN", "user") + "/api/v1/mobileBind",
                             BindForm(kUser, uuid, Today(), Signature(kUser, uuid, Today())));
    ASSERT_TRUE(answer["data"].isString());
    const auto data = Parse(answer["data"].asString());
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)["userId"].asInt(), kUser);
}

// A wrong password gets 1010. A ctoken built from the first token downloads until updatetoken=true
// issues a new token; after that the same ctoken gets 1010.
TEST_F(AccountTest, CustomerAccountAndItsToken) {
    const auto path = Base("CN", "cloud") + "/customer/getinfo.do";
    const auto first =
        Post(path, {{"name", "MIRONDEL"}, {"pwd", "pelkanor"}, {"updatetoken", "false"}});
    ASSERT_EQ(first["code"].asString(), "0");
    EXPECT_GE(first["rs"]["id"].asInt(), 0);
    EXPECT_EQ(first["rs"]["name"].asString(), "MIRONDEL");
    EXPECT_EQ(Post(path, {{"name", "MIRONDEL"}, {"pwd", "wrong"}})["code"].asString(), "1010");

    const auto ctoken =
        first["rs"]["token"].asString() + "@" + std::to_string(first["rs"]["id"].asInt());
    auto client = Client();
    const auto download = [&](const std::string& c) {
        // The ctoken contains '@', so it is percent-encoded before going into the query string.
        return client.Get("/srv/CN/cloud/download.do?fileId=1&ctoken=" + PercentEncode(c))->body;
    };
    // rfind with position 0 is a starts-with test; npos means the body does not open with a JSON
    // code, so file bytes came back.
    EXPECT_EQ(download(ctoken).rfind("{\"code\":", 0), std::string::npos);  // the demo file

    const auto renewed =
        Post(path, {{"name", "MIRONDEL"}, {"pwd", "pelkanor"}, {"updatetoken", "true"}});
    EXPECT_NE(renewed["rs"]["token"].asString(), first["rs"]["token"].asString());
    EXPECT_EQ(Parse(download(ctoken)).value()["code"].asString(), "1010");
}

}  // namespace
}  // namespace tolva::cloud::testing
