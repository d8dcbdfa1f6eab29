// Memory and concurrency check of the stand-in service (run by hand, not a test):
//  1. streams a large upload and its download through a tolva-cloud child process and reports
//     the child's peak resident memory (VmHWM) before and after;
//  2. runs many clients listing and downloading at once for a while and counts failed requests.
// usage: tolva-cloud-load [--bin PATH] [--size-mib 1024] [--clients 32] [--seconds 30]
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Deleter so the unique_ptr releases the OpenSSL digest context.
struct MdFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Incremental MD5 over OpenSSL EVP. Hex finalizes the context, so each object yields one digest.
class Md5 {
public:
    Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr); }
    void Update(const char* data, std::size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
    std::string Hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length);
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            std::array<char, 3> hex{};
            (void)std::snprintf(hex.data(), hex.size(), "%02x", digest[i]);
            out += hex.data();
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx_;
};

std::string Md5Of(const std::string& text) {
    Md5 md5;
    md5.Update(text.data(), text.size());
    return md5.Hex();
}

// Deterministic bytes at any offset, so the upload can be produced in blocks.
void Fill(char* out, std::size_t n, std::uint64_t offset) {
    // Byte i is byte (offset+i)%8 of a 64-bit word mixed from the word index (offset+i)/8, so the
    // value depends only on the absolute position. For example, offset 13 is byte 5 of word 1,
    // whether it is produced in one block or split across two.
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t x = (offset + i) / 8 * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
        x ^= x >> 29U;
        x *= 0xBF58476D1CE4E5B9ULL;
        x ^= x >> 32U;
        out[i] = static_cast<char>((x >> (((offset + i) % 8) * 8)) & 0xFFU);
    }
}

class Child {
public:
    // Starts the service with its stdout on a pipe and port 0, so the port is learned from its
    // output. In the child, a failing exec exits with 127.
    Child(const std::string& bin, const fs::path& data) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execl(bin.c_str(), bin.c_str(), "--data", data.c_str(), "--port", "0", "--seed",
                  "--large-file-mib", "16", "--threads", "64", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    // Terminates and reaps the service so no process outlives the check.
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            close(out_);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int Port() {
        std::string text;
        const std::string marker = "listening on http://127.0.0.1:";
        // Reads until a newline follows the marker. Before the marker appears, the search starts
        // at text.size() and always fails, so reading continues. Each wait is capped at 120 s, and
        // end of output returns -1.
        while (text.find('\n', text.find(marker) == std::string::npos
                                   ? text.size()
                                   : text.find(marker)) == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            std::array<char, 256> chunk{};
            if (poll(&p, 1, 120000) <= 0) {
                return -1;
            }
            const auto n = read(out_, chunk.data(), chunk.size());
            if (n <= 0) {
                return -1;
            }
            text.append(chunk.data(), static_cast<std::size_t>(n));
        }
        return std::stoi(text.substr(text.find(marker) + marker.size()));
    }
    // Peak and current resident memory in kB.
    std::pair<long, long> Memory() const {
        // Lines look like "VmHWM:   51234 kB". stol skips the leading spaces and stops at " kB";
        // missing lines leave 0.
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        long hwm = 0;
        long rss = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("VmHWM:", 0) == 0) {
                hwm = std::stol(line.substr(6));
            } else if (line.rfind("VmRSS:", 0) == 0) {
                rss = std::stol(line.substr(6));
            }
        }
        return {hwm, rss};
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Percent-encodes everything but the RFC 3986 unreserved characters, e.g. the '@' in the ctoken
// becomes %40.
std::string Encode(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            std::array<char, 4> hex{};
            (void)std::snprintf(hex.data(), hex.size(), "%%%02X", u);
            out += hex.data();
        }
    }
    return out;
}

std::string Form(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) {
        out += (out.empty() ? "" : "&") + k + "=" + Encode(v);
    }
    return out;
}

// Parse errors are ignored and give a null value, whose lookups yield empty strings and zeros, so
// later comparisons fail instead of throwing.
Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    Json::parseFromStream(builder, in, &value, &errors);
    return value;
}

// Local date as YYYY-MM-DD, part of the signed text of the bind request.
std::string Today() {
    const auto t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::array<char, 16> buffer{};
    (void)std::strftime(buffer.data(), buffer.size(), "%Y-%m-%d", &tm);
    return buffer.data();
}

struct Item {
    int refid;
    std::int64_t size;
    std::string md5;
};

// Converts the kB figures to MiB by integer division.
void Report(const char* what, const Child& child) {
    const auto [hwm, rss] = child.Memory();
    std::cout << what << ": service peak RSS (VmHWM) " << hwm / 1024 << " MiB, current RSS "
              << rss / 1024 << " MiB" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    // By default runs the tolva-cloud binary found next to this executable.
    std::string bin = (fs::read_symlink("/proc/self/exe").parent_path() / "tolva-cloud").string();
    std::int64_t sizeMib = 1024;
    int clients = 32;
    int seconds = 30;
    // Flags come in pairs; an unknown flag or a trailing flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--bin") {
            bin = argv[i + 1];
        } else if (arg == "--size-mib") {
            sizeMib = std::stoll(argv[i + 1]);
        } else if (arg == "--clients") {
            clients = std::stoi(argv[i + 1]);
        } else if (arg == "--seconds") {
            seconds = std::stoi(argv[i + 1]);
        }
    }
    // Per-process data directory, cleared before the run and again at the end.
    const auto data = fs::temp_directory_path() / ("tolva-cloud-load-" + std::to_string(getpid()));
    fs::remove_all(data);
    int failures = 0;
    {
        // Scoped so the Child destructor stops the service before its data directory is removed.
        Child child(bin, data);
        const int port = child.Port();
        if (port <= 0) {
            std::cerr << "the service did not start\n";
            return 1;
        }
        Report("started and seeded", child);
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(600, 0);
        client.set_write_timeout(600, 0);
        // The device is bound only for a user who just signed in on the login page.
        (void)client.Post("/srv/CN/login/", "name=demo&password=demo123",
                          "application/x-www-form-urlencoded");
        const std::string uuid = "0A-0B-0C-0D-0E-0F-00-00";
        const auto date = Today();
        // The bind signature is the MD5 of "userId=…&uuid=…&date=…" built from the same values
        // sent in the form.
        const auto bound = ParseJson(
            client
                .Post("/srv/CN/user/api/v1/mobileBind",
                      Form({{"userId", "10001"},
                            {"uuid", uuid},
                            {"date", date},
                            {"signature", Md5Of("userId=10001&uuid=" + uuid + "&date=" + date)}}),
                      "application/x-www-form-urlencoded")
                ->body);
        const auto token = bound["data"]["userToken"].asString();
        const auto customer =
            ParseJson(client
                          .Post("/srv/CN/cloud/customer/getinfo.do", "name=MIRONDEL&pwd=pelkanor",
                                "application/x-www-form-urlencoded")
                          ->body);
        // The cloud token is sent as "<token>@<id>".
        const auto ctoken =
            customer["rs"]["token"].asString() + "@" + std::to_string(customer["rs"]["id"].asInt());

        // 1. One large upload, streamed from generated bytes, and its download.
        const std::uint64_t size = static_cast<std::uint64_t>(sizeMib) * 1024 * 1024;
        // The multipart body is assembled by hand so its payload can be generated while sending
        // instead of held in memory.
        const std::string boundary = "----7EA0C0C0E0F1A2B3";
        const std::string head =
            "--" + boundary +
            "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: form-data; "
            "name=\"name\"\r\n\r\nbig.bin\r\n--" +
            boundary +
            "\r\nContent-Disposition: form-data; name=\"filedata\"; filename=\"big.bin\"\r\n"
            "Content-Type: multipart/form-data\r\n\r\n";
        const std::string tail = "\r\n--" + boundary + "--\r\n";
        Md5 sent;
        // The full body length must be known up front because the request is sent through a
        // provider with a declared size.
        const auto total = head.size() + size + tail.size();
        auto started = Clock::now();
        const auto uploaded = client.Post(
            "/srv/CN/cloud/upload.do?uid=10001&fileId=0&clientType=TolvaCloudArch&ctoken=" +
                Encode(ctoken),
            {}, total,
            [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // Fills up to 256 KiB per call. Head and tail bytes are copied one at a time, but
                // the payload stretch is written by a single Fill and n jumps by fill-1 so the
                // loop's ++n lands just after it. For example, with a 200-byte head at offset 0,
                // the rest of the 256 KiB block is payload.
                std::vector<char> block(std::min<std::size_t>(length, std::size_t{256} * 1024));
                std::size_t n = 0;
                for (; n < block.size(); ++n) {
                    const auto at = offset + n;
                    if (at < head.size()) {
                        block[n] = head[at];
                    } else if (at < head.size() + size) {
                        const auto fill =
                            std::min<std::size_t>(block.size() - n, head.size() + size - at);
                        Fill(block.data() + n, fill, at - head.size());
                        // The MD5 is accumulated as payload is produced, so it equals the
                        // payload's MD5 only if each payload offset is produced once, in order.
                        sent.Update(block.data() + n, fill);
                        n += fill - 1;
                    } else {
                        block[n] = tail[at - head.size() - size];
                    }
                }
                return sink.write(block.data(), n);
            },
            "multipart/form-data; boundary=" + boundary);
        const double upSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        const auto sentMd5 = sent.Hex();
        const auto up = uploaded ? ParseJson(uploaded->body) : Json::Value();
        // Trusts the service's own MD5 and size report for the stored file.
        const bool upOk =
            up["rs"]["fileMD5"].asString() == sentMd5 && up["rs"]["fileSize"].asUInt64() == size;
        std::cout << "upload of " << sizeMib << " MiB: " << (upOk ? "ok" : "FAILED") << ", "
                  << upSeconds << " s, " << static_cast<double>(sizeMib) / upSeconds << " MiB/s"
                  << std::endl;
        failures += upOk ? 0 : 1;
        Report("after the upload", child);

        Md5 got;
        std::uint64_t received = 0;
        started = Clock::now();
        // The download is hashed while it streams, so even the large file is never held in memory
        // here.
        const auto downloaded = client.Get(
            "/srv/CN/cloud/download.do?fileId=" + std::to_string(up["rs"]["fileId"].asInt()) +
                "&ctoken=" + Encode(ctoken),
            [&](const char* bytes, std::size_t n) {
                got.Update(bytes, n);
                received += n;
                return true;
            });
        const double downSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        const bool downOk = downloaded && received == size && got.Hex() == sentMd5;
        std::cout << "download of " << sizeMib << " MiB: " << (downOk ? "ok" : "FAILED") << ", "
                  << downSeconds << " s, " << static_cast<double>(sizeMib) / downSeconds << " MiB/s"
                  << std::endl;
        failures += downOk ? 0 : 1;
        Report("after the download", child);

        // 2. Many clients listing and downloading at once.
        std::vector<Item> items;
        const auto folders = ParseJson(client
                                           .Post("/srv/CN/api/folder/list.do",
                                                 Form({{"uid", "10001"},
                                                       {"userToken", token},
                                                       {"parentId", "0"},
                                                       {"sub", "true"}}),
                                                 "application/x-www-form-urlencoded")
                                           ->body);
        // Folder 0 is the root, followed by every subfolder id the listing returned.
        std::vector<int> folderIds = {0};
        for (const auto& f : folders["rs"]["subFolders"]) {
            folderIds.push_back(f["id"].asInt());
        }
        for (const int id : folderIds) {
            const auto files = ParseJson(client
                                             .Post("/srv/CN/api/file/list.do",
                                                   Form({{"uid", "10001"},
                                                         {"userToken", token},
                                                         {"folderId", std::to_string(id)},
                                                         {"page", "1"},
                                                         {"pageSize", "10000"}}),
                                                   "application/x-www-form-urlencoded")
                                             ->body);
            for (const auto& f : files["rs"]["files"]) {
                // Files of 512 MiB or more, which includes the default 1024 MiB upload, are left
                // out of the concurrent phase.
                if (f["size"].asInt64() < 512LL * 1024 * 1024) {
                    items.push_back(
                        {f["refid"].asInt(), f["size"].asInt64(), f["fileMD5"].asString()});
                }
            }
        }
        // Shared by all client threads, hence atomic.
        std::atomic<long> requests{0};
        std::atomic<long> failed{0};
        std::atomic<long long> bytes{0};
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(clients));
        for (int c = 0; c < clients; ++c) {
            // Each thread has its own keep-alive client. Starting turn at the thread number
            // spreads threads over different folders and items.
            threads.emplace_back([&, c] {
                httplib::Client cli("127.0.0.1", port);
                cli.set_keep_alive(true);
                cli.set_read_timeout(60, 0);
                std::size_t turn = static_cast<std::size_t>(c);
                while (Clock::now() < deadline) {
                    const int folder = folderIds[turn % folderIds.size()];
                    const auto listed = cli.Post("/srv/CN/api/file/list.do",
                                                 Form({{"uid", "10001"},
                                                       {"userToken", token},
                                                       {"folderId", std::to_string(folder)},
                                                       {"page", "1"},
                                                       {"pageSize", "100"}}),
                                                 "application/x-www-form-urlencoded");
                    ++requests;
                    if (!listed || listed->status != 200 ||
                        ParseJson(listed->body)["code"].asString() != "0") {
                        ++failed;
                    }
                    const auto& item = items[turn % items.size()];
                    Md5 md5;
                    std::int64_t n = 0;
                    const auto res =
                        cli.Get("/srv/CN/cloud/download.do?fileId=" + std::to_string(item.refid) +
                                    "&ctoken=" + Encode(ctoken),
                                [&](const char* d, std::size_t len) {
                                    md5.Update(d, len);
                                    n += static_cast<std::int64_t>(len);
                                    return true;
                                });
                    ++requests;
                    bytes += n;
                    // A download fails on transport error, a non-200 status, or a size or MD5 that
                    // differs from the listing's.
                    if (!res || res->status != 200 || n != item.size || md5.Hex() != item.md5) {
                        ++failed;
                    }
                    ++turn;
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        std::cout << clients << " clients for " << seconds << " s: " << requests.load()
                  << " requests (" << requests.load() / seconds << "/s), "
                  << bytes.load() / (1024LL * 1024) << " MiB downloaded, " << failed.load()
                  << " failed" << std::endl;
        // Adds every failed concurrent request to the total, and any failure makes the exit status
        // 1.
        failures += static_cast<int>(failed.load());
        Report("after the concurrent clients", child);
    }
    fs::remove_all(data);
    return failures == 0 ? 0 : 1;
}
