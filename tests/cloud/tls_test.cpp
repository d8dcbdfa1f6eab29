// https with the generated test certificates, checked by libcurl as the client checks them.
#include <curl/curl.h>

#include "cloud_fixture.h"

namespace tolva::cloud::testing {
namespace {

// Makes one GET with libcurl and returns curl's result code; the write callback reports every byte
// as consumed and drops it, and an empty caFile leaves curl's default trust store in place.
CURLcode Fetch(const std::string& url, const std::string& caFile, long* status) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (!caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    }
    // The unary plus turns the captureless lambda into a plain function pointer, the type curl
    // reads from the variadic setopt call.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t size, std::size_t n, void*) { return size * n; });
    const auto rc = curl_easy_perform(curl);
    // Called even when the transfer failed; then curl reports response code 0.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
    curl_easy_cleanup(curl);
    return rc;
}

TEST(CloudTls, CertificatesAreCheckedByNameAndDate) {
    testing_support::TempDir dir;
    const struct {
        const char* kind;
        CURLcode expected;
    } cases[] = {
        {"valid", CURLE_OK},
        {"expired", CURLE_PEER_FAILED_VERIFICATION},
        {"wronghost", CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const auto& c : cases) {
        ServiceOptions options;
        options.dataDir = dir.Path() / c.kind;
        // All three kinds share one tls folder and so one CA file, while each kind gets its own
        // data folder.
        options.tlsDir = dir.Path() / "tls";  // one CA for all three
        options.https = c.kind;
        options.threads = 4;
        Service service(options);
        std::string error;
        ASSERT_TRUE(service.Start(&error)) << error;
        // rfind with position 0 only matches at the start, so this checks the prefix.
        EXPECT_EQ(service.BaseUrl().rfind("https://127.0.0.1:", 0), 0U);
        long status = 0;
        EXPECT_EQ(Fetch(service.BaseUrl() + "/srv/CN/login", service.CaFile().string(), &status),
                  c.expected)
            << c.kind;
        if (c.expected == CURLE_OK) {
            EXPECT_EQ(status, 200);
            // Without the test CA the certificate is not trusted.
            EXPECT_NE(Fetch(service.BaseUrl() + "/srv/CN/login", "/dev/null", &status), CURLE_OK);
        }
        // Each service is stopped before the next case builds its own.
        service.Stop();
    }
}

}  // namespace
}  // namespace tolva::cloud::testing
