// The login page and its redirect addresses, the account pages, avatars and the upgrade offer.
#include "cloud_fixture.h"
#include "service/png.h"
#include "service/text.h"

namespace tolva::cloud::testing {
namespace {

using PagesTest = CloudTest;

// Each case posts the login form and expects one of two outcomes: a 302 to the done page, whose
// query carries the result, or the form sent back with status 200 and an error element.
TEST_F(PagesTest, LoginPageRedirectsWithTheOutcome) {
    auto client = Client();
    // The form must offer fields named "name" and "password", the same names that the posts below
    // send.
    const auto page = client.Get("/srv/CN/login");
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("name=\"name\""), std::string::npos);
    EXPECT_NE(page->body.find("name=\"password\""), std::string::npos);
    // Redirect targets are absolute addresses of this process, so the expected Location values are
    // built from the port the fixture listens on.
    const auto base = "http://127.0.0.1:" + std::to_string(Port());
    // A known account posted to a server other than its own still redirects, with loggedIn=no plus
    // its own server code and name, instead of showing the error. A wrong password and an unknown
    // account both get the form again.
    const struct {
        const char* what;
        std::string server;
        std::string login;
        std::string password;
        std::string location;  // empty: the form again
    } cases[] = {
        {"signed in", "CN", "demo", "demo123",
         base + "/srv/CN/login/done?loggedIn=yes&userId=10001"},
        {"account of another server", "CN", "demo-us", "demo123",
         base + "/srv/CN/login/done?loggedIn=no&currentServerCode=US&name=demo-us"},
        {"wrong password", "CN", "demo", "nope", ""},
        {"unknown account", "US", "nobody", "x", ""},
    };
    for (const auto& c : cases) {
        const auto res = client.Post("/srv/" + c.server + "/login",
                                     Form({{"name", c.login}, {"password", c.password}}),
                                     "application/x-www-form-urlencoded");
        // ASSERT rather than EXPECT, because the checks below dereference res and would crash on a
        // failed connection.
        ASSERT_TRUE(res) << c.what;
        if (c.location.empty()) {
            EXPECT_EQ(res->status, 200) << c.what;
            EXPECT_NE(res->body.find("id=\"error\""), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(res->status, 302) << c.what;
            EXPECT_EQ(res->get_header_value("Location"), c.location) << c.what;
            // Removing the base prefix turns the redirect target into a path this client can
            // request, so every done address is shown to answer 200 as well.
            EXPECT_EQ(client.Get(c.location.substr(base.size()))->status, 200);
        }
    }
}

// Each page checks its own pair of parameters: personalcenter reads uid and utoken, profile reads
// userid and utoken. A wrong token and a missing token both give 403.
TEST_F(PagesTest, AccountPagesNeedAToken) {
    const auto token = SignIn(kUser);
    auto client = Client();
    const auto uid = std::to_string(kUser);
    const struct {
        std::string path;
        int status;
    } cases[] = {
        {"/srv/CN/jz/personalcenter?clientType=TolvaCloudArch&uid=" + uid + "&utoken=" + token,
         200},
        {"/srv/CN/jz/personalcenter?clientType=TolvaCloudArch&uid=" + uid + "&utoken=x", 403},
        {"/srv/CN/user/profile?clientType=TolvaCloudArch&userid=" + uid + "&utoken=" + token, 200},
        {"/srv/CN/user/profile?clientType=TolvaCloudArch&userid=" + uid, 403},
    };
    for (const auto& c : cases) {
        const auto res = client.Get(c.path);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path;
        if (c.status == 200) {
            // A 200 alone could be an empty page, so the body must also contain this text for the
            // signed-in account.
            EXPECT_NE(res->body.find("演示用户"), std::string::npos) << c.path;
        }
    }
    // The avatar is fetched without any token. A known id must return bytes that decode as a PNG,
    // while an unknown id such as 999 gets 404 instead of some default image.
    const auto avatar = client.Get("/srv/CN/user/avatar/10001.png");
    ASSERT_EQ(avatar->status, 200);
    EXPECT_TRUE(DecodePng(avatar->body));
    EXPECT_EQ(client.Get("/srv/CN/user/avatar/999.png")->status, 404);
}

TEST_F(PagesTest, UpgradeOfferAndPackage) {
    const auto package = dir_.Write("update-3.0.2000.zip", RandomBytes(300000, 9));
    const auto check = [&](const std::string& version, const std::string& beta) {
        return Post("/srv/CN/global/api/v2/incrementalUpgradeCheck",
                    {{"clientType", "TolvaCloudArch"},
                     {"clientSubType", "chs"},
                     {"version", version},
                     {"beta", beta}});
    };
    // Before any upgrade is configured through Control, even an old client is told that nothing is
    // offered.
    EXPECT_FALSE(check("3.0.1000", "0")["state"].asBool());  // nothing offered yet
    Control("upgrade", R"({"latestVersion": "3.0.2000", "packageFile": ")" + package.string() +
                           R"(", "forced": 1})");
    // An offer is made only to a version older than 3.0.2000. "V3.0.1999" is offered even though
    // as raw text it sorts after "3.0.2000", so the leading V is not compared as text. "3.1"
    // counts as newer, and an empty version gets no offer.
    const struct {
        const char* version;
        const char* beta;
        bool offered;
    } cases[] = {
        {"3.0.1000", "0", true}, {"V3.0.1999", "0", true}, {"3.0.2000", "0", false},
        {"3.1", "0", false},     {"", "0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.version, c.beta)["state"].asBool(), c.offered) << c.version;
    }
    const auto offer = check("3.0.1000", "0");
    EXPECT_EQ(offer["rs"]["latestVersion"].asString(), "3.0.2000");
    EXPECT_EQ(offer["rs"]["forced"].asInt(), 1);
    EXPECT_EQ(offer["rs"]["beta"].asInt(), 0);
    const auto base = "http://127.0.0.1:" + std::to_string(Port());
    const auto url = offer["rs"]["upgradeUrl"].asString();
    // rfind(base, 0) == 0 is a prefix test: the download address must point back at this process.
    ASSERT_EQ(url.rfind(base, 0), 0U);
    auto client = Client();
    const auto got = client.Get(url.substr(base.size()));
    // Both the declared length and the MD5 of the body must match the package file byte for byte.
    EXPECT_EQ(got->get_header_value("Content-Length"), "300000");
    EXPECT_EQ(Md5(got->body), Md5(RandomBytes(300000, 9)));

    // A test version goes only to clients that ask for test versions; "rs" may be a JSON text.
    Control("upgrade", R"({"latestVersion": "3.0.3000", "packageFile": ")" + package.string() +
                           R"(", "beta": 1})");
    // With beta set to 1 on the package, a client sending beta "0" gets no offer, even though its
    // version is older.
    EXPECT_FALSE(check("3.0.1000", "0")["state"].asBool());
    Control("config", R"({"rsAsText": true})");
    const auto beta = check("3.0.1000", "1");
    EXPECT_TRUE(beta["state"].asBool());
    ASSERT_TRUE(beta["rs"].isString());
    EXPECT_EQ(Parse(beta["rs"].asString()).value()["beta"].asInt(), 1);
}

}  // namespace
}  // namespace tolva::cloud::testing
