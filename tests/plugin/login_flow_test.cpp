#include <gtest/gtest.h>

#include "ui/login/login_flow.h"

namespace tolva::ui {
namespace {

constexpr const char* kDone = "http://127.0.0.1:8080/srv/CN/login/done?";

TEST(LoginAddress, MarkersDecideTheOutcome) {
    const struct {
        std::string address;
        LoginAddress::Kind kind;
        std::string userIdText;
        std::string serverCode;
    } cases[] = {
        {std::string(kDone) + "loggedIn=yes&userId=1234", LoginAddress::Kind::Success, "1234", ""},
        // Everything after the first "userId=" belongs to the text.
        {std::string(kDone) + "loggedIn=yes&userId=1234&lang=zh", LoginAddress::Kind::Success,
         "1234&lang=zh", ""},
        {std::string(kDone) + "userId=77&x=1&loggedIn=yes", LoginAddress::Kind::Success,
         "77&x=1&loggedIn=yes", ""},
        {std::string(kDone) + "loggedIn=yes&userId=", LoginAddress::Kind::Other, "", ""},
        {std::string(kDone) + "loggedIn=yes", LoginAddress::Kind::Other, "", ""},
        {std::string(kDone) + "userId=55", LoginAddress::Kind::Other, "", ""},
        {std::string(kDone) + "LoggedIn=yes&userId=5", LoginAddress::Kind::Other, "", ""},
        {std::string(kDone) + "loggedIn=no&currentServerCode=US&name=demo-us",
         LoginAddress::Kind::OtherServer, "", "US"},
        {std::string(kDone) + "loggedIn=no&currentServerCode=CN-test&",
         LoginAddress::Kind::OtherServer, "", "CN-test"},
        // Without an "&" after it the code is empty; so it is when the "&" follows at once.
        {std::string(kDone) + "loggedIn=no&currentServerCode=US", LoginAddress::Kind::Other, "",
         ""},
        {std::string(kDone) + "loggedIn=no&currentServerCode=&name=x", LoginAddress::Kind::Other,
         "", ""},
        {"http://127.0.0.1:8080/srv/CN/login", LoginAddress::Kind::Other, "", ""},
        {"", LoginAddress::Kind::Other, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const LoginAddress examined = ExamineLoginAddress(c.address);
        EXPECT_EQ(examined.kind, c.kind);
        EXPECT_EQ(examined.userIdText, c.userIdText);
        EXPECT_EQ(examined.serverCode, c.serverCode);
    }
}

TEST(LoginAddress, UserIdReadsTheLeadingNumber) {
    EXPECT_EQ(LoginUserId("1234"), 1234);
    EXPECT_EQ(LoginUserId("1234&lang=zh"), 1234);
    EXPECT_EQ(LoginUserId(""), -1);
    EXPECT_EQ(LoginUserId("abc"), 0);
}

constexpr const char* kLoginPage = "http://127.0.0.1:8080/srv/CN/login";

TEST(LoginFlow, SuccessClosesSoonWithTheUserId) {
    LoginFlow flow(kLoginPage, nullptr);
    std::string next;
    EXPECT_EQ(flow.OnDocumentComplete("http://h/srv/CN/login", next), LoginFlow::Step::Stay);
    EXPECT_EQ(flow.UserId(), -1);
    EXPECT_EQ(flow.OnDocumentComplete(std::string(kDone) + "loggedIn=yes&userId=1234&a=b", next),
              LoginFlow::Step::CloseWithOkSoon);
    EXPECT_EQ(flow.UserIdText(), "1234&a=b");
    EXPECT_EQ(flow.UserId(), 1234);
}

TEST(LoginFlow, OtherServerSwitchesOrFails) {
    std::vector<std::string> asked;
    bool known = true;
    LoginFlow flow(kLoginPage, [&](const std::string& code, std::string& url) {
        asked.push_back(code);
        if (known) {
            url = "http://127.0.0.1:8080/srv/" + code + "/login";
        }
        return known;
    });
    const std::string redirect = std::string(kDone) + "loggedIn=no&currentServerCode=US&name=x";
    std::string next;
    EXPECT_EQ(flow.OnDocumentComplete(redirect, next), LoginFlow::Step::Navigate);
    EXPECT_EQ(next, "http://127.0.0.1:8080/srv/US/login");
    known = false;
    EXPECT_EQ(flow.OnDocumentComplete(redirect, next), LoginFlow::Step::ServerError);
    EXPECT_EQ(asked, (std::vector<std::string>{"US", "US"}));
    EXPECT_EQ(
        flow.OnDocumentComplete(std::string(kDone) + "loggedIn=no&currentServerCode=US", next),
        LoginFlow::Step::Stay)
        << "no server is asked for a code without its closing &";
    EXPECT_EQ(asked.size(), 2U);
}

// Any page could write the markers into its address: they count only on the login page's own
// scheme, host and port.
TEST(LoginFlow, MarkersCountOnlyOnTheLoginPagesOrigin) {
    const std::string tail = "/done?loggedIn=yes&userId=42";
    const struct {
        std::string address;
        bool accepted;
    } cases[] = {
        {"http://127.0.0.1:8080/srv/CN/login" + tail, true},
        {"HTTP://127.0.0.1:8080/other" + tail, true},
        {"https://127.0.0.1:8080" + tail, false},
        {"http://127.0.0.1:8081" + tail, false},
        {"http://127.0.0.1" + tail, false},
        {"http://evil.example" + tail, false},
        {"http://127.0.0.1:8080@evil.example" + tail, false},
        {"http://evil.example/?next=http://127.0.0.1:8080/&loggedIn=yes&userId=42", false},
        {"http://127.0.0.1:8080.evil.example" + tail, false},
        {"javascript:'loggedIn=yes&userId=42'", false},
        {"data:text/html,loggedIn=yes&userId=42", false},
        {"file:///tmp/x?loggedIn=yes&userId=42", false},
    };
    for (const auto& c : cases) {
        LoginFlow flow(kLoginPage, nullptr);
        std::string next;
        EXPECT_EQ(flow.OnDocumentComplete(c.address, next) == LoginFlow::Step::CloseWithOkSoon,
                  c.accepted)
            << c.address;
    }
    // The same for the address that names another server.
    int asked = 0;
    LoginFlow flow(kLoginPage, [&](const std::string&, std::string& url) {
        ++asked;
        url = "https://us.example/login";
        return true;
    });
    std::string next;
    EXPECT_EQ(
        flow.OnDocumentComplete("http://evil.example/?loggedIn=no&currentServerCode=US&", next),
        LoginFlow::Step::Stay);
    EXPECT_EQ(asked, 0);
    // After a switch the other server's page is the one to trust.
    EXPECT_EQ(flow.OnDocumentComplete(
                  std::string(kLoginPage) + "?loggedIn=no&currentServerCode=US&", next),
              LoginFlow::Step::Navigate);
    EXPECT_EQ(flow.OnDocumentComplete(std::string(kLoginPage) + tail, next), LoginFlow::Step::Stay);
    EXPECT_EQ(flow.OnDocumentComplete("https://us.example:443/x" + tail, next),
              LoginFlow::Step::CloseWithOkSoon);
}

TEST(LoginFlow, OnlyWebPagesAreVisited) {
    for (const char* allowed : {"http://a/b", "https://a:8443/b", "HTTPS://A", "about:blank"}) {
        EXPECT_TRUE(IsNavigationAllowed(allowed)) << allowed;
    }
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x",
                                "ftp://a/b", "qrc:/x", "http://", "http://a:99999/", ""}) {
        EXPECT_FALSE(IsNavigationAllowed(refused)) << refused;
    }
}

}  // namespace
}  // namespace tolva::ui
