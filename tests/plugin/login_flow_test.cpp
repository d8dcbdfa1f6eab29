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

TEST(LoginFlow, SuccessClosesSoonWithTheUserId) {
    LoginFlow flow(nullptr);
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
    LoginFlow flow([&](const std::string& code, std::string& url) {
        asked.push_back(code);
        if (known) {
            url = "http://h/srv/" + code + "/login";
        }
        return known;
    });
    const std::string redirect = std::string(kDone) + "loggedIn=no&currentServerCode=US&name=x";
    std::string next;
    EXPECT_EQ(flow.OnDocumentComplete(redirect, next), LoginFlow::Step::Navigate);
    EXPECT_EQ(next, "http://h/srv/US/login");
    known = false;
    EXPECT_EQ(flow.OnDocumentComplete(redirect, next), LoginFlow::Step::ServerError);
    EXPECT_EQ(asked, (std::vector<std::string>{"US", "US"}));
    EXPECT_EQ(
        flow.OnDocumentComplete(std::string(kDone) + "loggedIn=no&currentServerCode=US", next),
        LoginFlow::Step::Stay)
        << "no server is asked for a code without its closing &";
    EXPECT_EQ(asked.size(), 2U);
}

}  // namespace
}  // namespace tolva::ui
