#include "transport_fixture.h"

#include <fstream>
#include <random>

#include <httplib.h>

#include "log/log.h"
#include "service/text.h"
#include "transport/form_builder.h"
#include "transport/transport_settings.h"

namespace tolva::transport_testing {

bool RecordingTask::OnStart() {
    totalAtStart = totalBytes;
    Add("start");
    return true;
}

bool RecordingTask::OnProgress() {
    int number = 0;
    {
        const std::lock_guard lock(mutex_);
        events.emplace_back("progress");
        done.push_back(doneBytes);
        number = static_cast<int>(done.size());
    }
    return onProgress ? onProgress(number) : true;
}

int RecordingTask::Count(const std::string& event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
}

void RecordingTask::Add(const std::string& event) {
    const std::lock_guard lock(mutex_);
    events.push_back(event);
}

void TransportTest::SetUp() {
    static_cast<void>(log::SetSink([this](log::Level, std::string_view line) {
        const std::lock_guard lock(reportsMutex_);
        reports_.emplace_back(line);
    }));
    TransportSettings settings;
    settings.formTimeoutMs = 30000;
    SetTransportSettings(settings);
    SetTransportStopSignal(&stopper_);
    StartService();
}

void TransportTest::TearDown() {
    if (service_) {
        service_->Stop();
    }
    SetTransportStopSignal(nullptr);
    SetTransportSettings(TransportSettings{});
    static_cast<void>(log::SetSink(nullptr));
}

void TransportTest::StartService(const std::string& https) {
    if (service_) {
        service_->Stop();
    }
    cloud::ServiceOptions options;
    options.dataDir = dir_.Path() / "data";
    options.seed = true;
    options.seedLargeBytes = 0;
    options.threads = 8;
    options.https = https;
    service_ = std::make_unique<cloud::Service>(options);
    std::string error;
    ASSERT_TRUE(service_->Start(&error)) << error;
    // One answered request: the listener runs, so that stopping it cannot come too early.
    httplib::Client client(service_->BaseUrl());
    client.enable_server_certificate_verification(false);
    const auto res = client.Get("/__control/faults");
    ASSERT_TRUE(res && res->status == 200);
}

std::string TransportTest::Url(const std::string& path) const {
    return service_->BaseUrl() + path;
}

Json::Value TransportTest::Control(const std::string& path, const std::string& json) {
    std::string answer;
    CCloudTransfer control;
    const bool ok = control.PostForm(Url("/__control/" + path), json, answer);
    EXPECT_TRUE(ok) << path;
    return cloud::ReadJson(answer).value_or(Json::Value());
}

std::vector<Json::Value> TransportTest::Requests() const {
    std::vector<Json::Value> out;
    std::ifstream in(service_->RequestLogPath());
    for (std::string line; std::getline(in, line);) {
        if (auto json = cloud::ReadJson(line)) {
            out.push_back(*json);
        }
    }
    return out;
}

void TransportTest::UseQuickStallLimit() {
    auto settings = GetTransportSettings();
    settings.lowSpeedLimit = 1L << 20U;
    settings.lowSpeedTime = 1;
    SetTransportSettings(settings);
}

std::vector<std::string> TransportTest::Reports() {
    const std::lock_guard lock(reportsMutex_);
    return reports_;
}

bool TransportTest::Reported(const std::string& text) {
    const std::lock_guard lock(reportsMutex_);
    return std::any_of(reports_.begin(), reports_.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

std::string TransportTest::CToken() {
    std::string answer;
    EXPECT_TRUE(transfer_.PostForm(
        Url("/srv/CN/cloud/customer/getinfo.do"),
        FormBuilder().Add("name", "MIRONDEL").Add("pwd", "pelkanor").Text(), answer));
    const auto json = cloud::ReadJson(answer).value_or(Json::Value());
    return json["rs"]["token"].asString() + "@" + std::to_string(json["rs"]["id"].asInt());
}

int TransportTest::StoreContent(const std::string& name, const std::string& bytes) {
    const std::string boundary = "----TESTBOUNDARY";
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"filedata\"; filename=\"" +
                             name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes +
                             "\r\n--" + boundary + "--\r\n";
    httplib::Client client("127.0.0.1", service_->Port());
    const auto res = client.Post(
        "/srv/CN/cloud/upload.do?" +
            FormBuilder().Add("uid", 10001).Add("fileId", 0).Add("ctoken", CToken()).Text(),
        body, "multipart/form-data; boundary=" + boundary);
    EXPECT_TRUE(res && res->status == 200);
    const auto json = cloud::ReadJson(res ? res->body : "").value_or(Json::Value());
    EXPECT_EQ(json["code"].asString(), "0") << (res ? res->body : "");
    return json["rs"]["fileId"].asInt();
}

std::string TransportTest::DownloadUrl(int contentId) {
    return Url("/srv/CN/cloud/download.do?" +
               FormBuilder().Add("fileId", contentId).Add("ctoken", CToken()).Text());
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out) {
        c = static_cast<char>(gen() & 0xFFU);
    }
    return out;
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tolva::transport_testing
