#include "cloud_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service/crypto.h"
#include "service/text.h"

namespace tolva::cloud::testing {

// Pairs are joined with '&' in the order given, and an empty list gives an empty string; encoding
// both sides keeps a '&' or '=' inside a value from splitting a field.
std::string Form(const Pairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) {
            out += '&';
        }
        out += PercentEncode(key) + "=" + PercentEncode(value);
    }
    return out;
}

// Each field is a part opened by --boundary, followed by a blank line and the closing --boundary--
// marker; with no fields the body is just that marker.
std::string FieldsBody(const std::string& boundary, const Pairs& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        out += "--";
        out += boundary;
        out += "\r\nContent-Disposition: form-data; name=\"";
        out += name;
        out += "\"\r\nContent-Type: multipart/form-data\r\n\r\n";
        out += value;
        out += "\r\n";
    }
    return out + "\r\n--" + boundary + "--\r\n";
}

std::optional<Json::Value> Parse(const std::string& text) {
    return ReadJson(text);
}

std::string Md5(const std::string& bytes) {
    return Md5Hex(bytes);
}

// Encrypts '@@' and the given time with a fixed key; tests pass NowSeconds() to get an authtoken
// that the serverList route answers with 200.
std::string AuthToken(std::int64_t time) {
    return EncryptToken("@@" + std::to_string(time), "quvarin#582047");
}

// Takes the MD5 hex of userId, uuid and date joined as a query string, so changing any one of them
// changes the digest.
std::string Signature(int userId, const std::string& uuid, const std::string& date) {
    return Md5Hex("userId=" + std::to_string(userId) + "&uuid=" + uuid + "&date=" + date);
}

std::string Today(int days) {
    return LocalDate(NowSeconds(), days);
}

// Sends the whole request in one send on a loopback socket, then reads until the peer closes, recv
// fails, or poll sees no data for timeoutMs. A failed connect or a short send gives an empty
// string, and MSG_NOSIGNAL keeps a reset peer from raising SIGPIPE.
std::string RawExchange(int port, const std::string& request, int timeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[16384];
        pollfd p{fd, POLLIN, 0};
        // Each poll waits afresh, so the whole exchange can last longer than timeoutMs while data
        // keeps coming.
        while (::poll(&p, 1, timeoutMs) > 0) {
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return out;
}

void CloudTest::SetUp() {
    options_ = testing_support::StandInOptions(dir_.Path() / "data", 16);
    StartService();
}

void CloudTest::TearDown() {
    service_.Stop();
}

void CloudTest::StartService() {
    service_.Start(options_);
}

// Start runs again with the same options and data folder, so files kept there, such as the package
// key, are found after the restart.
void CloudTest::RestartService() {
    // The running one is stopped first.
    StartService();
}

httplib::Client CloudTest::Client() const {
    httplib::Client client("127.0.0.1", Port());
    client.set_read_timeout(30, 0);
    return client;
}

Json::Value CloudTest::PostRaw(const std::string& path, const std::string& body,
                               const std::string& contentType) {
    auto client = Client();
    const auto res = client.Post(path, body, contentType);
    if (!res) {
        ADD_FAILURE() << "no answer from " << path;
        return {};
    }
    // A non-200 status is reported but the body is still parsed, so an error answer in JSON can be
    // inspected.
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    auto json = Parse(res->body);
    if (!json) {
        ADD_FAILURE() << "not JSON from " << path << ": " << res->body;
        return {};
    }
    return *json;
}

Json::Value CloudTest::Post(const std::string& path, const Pairs& pairs) {
    return PostRaw(path, Form(pairs));
}

Json::Value CloudTest::Control(const std::string& path, const std::string& json) {
    return service_.Control(path, json);
}

// Passing the login page comes first, since a bind without a recent sign-in is refused; a failed
// bind is reported and yields an empty token.
std::string CloudTest::SignIn(int userId, const std::string& server, const std::string& uuid) {
    service_.PassLoginPage(userId);
    const auto answer = Post(Base(server, "user") + "/api/v1/mobileBind",
                             {{"userId", std::to_string(userId)},
                              {"uuid", uuid},
                              {"date", Today()},
                              {"signature", Signature(userId, uuid, Today())},
                              {"clientType", "TolvaCloudArch"},
                              {"equipName", "test-host"},
                              {"clientVersion", "V2018"}});
    EXPECT_TRUE(answer["status"].asBool()) << answer.toStyledString();
    return answer["data"]["userToken"].asString();
}

// updatetoken=false keeps the account's current token, since renewing it would make ctokens
// already built get refused.
std::string CloudTest::CToken() {
    const auto answer = Post(Base("CN", "cloud") + "/customer/getinfo.do",
                             {{"name", "MIRONDEL"}, {"pwd", "pelkanor"}, {"updatetoken", "false"}});
    return answer["rs"]["token"].asString() + "@" + std::to_string(answer["rs"]["id"].asInt());
}

// Works in two steps: upload.do stores the bytes under a customer ctoken fetched on each call and
// returns a fileId. Then file/new.do records that id as refid under the user token and parent,
// sending the name in a part with no content.
Json::Value CloudTest::AddFile(int userId, const std::string& token, int parentId,
                               const std::string& name, const std::string& content,
                               const std::string& server) {
    const auto boundary = "----7EA03050E0709" + std::to_string(parentId);
    const auto uploaded =
        PostRaw(Base(server, "cloud") + "/upload.do?" +
                    Form({{"uid", std::to_string(userId)},
                          {"fileId", "0"},
                          {"ctoken", CToken()},
                          {"clientType", "TolvaCloudArch"}}),
                UploadBody(boundary, name, content), "multipart/form-data; boundary=" + boundary);
    EXPECT_EQ(uploaded["code"].asString(), "0") << uploaded.toStyledString();
    const auto recorded =
        PostRaw(Base(server, "api") + "/file/new.do?" +
                    Form({{"uid", std::to_string(userId)},
                          {"refid", std::to_string(uploaded["rs"]["fileId"].asInt())},
                          {"utoken", token},
                          {"parentId", std::to_string(parentId)},
                          {"descp", ""},
                          {"clientType", "TolvaCloudArch"}}),
                UploadBody(boundary, name, ""), "multipart/form-data; boundary=" + boundary);
    EXPECT_EQ(recorded["code"].asString(), "0") << recorded.toStyledString();
    return recorded["rs"];
}

int CloudTest::AddFolder(int userId, const std::string& token, int parentId,
                         const std::string& name) {
    const auto answer =
        Post(Base("CN", "api") + "/folder/new.do", {{"uid", std::to_string(userId)},
                                                    {"userToken", token},
                                                    {"parentId", std::to_string(parentId)},
                                                    {"name", name},
                                                    {"descp", ""}});
    EXPECT_EQ(answer["code"].asString(), "0") << answer.toStyledString();
    return answer["rs"]["id"].asInt();
}

std::vector<std::string> CloudTest::LogLines() const {
    return service_.RequestLogLines();
}

}  // namespace tolva::cloud::testing
