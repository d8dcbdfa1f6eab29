// readers_bench: reading a 10000-entry file listing against bare parses of the same answer text,
// by jsoncpp (what the reader used to cost at least) and by simdjson (the parse the reader cannot
// avoid now). The reader should cost little beyond the simdjson parse.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <json/reader.h>
#include <simdjson.h>

#include "models/file_readers.h"

namespace {

// The entry count sizes the generated answer and is also the exact list size BM_ReadFileList
// demands, so changing it changes both.
constexpr int kEntries = 10000;

// The function-local static is built once, by the lambda, on first call, so generating the text
// stays outside every timed loop and all three benchmarks parse the same bytes.
const std::string& ListingAnswer() {
    static const std::string answer = [] {
        std::string text =
            R"({"code":"0","msg":"","rs":{"count":)" + std::to_string(kEntries) + R"(,"files":[)";
        for (int i = 0; i < kEntries; ++i) {
            // Each entry has a non-ASCII name and a description with escaped quotes, so the
            // parsers must decode strings and not only copy ASCII. The numbers vary with i: for i
            // = 2, id is 100002, size 1048576 + 2 * 37 = 1048650 and refid 500002.
            const std::string n = std::to_string(i);
            // A comma goes before every entry but the first: entry 0 starts with "{" and entry 1
            // with ",{".
            text.append(i > 0 ? "," : "")
                .append(R"({"name":"一层平面图-)")
                .append(n)
                .append(R"(.dwg","id":)")
                .append(std::to_string(100000 + i))
                .append(R"(,"type":"dwg","size":)")
                .append(std::to_string(1048576 + i * 37))
                .append(R"(,"descp":"建筑施工图 \"第)")
                .append(n)
                .append(R"(版\"","modifytime":"2018-05-01 10:20:30","parentId":42,"refid":)")
                .append(std::to_string(500000 + i))
                .append(R"(,"fileMD5":"0cc175b9c0f1b6a831c399e269772661","mcounter":)")
                .append(std::to_string(i % 17))
                .append(R"(,"attribute":0})");
        }
        // Closes the files array, the "rs" object and the root object, all opened in the prefix.
        text += "]}}";
        return text;
    }();
    return answer;
}

void BM_ReadFileList(benchmark::State& state) {
    const std::string& answer = ListingAnswer();
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        tolva::CloudItemList list;
        const bool ok = tolva::ReadFileList(answer, list);
        // A failed read or a short list ends the run with an error instead of reporting the speed
        // of a reader that did not do the work.
        if (!ok || list.size() != kEntries) {
            state.SkipWithError("listing not read");
            break;
        }
        // Makes the list's storage observable, so the compiler cannot drop the read as unused.
        benchmark::DoNotOptimize(list.data());
    }
    // Bytes processed is the iteration count times the answer's length, so all three benchmarks
    // report throughput over the same text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(answer.size()));
}
BENCHMARK(BM_ReadFileList)->Unit(benchmark::kMillisecond);

void BM_BareJsoncppParse(benchmark::State& state) {
    const std::string& answer = ListingAnswer();
    // The builder is made once, but each iteration creates a new CharReader, so building the
    // reader is part of the timed cost.
    const Json::CharReaderBuilder builder;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        // Passing nullptr for the error text discards the messages; only success or failure is
        // checked.
        if (!reader->parse(answer.data(), answer.data() + answer.size(), &root, nullptr)) {
            state.SkipWithError("not parsed");
            break;
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(answer.size()));
}
BENCHMARK(BM_BareJsoncppParse)->Unit(benchmark::kMillisecond);

void BM_SimdjsonParse(benchmark::State& state) {
    const std::string& answer = ListingAnswer();
    // One parser kept across answers and the text copied into its padded buffer, as the reader
    // does.
    simdjson::dom::parser parser;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        simdjson::dom::element root;
        // With the third argument true, each parse copies the text into the parser's padded
        // buffer. The parser object, and the memory it keeps, are reused across iterations.
        if (parser.parse(answer.data(), answer.size(), true).get(root) != simdjson::SUCCESS) {
            state.SkipWithError("not parsed");
            break;
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(answer.size()));
}
BENCHMARK(BM_SimdjsonParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
