/*
 * Runs the demo HTTP or HTTPS service. Start prepares the data directory, both logs, the store,
 * the content store, the package key and optional seed data, then builds a cpp-httplib server,
 * registers the routes and runs the listen loop on its own thread. Each GET and POST goes through
 * Impl::Handle, which parses the target, finds a route, reads the body while capturing it for the
 * log, and takes any configured fault. The fault, a refusal or the route handler then answers, the
 * answer may be damaged on its way out, and one request-log line is written. Requests under
 * /__control/ are neither faulted nor logged.
 */
#include "service.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "connections.h"
#include "control.h"
#include "exchange.h"
#include "faults.h"
#include "multipart.h"
#include "package_signing.h"
#include "request_log.h"
#include "seed.h"
#include "store.h"
#include "tls.h"

namespace tolva::cloud {

namespace fs = std::filesystem;

namespace {

// Largest non-multipart body held in memory; past it the read stops and the request fails as 'body
// too large'.
constexpr std::size_t kFormLimit = std::size_t{16} * 1024 * 1024;
// Largest single multipart part held in memory; the file part that an upload streams to the
// content store is not held to it.
constexpr std::size_t kPartLimit = std::size_t{1024} * 1024;

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// What arrived as the body, for the request log.
struct BodyCapture {
    std::uint64_t size = 0;
    Md5Stream md5;
    std::string head;
    void Add(const char* data, std::size_t n) {
        size += n;
        md5.Update(data, n);
        if (head.size() < RequestLog::kBodyLimit) {
            head.append(data, std::min(n, RequestLog::kBodyLimit - head.size()));
        }
    }
};

// Plain-text log with a UTC timestamp on each line, flushed after every write and echoed to stdout
// when asked. If the file cannot be opened, lines go only to stdout, and only when echo is on.
class ServiceLog {
public:
    void Open(const fs::path& file, bool echo) {
        const std::lock_guard lock(mutex_);
        file_.reset(std::fopen(file.c_str(), "ab"));
        echo_ = echo;
    }
    void Line(const std::string& text) {
        const auto line = IsoUtcNow() + " " + text + "\n";
        const std::lock_guard lock(mutex_);
        if (file_) {
            (void)std::fwrite(line.data(), 1, line.size(), file_.get());
            (void)std::fflush(file_.get());
        }
        if (echo_) {
            std::cout << line << std::flush;
        }
    }

private:
    std::mutex mutex_;
    FilePtr file_;
    bool echo_ = false;
};

// Requests that reached the handler, and those of them whose log line is written (or that a
// fault holds before they have an answer): a reader of the log waits for the two to meet.
struct LogAccount {
    // Both counters only grow and change under mutex; they are equal when no counted request is
    // still waiting for its log line.
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t begun = 0;
    std::uint64_t settled = 0;
};

// One request's part in that account: begun when made, settled once.
class Settlement {
public:
    // Control requests are not counted at all. Settle runs at most once, and the destructor
    // settles any request that leaves Handle early, for example by an exception, so begun and
    // settled stay paired.
    Settlement(LogAccount& account, bool counted) : account_(account), open_(counted) {
        if (open_) {
            const std::lock_guard lock(account_.mutex);
            ++account_.begun;
        }
    }
    ~Settlement() { Settle(); }
    Settlement(const Settlement&) = delete;
    Settlement& operator=(const Settlement&) = delete;

    void Settle() {
        if (!open_) {
            return;
        }
        open_ = false;
        {
            const std::lock_guard lock(account_.mutex);
            ++account_.settled;
        }
        // Notified outside the lock; waiters check settled == begun again under it.
        account_.changed.notify_all();
    }

private:
    LogAccount& account_;
    bool open_;
};

// One request on its way through the handler: what its log line is made of.
struct Call {
    // The settlement is counted only for non-control requests, matching the control flag.
    Call(LogAccount& account, bool isControl, std::chrono::steady_clock::time_point begun)
        : started(begun), control(isControl), settlement(account, !isControl) {}

    std::chrono::steady_clock::time_point started;
    bool control;  // control requests are neither logged nor faulted
    Settlement settlement;
    Json::Value entry{Json::objectValue};
    BodyCapture capture;
    std::optional<Fault> fault;
};

// Whether a request reaches its route's handler, and what answers it otherwise.
struct Admission {
    // Refuse checks these fields in declaration order, and the first one that applies answers the
    // request.
    std::string requestFailure;  // a malformed path or query
    bool knownServer = true;
    const Route* route = nullptr;
    bool methodMismatch = false;  // the address exists for another method
    std::string bodyFailure;      // a body that could not be read
};

// The log is JSON text: bytes that are not UTF-8 are written as base64 with a marker.
std::string LogText(const std::string& bytes) {
    return IsValidUtf8(bytes) ? bytes : "base64:" + Base64Encode(bytes);
}

// Splits the target into the decoded path and the query; what is malformed in them, or "".
std::string ParseTarget(Exchange& ex) {
    // The path is percent-decoded, and if decoding fails ex.path keeps the raw text, so logging
    // and routing still have a path. The query stays raw in rawQuery and is also parsed into
    // ex.query.
    const auto& target = ex.req.target;
    const auto q = target.find('?');
    const auto rawPath = target.substr(0, q);
    const auto path = PercentDecode(rawPath, false);
    ex.path = path.value_or(rawPath);
    ex.rawQuery = q == std::string::npos ? std::string{} : target.substr(q + 1);
    if (!path) {
        return "malformed percent escape in the path";
    }
    if (!ParseForm(ex.rawQuery, ex.query)) {
        return "malformed percent escape in the query";
    }
    return {};
}

// The request as its log line starts: time, method, address and headers.
Json::Value RequestEntry(const Exchange& ex) {
    // The connection address and port entries are left out of the logged headers, and a header
    // that appears more than once is joined with ', ' in arrival order.
    const auto& req = ex.req;
    Json::Value entry(Json::objectValue);
    entry["time"] = IsoUtcNow();
    entry["method"] = req.method;
    entry["path"] = LogText(ex.path);
    entry["target"] = LogText(req.target);
    entry["query"] = LogText(ex.rawQuery);
    Json::Value headers(Json::objectValue);
    for (const auto& [key, value] : req.headers) {
        if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
            key == "LOCAL_PORT") {
            continue;
        }
        const auto shown = LogText(value);
        headers[key] = headers.isMember(key) ? headers[key].asString() + ", " + shown : shown;
    }
    entry["headers"] = headers;
    return entry;
}

// Splits "/srv/<code>/<service>/<rest>" into the exchange's server, service and sub-path (the
// whole path for other addresses); false for a server code that does not exist.
bool SplitServicePath(Exchange& ex) {
    // For "/srv/CN/file/list", codeEnd is 7 and serviceEnd is 12, which gives server "CN", service
    // "file" and sub-path "/list". "/srv/CN" alone gives service "" and sub-path "/". Other paths
    // keep service empty and the whole path as sub-path.
    std::string service;
    std::string sub = ex.path;
    bool knownServer = true;
    if (StartsWith(ex.path, "/srv/")) {
        const auto codeEnd = ex.path.find('/', 5);
        ex.server =
            ex.path.substr(5, codeEnd == std::string::npos ? std::string::npos : codeEnd - 5);
        const auto serviceEnd =
            codeEnd == std::string::npos ? std::string::npos : ex.path.find('/', codeEnd + 1);
        if (codeEnd != std::string::npos) {
            service = ex.path.substr(codeEnd + 1, serviceEnd == std::string::npos
                                                      ? std::string::npos
                                                      : serviceEnd - codeEnd - 1);
        }
        sub = serviceEnd == std::string::npos ? std::string("/") : ex.path.substr(serviceEnd);
        knownServer = FindServer(ex.server) != nullptr;
    }
    ex.service = service;
    ex.subPath = sub;
    return knownServer;
}

bool ParamsInQuery(const Exchange& ex, ParamsIn params) {
    // kMethod reads parameters from the query only for GET, and from the body otherwise;
    // kQueryOrBody prefers the query whenever one is present. The final return covers values
    // outside the listed cases.
    switch (params) {
        case ParamsIn::kMethod:
            return ex.req.method == "GET";
        case ParamsIn::kQuery:
            return true;
        case ParamsIn::kQueryOrBody:
            return !ex.rawQuery.empty();
    }
    return true;
}

// Answers a request that cannot reach its handler; false when it can.
bool Refuse(Exchange& ex, const Admission& admission) {
    // Precedence: a malformed target gives 400, an unknown server 404, no route 405 or 404, and an
    // unreadable body 400. The status is set after ReplyCode, so it is the one that goes out.
    if (!admission.requestFailure.empty()) {
        ReplyCode(ex, codes::kBadRequest, admission.requestFailure);
        ex.res.status = 400;
    } else if (!admission.knownServer) {
        ReplyCode(ex, codes::kWrongServer, "no such server: " + ex.server);
        ex.res.status = 404;
    } else if (admission.route == nullptr) {
        const bool mismatch = admission.methodMismatch;
        ReplyCode(ex, mismatch ? 405 : 404, mismatch ? "method not allowed" : "no such address");
        ex.res.status = mismatch ? 405 : 404;
    } else if (!admission.bodyFailure.empty()) {
        ReplyCode(ex, codes::kBadRequest, admission.bodyFailure);
        ex.res.status = 400;
    } else {
        return false;
    }
    return true;
}

void AnswerStatusFault(Exchange& ex, const Fault& fault) {
    ex.res.status = fault.status;
    // 1xx, 204 and 304 answers have no body: one would be read as the start of the next answer
    // on the kept-alive connection.
    if (fault.status >= 200 && fault.status != 204 && fault.status != 304) {
        ex.res.set_content(fault.body.empty()
                               ? "injected status " + std::to_string(fault.status) + "\n"
                               : fault.body,
                           "text/plain; charset=utf-8");
    }
}

void AnswerJsonErrorFault(Exchange& ex, const Fault& fault) {
    // HTTP 200 carrying an error document: the fault's body as it is, or otherwise a code/msg
    // object.
    if (!fault.body.empty()) {
        ex.res.set_content(fault.body, "application/json; charset=utf-8");
    } else {
        Json::Value doc(Json::objectValue);
        doc["code"] = fault.code;
        doc["msg"] = fault.msg;
        ReplyJson(ex, doc);
    }
    ex.res.status = 200;
}

void AnswerHtmlFault(Exchange& ex, const Fault& fault) {
    ex.res.status = 200;
    ex.res.set_content(fault.body.empty()
                           ? "<!DOCTYPE html>\n<html><head><title>Gateway</title></head>"
                             "<body><h1>Please sign in to the network</h1>"
                             "<p>This page comes from a proxy.</p></body></html>\n"
                           : fault.body,
                       "text/html; charset=utf-8");
}

void AnswerEmptyFault(Exchange& ex, const Fault& /*fault*/) {
    // HTTP 200 with a JSON content type but an empty body.
    ex.res.status = 200;
    ex.res.set_content("", "application/json");
}

// Faults that answer in place of the handler.
constexpr std::pair<FaultKind, void (*)(Exchange&, const Fault&)> kFaultAnswers[] = {
    {FaultKind::kStatus, AnswerStatusFault},
    {FaultKind::kJsonError, AnswerJsonErrorFault},
    {FaultKind::kHtml, AnswerHtmlFault},
    {FaultKind::kEmpty, AnswerEmptyFault},
};

// Faults that damage the answer on its way out.
bool DamagesAnswer(FaultKind kind) {
    return kind == FaultKind::kClose || kind == FaultKind::kContentLength ||
           kind == FaultKind::kStall;
}

}  // namespace

// Owns everything that Start builds. ctx refers to store, contents, config and signing, which are
// declared before it and so destroyed after it.
struct Service::Impl {
    explicit Impl(ServiceOptions opts) : options(std::move(opts)) {}

    ServiceOptions options;
    std::unique_ptr<Store> store;
    std::unique_ptr<ContentStore> contents;
    std::unique_ptr<PackageSigning> signing;
    RuntimeConfig config;
    std::unique_ptr<Context> ctx;
    Router router;
    Faults faults;
    RequestLog requestLog;
    ServiceLog serviceLog;
    std::unique_ptr<ControlDeps> controlDeps;
    fs::path caFile;
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    int port = 0;
    bool running = false;
    // mutable because WaitUntilLogged, a const method, locks and waits on it.
    mutable LogAccount logAccount;

    void Handle(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* reader);
    // What a fault does before the handler would run.
    enum class FaultStep {
        kGoOn,      // the handler answers (after a delay, perhaps)
        kAnswered,  // the fault answered
        kFinished,  // the request is done with, its log line written
    };
    FaultStep ApplyBefore(Exchange& ex, Call& call);
    void StallUnanswered(Exchange& ex, Call& call);
    void Answer(Exchange& ex, const Admission& admission);
    void WriteLog(Call& call, const httplib::Response& res);
    bool ReadBody(Exchange& ex, const httplib::ContentReader& reader, BodyMode mode,
                  BodyCapture& capture, std::string& failure);
    void ApplyAfter(httplib::Response& res, const Fault& fault);
};

// There are two paths. Without a multipart boundary, the body is collected whole into rawBody, up
// to kFormLimit, and parsed into form when the Content-Type is empty or form-urlencoded. With a
// boundary, parts are parsed as they stream: in upload mode the first file part goes to a content
// writer, and the other parts go into form. Every byte passes through capture either way.
bool Service::Impl::ReadBody(Exchange& ex, const httplib::ContentReader& reader, BodyMode mode,
                             BodyCapture& capture, std::string& failure) {
    // The request object is cpp-httplib's own and not const; handlers only see it as const.
    auto& req = const_cast<httplib::Request&>(ex.req);
    const auto contentType = req.get_header_value("Content-Type");
    const auto boundary = MultipartReader::Boundary(contentType);
    if (!boundary) {
        bool tooLarge = false;
        // Returning false from the receiver ends the read; tooLarge separates that case from a
        // body that broke off.
        const bool ok = reader([&](const char* data, std::size_t n) {
            capture.Add(data, n);
            if (ex.rawBody.size() + n > kFormLimit) {
                tooLarge = true;
                return false;
            }
            ex.rawBody.append(data, n);
            return true;
        });
        if (!ok || tooLarge) {
            failure = tooLarge ? "body too large" : "body incomplete";
            return false;
        }
        if ((contentType.empty() ||
             ToLower(contentType).find("x-www-form-urlencoded") != std::string::npos) &&
            !ParseForm(ex.rawBody, ex.form)) {
            failure = "malformed percent escape in the body";
            return false;
        }
        return true;
    }
    // cpp-httplib hands multipart bodies only to its own parser; relabelled, they arrive as
    // they were sent, so the log keeps their exact bytes and large file parts stream to disk.
    for (auto& [key, value] : req.headers) {
        if (ToLower(key) == "content-type") {
            value = "application/octet-stream";
        }
    }
    PartHeader current;
    std::string value;
    bool toUpload = false;
    bool tooLarge = false;
    std::string error;
    MultipartReader parser(
        *boundary,
        [&](const PartHeader& header) {
            current = header;
            value.clear();
            // Only the first file part of an upload request is streamed to the content store;
            // later file parts are kept like fields and are held to kPartLimit.
            toUpload = mode == BodyMode::kUpload && header.hasFilename && !ex.upload;
            if (toUpload) {
                ex.upload = ex.ctx.contents.NewWriter(&error);
                ex.uploadFilename = header.filename;
                ex.hasUpload = true;
                // A writer that cannot be created stops the parse, with error set by NewWriter.
                return static_cast<bool>(ex.upload);
            }
            return true;
        },
        [&](const char* data, std::size_t n) {
            if (toUpload) {
                return ex.upload->Write(data, n);
            }
            if (value.size() + n > kPartLimit) {
                tooLarge = true;
                return false;
            }
            value.append(data, n);
            return true;
        },
        [&](bool last) {
            if (toUpload) {
                toUpload = false;
                return ex.upload->Finish();
            }
            // The field form ends every value with a line break and the closing starts with
            // another: the last text part carries one more, and only that one.
            if (last && !current.hasFilename) {
                if (value.size() < 2 || value.compare(value.size() - 2, 2, "\r\n") != 0) {
                    error = "the last field lacks its line break";
                    return false;
                }
                value.resize(value.size() - 2);
            }
            // Fields, and file parts that were not streamed, go into form under their part name.
            ex.form.emplace(current.name, value);
            // uploadFilename comes from the first named file part even when that part was not
            // streamed.
            if (current.hasFilename && ex.uploadFilename.empty()) {
                ex.uploadFilename = current.filename;
            }
            return true;
        });
    const bool ok = reader([&](const char* data, std::size_t n) {
        capture.Add(data, n);
        return parser.Feed(data, n);
    });
    // Puts back the Content-Type the client sent, so handlers and the log see it as it arrived.
    for (auto& [key, headerValue] : req.headers) {
        if (ToLower(key) == "content-type") {
            headerValue = contentType;
        }
    }
    if (!ok || !parser.Complete()) {
        // A callback's own error wins over the part-size case, which wins over the generic
        // message; any partly written upload is dropped.
        failure = !error.empty() ? error
                  : tooLarge     ? "multipart part too large"
                                 : "malformed multipart body";
        ex.upload.reset();
        ex.hasUpload = false;
        return false;
    }
    return true;
}

// Replaces the answer's body with a content provider that misbehaves on the wire. The bytes come
// from the handler's own provider, whose releaser is taken over, or from a shared copy of
// res.body. kClose sends afterBytes bytes and drops the connection. kStall sends them, waits
// stallMs and drops. kContentLength sends every real byte under a wrong Content-Length and then
// ends the connection.
void Service::Impl::ApplyAfter(httplib::Response& res, const Fault& fault) {
    httplib::ContentProvider source;
    std::size_t length = 0;
    httplib::ContentProviderResourceReleaser releaser;
    if (res.content_provider_ && res.content_length_ > 0) {
        source = res.content_provider_;
        length = res.content_length_;
        releaser = std::move(res.content_provider_resource_releaser_);
        // A moved-from std::function is valid but unspecified; clearing it makes sure only the new
        // provider holds the releaser.
        res.content_provider_resource_releaser_ = nullptr;
    } else {
        auto body = std::make_shared<std::string>(std::move(res.body));
        res.body.clear();
        length = body->size();
        source = [body](std::size_t offset, std::size_t n, httplib::DataSink& sink) {
            if (offset < body->size()) {
                sink.write(body->data() + offset, std::min(n, body->size() - offset));
            }
            return true;
        };
    }
    auto contentType = res.get_header_value("Content-Type");
    if (contentType.empty()) {
        contentType = "application/octet-stream";
    }
    // Removed so that set_content_provider below leaves a single Content-Type.
    res.headers.erase("Content-Type");
    // A negative afterBytes counts as 0, so nothing is sent before the drop.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(fault.afterBytes, 0));
    std::size_t announced = length;
    httplib::ContentProvider provider;
    Faults* faultsPtr = &faults;
    switch (fault.kind) {
        case FaultKind::kClose:
            provider = [source, limit](std::size_t offset, std::size_t n, httplib::DataSink& sink) {
                if (offset >= limit) {
                    return false;  // cpp-httplib drops the connection
                }
                // Each request is clamped so the source never writes past limit: with limit 100,
                // offset 64 and n 64, 36 bytes are asked for.
                return source(offset, std::min(n, limit - offset), sink);
            };
            break;
        case FaultKind::kStall:
            provider = [source, limit, faultsPtr, ms = fault.stallMs](
                           std::size_t offset, std::size_t n, httplib::DataSink& sink) {
                if (offset >= limit) {
                    faultsPtr->Wait(ms);
                    return false;
                }
                return source(offset, std::min(n, limit - offset), sink);
            };
            break;
        default: {  // kContentLength
            // An absolute contentLength wins; otherwise the delta is added to the true length, so
            // 500 bytes with delta -10 announce 490. Results below 1 become 1.
            const auto wrong = fault.contentLength >= 0
                                   ? fault.contentLength
                                   : static_cast<std::int64_t>(length) + fault.contentLengthDelta;
            announced = static_cast<std::size_t>(std::max<std::int64_t>(wrong, 1));
            // Ignores the offset it is asked for and pushes every real byte in one call. It counts
            // through an inner sink because a source may write less than asked, and it stops when
            // the source fails or makes no progress.
            provider = [source, length](std::size_t, std::size_t, httplib::DataSink& sink) {
                std::size_t written = 0;
                httplib::DataSink inner;
                inner.write = [&](const char* data, std::size_t n) {
                    written += n;
                    return sink.write(data, n);
                };
                inner.is_writable = [&] { return sink.is_writable(); };
                inner.done = [] {};
                while (written < length) {
                    const auto before = written;
                    if (!source(written, length - written, inner) || written == before) {
                        break;
                    }
                }
                return false;  // all real bytes are out: end the connection
            };
        }
    }
    if (announced == 0) {
        announced = 1;  // cpp-httplib needs a positive length for a provider
    }
    res.set_content_provider(announced, contentType, provider, releaser);
}

// Order matters here. The target is parsed and the log entry started before routing. The body is
// read even for refused requests. The fault is taken before anything answers. ApplyAfter runs
// before WriteLog so the logged status is final. A kFinished step returns at once because
// StallUnanswered has already logged the request.
void Service::Impl::Handle(const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader* reader) {
    const auto started = std::chrono::steady_clock::now();
    Exchange ex{req, res, *ctx, req.method, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, false, true};
    Admission admission;
    admission.requestFailure = ParseTarget(ex);
    // The Call is created this early so the request counts as begun before any answer can leave.
    Call call(logAccount, StartsWith(ex.path, "/__control/"), started);
    if (!call.control) {
        call.entry = RequestEntry(ex);
    }
    admission.knownServer = SplitServicePath(ex);
    if (admission.knownServer) {
        admission.route = router.Find(req.method, ex.service, ex.subPath, admission.methodMismatch);
    }
    if (reader != nullptr) {
        // Read even when the request is refused, so that the log shows what came.
        (void)ReadBody(ex, *reader,
                       admission.route != nullptr ? admission.route->mode : BodyMode::kForm,
                       call.capture, admission.bodyFailure);
    }
    if (admission.route != nullptr) {
        ex.paramsInQuery = ParamsInQuery(ex, admission.route->params);
    }
    if (!call.control) {
        // Faults are taken by method and decoded path; control requests never use one up.
        call.fault = faults.Take(req.method, ex.path);
    }
    const FaultStep step = ApplyBefore(ex, call);
    if (step == FaultStep::kFinished) {
        return;
    }
    if (step == FaultStep::kGoOn) {
        Answer(ex, admission);
    }
    // Only close, content-length and stall faults get here; they leave the answer's content as it
    // was and change only how it is sent.
    if (call.fault && DamagesAnswer(call.fault->kind)) {
        ApplyAfter(res, *call.fault);
    }
    WriteLog(call, res);
    if (!call.control) {
        serviceLog.Line(
            req.method + " " + ex.path + " " + std::to_string(res.status) +
            (call.fault ? std::string(" fault=") + FaultKindName(call.fault->kind) : ""));
    }
}

Service::Impl::FaultStep Service::Impl::ApplyBefore(Exchange& ex, Call& call) {
    if (!call.fault) {
        return FaultStep::kGoOn;
    }
    const Fault& fault = *call.fault;
    // Delay faults settle before waiting, so a log reader is not held for the whole delay.
    if (fault.kind == FaultKind::kDelay) {
        // Held: no answer has left, so no reader of the log waits for this one.
        call.settlement.Settle();
        faults.Wait(fault.delayMs);
        return FaultStep::kGoOn;
    }
    // A stall with a negative afterBytes holds the request before any answer; with afterBytes of 0
    // or more it is handled after the handler, by ApplyAfter.
    if (fault.kind == FaultKind::kStall && fault.afterBytes < 0) {
        StallUnanswered(ex, call);
        return FaultStep::kFinished;
    }
    // Kinds listed in kFaultAnswers replace the handler; close, content-length and late stall
    // faults fall through and go on.
    for (const auto& [kind, answer] : kFaultAnswers) {
        if (kind == fault.kind) {
            answer(ex, fault);
            return FaultStep::kAnswered;
        }
    }
    return FaultStep::kGoOn;
}

// A stall before any answer: logged at once, then held until it ends or is released.
void Service::Impl::StallUnanswered(Exchange& ex, Call& call) {
    // Logged as 503 before the wait, so a log reader is not held for the stall; what finally goes
    // out is a 503 'stalled' body with Connection: close.
    ex.res.status = 503;
    WriteLog(call, ex.res);
    faults.Wait(call.fault->stallMs);
    ex.res.set_header("Connection", "close");
    ex.res.set_content("stalled", "text/plain");
    serviceLog.Line(ex.req.method + " " + ex.path + " stalled");
}

void Service::Impl::Answer(Exchange& ex, const Admission& admission) {
    // An exception from a handler discards whatever it had put in the response and answers 500
    // with the internal-error code.
    try {
        if (!Refuse(ex, admission)) {
            admission.route->handler(ex);
        }
    } catch (const std::exception& e) {
        ex.res = httplib::Response{};
        ReplyCode(ex, codes::kInternal, std::string("internal error: ") + e.what());
        ex.res.status = 500;
    }
}

void Service::Impl::WriteLog(Call& call, const httplib::Response& res) {
    if (call.control) {
        return;
    }
    Json::Value& entry = call.entry;
    entry["bodySize"] = Json::UInt64(call.capture.size);
    entry["bodyMD5"] = call.capture.md5.Hex();
    // The body text is logged only when the whole body fits kBodyLimit, as text when the kept
    // bytes are valid UTF-8 and as base64 otherwise; a larger body is logged by size and MD5 only.
    if (call.capture.size <= RequestLog::kBodyLimit) {
        if (IsValidUtf8(call.capture.head)) {
            entry["body"] = call.capture.head;
        } else {
            entry["bodyBase64"] = Base64Encode(call.capture.head);
        }
    }
    entry["status"] = res.status;
    if (call.fault) {
        entry["fault"] = FaultKindName(call.fault->kind);
    }
    entry["durationMs"] = Json::Int64(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - call.started)
                                          .count());
    requestLog.Write(entry);
    // Settled only after the line is written, so WaitUntilLogged cannot return before the line is
    // in the file.
    call.settlement.Settle();
}

Service::Service(ServiceOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Service::~Service() {
    Stop();
}

// Each step needs the ones before it: the context needs the store, contents and signing key, the
// control routes need caFile from the TLS setup, and baseUrl needs the bound port. Any failure
// returns false, with *error filled when error is non-null.
bool Service::Start(std::string* error) {
    auto& d = *impl_;
    auto& o = d.options;
    std::error_code ec;
    fs::create_directories(o.dataDir, ec);
    if (ec) {
        if (error != nullptr) {
            *error = "cannot create " + o.dataDir.string() + ": " + ec.message();
        }
        return false;
    }
    // Paths that are not given default to places under dataDir.
    if (o.tlsDir.empty()) {
        o.tlsDir = o.dataDir / "tls";
    }
    if (o.requestLog.empty()) {
        o.requestLog = o.dataDir / "requests.jsonl";
    }
    if (o.serviceLog.empty()) {
        o.serviceLog = o.dataDir / "service.log";
    }
    d.serviceLog.Open(o.serviceLog, o.verbose);
    if (!d.requestLog.Open(o.requestLog, error)) {
        return false;
    }
    d.store = Store::Open(o.dataDir / "cloud.db", error);
    if (!d.store) {
        return false;
    }
    d.contents = std::make_unique<ContentStore>(o.dataDir);
    if (!d.contents->Init(error)) {
        return false;
    }
    d.config.tokenWindowSeconds = o.tokenWindowSeconds;
    const auto packageKey = EnsurePackageKey(o.dataDir, error);
    if (!packageKey) {
        return false;
    }
    d.signing = std::make_unique<PackageSigning>(*packageKey, o.dataDir);
    d.ctx =
        std::make_unique<Context>(Context{o, *d.store, *d.contents, d.config, {}, d.signing.get()});
    try {
        d.store->EnsureCustomer(o.customerName, o.customerPassword);
        // Each sha that SweepContents returns for a cutoff of one hour ago is removed from the
        // content store.
        for (const auto& sha : d.store->SweepContents(NowSeconds() - 3600)) {
            d.contents->Remove(sha);
        }
        if (o.seed && !Seed(*d.ctx, error)) {
            return false;
        }
        if (!o.upgradeVersion.empty()) {
            Offer offer;
            offer.latestVersion = o.upgradeVersion;
            offer.packageFile = fs::absolute(o.upgradePackage).string();
            offer.beta = o.upgradeBeta;
            offer.forced = o.upgradeForced;
            d.store->SetOffer(offer);
        }
    } catch (const std::exception& e) {
        if (error != nullptr) {
            *error = e.what();
        }
        return false;
    }

    if (!o.https.empty()) {
        const auto certs = EnsureCertificates(o.tlsDir, error);
        if (!certs) {
            return false;
        }
        d.caFile = certs->caFile;
        // "expired" and "wronghost" choose those certificate pairs; any other non-empty value uses
        // the valid pair.
        const auto& pair = o.https == "expired"     ? certs->expired
                           : o.https == "wronghost" ? certs->wrongHost
                                                    : certs->valid;
        d.server =
            std::make_unique<httplib::SSLServer>(pair.certFile.c_str(), pair.keyFile.c_str());
    } else {
        d.server = std::make_unique<httplib::Server>();
    }
    if (!d.server->is_valid()) {
        if (error != nullptr) {
            *error = "the server could not be set up (certificate?)";
        }
        return false;
    }
    const auto threads = static_cast<std::size_t>(o.threads);
    // release hands the pool to the server, whose task-queue factory returns a raw pointer.
    d.server->new_task_queue = [threads] {
        return std::make_unique<httplib::ThreadPool>(threads).release();
    };
    // As web servers do on kept-alive connections: no answer waits for the client's delayed ACK.
    d.server->set_tcp_nodelay(true);
    d.server->set_keep_alive_timeout(2);
    d.server->set_read_timeout(30);
    d.server->set_write_timeout(30);
    d.server->set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
            res.status = 500;
            res.set_content("{\"code\":\"500\",\"msg\":\"internal error\"}", "application/json");
        });
    // Every path matches, and routing happens in Handle through the Router. Only POST gets a
    // ContentReader, so GET bodies are never read.
    d.server->Get(".*", [&d](const httplib::Request& req, httplib::Response& res) {
        d.Handle(req, res, nullptr);
    });
    d.server->Post(".*",
                   [&d](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) { d.Handle(req, res, &reader); });

    AddAccountRoutes(d.router);
    AddStorageRoutes(d.router);
    AddTransferRoutes(d.router);
    AddPageRoutes(d.router);
    AddUpgradeRoutes(d.router);
    d.controlDeps = std::make_unique<ControlDeps>(ControlDeps{d.faults, d.requestLog, d.caFile});
    AddControlRoutes(d.router, *d.controlDeps);

    // Port 0 binds any free port; a failed fixed bind becomes -1, and both cases fall into the
    // check below.
    if (o.port == 0) {
        d.port = d.server->bind_to_any_port(o.host);
    } else {
        d.port = d.server->bind_to_port(o.host, o.port) ? o.port : -1;
    }
    if (d.port <= 0) {
        if (error != nullptr) {
            *error = "cannot listen on " + o.host + ":" + std::to_string(o.port);
        }
        return false;
    }
    d.ctx->baseUrl =
        std::string(o.https.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(d.port);
    // The thread captures Impl by reference; Stop joins it before Impl can go away.
    d.listener = std::thread([&d] { d.server->listen_after_bind(); });
    // A stop that comes before the listen loop runs is lost by the server library, so Start
    // returns only once the loop is up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // After 10 seconds Start goes on whether or not the loop reports running.
    while (!d.server->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    d.running = true;
    d.serviceLog.Line("serving " + d.ctx->baseUrl + " (data " + o.dataDir.string() + ")");
    return true;
}

void Service::Stop() {
    auto& d = *impl_;
    if (!d.running) {
        return;
    }
    // Cleared first, so a second Stop, or the one in the destructor, returns at once.
    d.running = false;
    d.faults.Stop();
    d.server->stop();
    ShutDownAcceptedConnections(d.port);
    if (d.listener.joinable()) {
        d.listener.join();
    }
    d.serviceLog.Line("stopped");
}

int Service::Port() const {
    return impl_->port;
}

std::string Service::BaseUrl() const {
    return impl_->ctx ? impl_->ctx->baseUrl : std::string{};
}

fs::path Service::CaFile() const {
    return impl_->caFile;
}

fs::path Service::RequestLogPath() const {
    return impl_->requestLog.Path();
}

// True once settled equals begun within limit, and true at once when no counted request is in
// flight.
bool Service::WaitUntilLogged(std::chrono::milliseconds limit) const {
    auto& account = impl_->logAccount;
    std::unique_lock lock(account.mutex);
    return account.changed.wait_for(lock, limit,
                                    [&account] { return account.settled == account.begun; });
}

Store& Service::GetStore() {
    return *impl_->store;
}

// Seeds a data directory without starting the service: no package signing, a default
// RuntimeConfig, and no check of the create_directories error here.
bool SeedDataDir(const ServiceOptions& options, std::string* error) {
    std::error_code ec;
    fs::create_directories(options.dataDir, ec);
    auto store = Store::Open(options.dataDir / "cloud.db", error);
    if (!store) {
        return false;
    }
    ContentStore contents(options.dataDir);
    if (!contents.Init(error)) {
        return false;
    }
    RuntimeConfig config;
    Context ctx{options, *store, contents, config, {}, nullptr};
    try {
        store->EnsureCustomer(options.customerName, options.customerPassword);
        return Seed(ctx, error);
    } catch (const std::exception& e) {
        if (error != nullptr) {
            *error = e.what();
        }
        return false;
    }
}

}  // namespace tolva::cloud
