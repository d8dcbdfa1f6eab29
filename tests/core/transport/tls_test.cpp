// Certificates are verified, and a secure request never continues in plain text.
#include <gmock/gmock.h>

#include <httplib.h>

#include <thread>

#include "service/tls.h"
#include "transport/transport_settings.h"
#include "transport_fixture.h"

namespace tolva::transport_testing {
namespace {

const std::string kUpgrade = "/srv/CN/global/api/v2/incrementalUpgradeCheck";

TEST_F(TransportTest, CertificatesAreVerified) {
    struct Case {
        const char* certificate;
        bool trustCa;
        bool result;
    };
    for (const Case c : {Case{"valid", true, true}, Case{"expired", true, false},
                         Case{"wronghost", true, false}, Case{"valid", false, false}}) {
        StartService(c.certificate);
        SetTransportCaFile(c.trustCa ? service_->CaFile().string() : std::string());
        std::string answer;
        EXPECT_EQ(transfer_.PostForm(Url(kUpgrade), "version=1", answer), c.result)
            << c.certificate << (c.trustCa ? "" : " from an unknown authority");
    }
    EXPECT_TRUE(Reported("server access exception"));
}

TEST_F(TransportTest, RedirectsNeverLeaveHttps) {
    const auto plainTarget = Url(kUpgrade);  // the plain service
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
    const int securePort = secure.bind_to_any_port("127.0.0.1");
    std::thread secureThread([&] { secure.listen_after_bind(); });
    const std::string secureBase = "https://127.0.0.1:" + std::to_string(securePort);

    httplib::Server plain;
    plain.Get("/to-secure", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(secureBase + "/file", 302);
    });
    const int plainPort = plain.bind_to_any_port("127.0.0.1");
    std::thread plainThread([&] { plain.listen_after_bind(); });

    const auto file = dir_.Path() / "got";
    const bool refused = !transfer_.DownloadFile(secureBase + "/to-plain", file);
    const bool upgraded = transfer_.DownloadFile(
        "http://127.0.0.1:" + std::to_string(plainPort) + "/to-secure", file);
    const std::string bytes = ReadFile(file);
    secure.stop();
    plain.stop();
    secureThread.join();
    plainThread.join();

    EXPECT_TRUE(refused);
    EXPECT_TRUE(Requests().empty());  // the plain address was never asked
    EXPECT_TRUE(upgraded);
    EXPECT_EQ(bytes, "secure bytes");
}

}  // namespace
}  // namespace tolva::transport_testing
