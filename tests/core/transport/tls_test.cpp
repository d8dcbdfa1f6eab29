// Certificates are verified, and a secure request never continues in plain text.
#include <gmock/gmock.h>

#include <httplib.h>

#include <atomic>
#include <thread>

#include "service/tls.h"
#include "transport/transport_settings.h"
#include "transport_fixture.h"

namespace tolva::transport_testing {
namespace {

// Checks CCloudTransfer's HTTPS rules: certificate verification against a chosen CA file,
// redirects that would step down from https to http, and redirects that would resend a post to
// another host. The certificate test restarts the fixture's service with the named certificate,
// while the redirect tests start local plain and SSL httplib servers. Outcomes are gathered first,
// the servers are stopped, and only then are results asserted.
const std::string kUpgrade = "/srv/CN/global/api/v2/incrementalUpgradeCheck";

TEST_F(TransportTest, CertificatesAreVerified) {
    struct Case {
        const char* certificate;
        bool trustCa;
        bool result;
    };
    // Only a valid certificate from the trusted CA passes; an expired one, one for another host,
    // or a valid one with no CA file set all fail.
    for (const Case c : {Case{"valid", true, true}, Case{"expired", true, false},
                         Case{"wronghost", true, false}, Case{"valid", false, false}}) {
        StartService(c.certificate);
        // An empty string sets no CA file, so the service's authority is unknown to the transfer.
        SetTransportCaFile(c.trustCa ? service_.CaFile().string() : std::string());
        std::string answer;
        EXPECT_EQ(transfer_.PostForm(Url(kUpgrade), "version=1", answer), c.result)
            << c.certificate << (c.trustCa ? "" : " from an unknown authority");
    }
    EXPECT_TRUE(Reported("server access exception"));
}

TEST_F(TransportTest, RedirectsNeverLeaveHttps) {
    // An address on the fixture's plain service; if any redirect reached it, Requests would not be
    // empty.
    const auto plainTarget = Url(kUpgrade);  // the plain service
    // Certificates are created under the test directory; valid holds the server's certificate and
    // key, and caFile the authority to trust.
    const auto certificates = cloud::EnsureCertificates(dir_.Path() / "tls", nullptr);
    ASSERT_TRUE(certificates.has_value());
    SetTransportCaFile(certificates->caFile.string());
    httplib::SSLServer secure(certificates->valid.certFile.c_str(),
                              certificates->valid.keyFile.c_str());
    secure.Get("/to-plain", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plainTarget, 302);
    });
    secure.Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secure bytes", "application/octet-stream");
    });
    testing_support::LoopbackServer secureRunning(secure);
    const int securePort = secureRunning.Port();
    const std::string secureBase = "https://127.0.0.1:" + std::to_string(securePort);

    httplib::Server plain;
    plain.Get("/to-secure", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(secureBase + "/file", 302);
    });
    // Up to https and back down: the step down is refused, wherever the chain began.
    plain.Get("/up-and-down", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(secureBase + "/to-plain", 302);
    });
    testing_support::LoopbackServer plainRunning(plain);
    const int plainPort = plainRunning.Port();
    const std::string plainBase = "http://127.0.0.1:" + std::to_string(plainPort);

    const auto file = dir_.Path() / "got";
    // Every download writes the same file, so the bytes read afterwards come from the last,
    // permitted one.
    const bool refused = !transfer_.DownloadFile(secureBase + "/to-plain", file);
    // A scheme in capitals must still count as https, so the step down is refused here too.
    const bool refusedUpperCase = !transfer_.DownloadFile(
        "HTTPS://127.0.0.1:" + std::to_string(securePort) + "/to-plain", file);
    const bool refusedUpAndDown = !transfer_.DownloadFile(plainBase + "/up-and-down", file);
    // Plain to https is an upgrade and is followed.
    const bool upgraded = transfer_.DownloadFile(plainBase + "/to-secure", file);
    const std::string bytes = ReadFile(file);
    secureRunning.Stop();
    plainRunning.Stop();

    EXPECT_TRUE(refused);
    EXPECT_TRUE(refusedUpperCase);
    EXPECT_TRUE(refusedUpAndDown);
    EXPECT_TRUE(Requests().empty());  // the plain address was never asked
    EXPECT_TRUE(upgraded);
    EXPECT_EQ(bytes, "secure bytes");
}

TEST_F(TransportTest, PostIsNeverResentToAnotherHost) {
    // Atomic because the handler runs on the server's thread while the test thread reads the
    // count.
    std::atomic<int> elsewhere{0};
    httplib::Server other;
    other.Post("/took", [&](const httplib::Request&, httplib::Response& res) {
        ++elsewhere;
        res.set_content(R"({"code":"0"})", "application/json");
    });
    testing_support::LoopbackServer otherRunning(other);
    const int otherPort = otherRunning.Port();

    httplib::Server first;
    first.Post("/away", [&](const httplib::Request&, httplib::Response& res) {
        // 307 keeps the method and body, and the target differs in host name and port, so
        // following it would resend secret=1 elsewhere.
        res.set_redirect("http://localhost:" + std::to_string(otherPort) + "/took", 307);
    });
    first.Post("/here", [&](const httplib::Request&, httplib::Response& res) {
        // 308 to another path on the same host is followed, body included.
        res.set_redirect("/again", 308);
    });
    first.Post("/again", [&](const httplib::Request& req, httplib::Response& res) {
        // Echoing the received body lets the test see that a=1 arrived after the redirect.
        res.set_content(R"({"code":"0","rs":")" + req.body + R"("})", "application/json");
    });
    testing_support::LoopbackServer firstRunning(first);
    const int firstPort = firstRunning.Port();
    const std::string base = "http://127.0.0.1:" + std::to_string(firstPort);

    std::string answer;
    const bool sentAway = transfer_.PostForm(base + "/away", "secret=1", answer);
    answer.clear();
    const bool sentHere = transfer_.PostForm(base + "/here", "a=1", answer);
    firstRunning.Stop();
    otherRunning.Stop();

    EXPECT_FALSE(sentAway);
    EXPECT_EQ(elsewhere.load(), 0);
    EXPECT_TRUE(sentHere);  // the same host may take the post at another path
    EXPECT_NE(answer.find("a=1"), std::string::npos) << answer;
}

}  // namespace
}  // namespace tolva::transport_testing
