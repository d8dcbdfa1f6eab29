/*
 * Checks that server answers read the same whether the strict simdjson reader or the lenient
 * jsoncpp reader takes them. Each input goes through ReadFileList, ReadFileInfo or
 * Document::Parse, and the result is compared with the strict reading or with expected values.
 * Document::ReadBy reports which reader took an input, which pins down that the lenient forms go
 * to jsoncpp. Further cases cover the nesting limit, payloads sent as text, several documents
 * alive at once, threads that each parse on their own, and SameValue comparison.
 */
#include "models/json_doc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "models/envelope.h"
#include "models/file_readers.h"

namespace tolva {
namespace {

using json::Document;
using Reader = json::Document::Reader;

// Builds a listing answer with code "0", an empty msg and the given file objects under rs.files.
// extra is spliced in just before "rs", so a key in it must end with a comma. For example,
// Listing(kFiles, R"("x":1,)") yields {"code":"0","msg":"","x":1,"rs":{"count":2,"files":[...]}}.
std::string Listing(const std::string& files, const std::string& extra = {}) {
    return R"({"code":"0","msg":"",)" + extra + R"("rs":{"count":2,"files":[)" + files + "]}}";
}

// The first file's size of 5000000000 is above 2^32, so it only survives as a 64-bit value. The
// second file gives only name and id, leaving size and attribute to the reader's defaults.
const std::string kFiles =
    R"({"name":"a.dwg","id":12,"size":5000000000,"attribute":0},{"name":"b","id":13})";

// Builds depth opening brackets followed by as many closing ones. For example, Nested(2) is
// "[[]]", an empty array nested two levels deep.
std::string Nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

// A plain copy of the compared fields, so two lists can be compared by value with EXPECT_EQ
// instead of by item pointer.
struct Record {
    std::string name;
    std::int32_t id;
    std::int64_t size;
    std::int32_t attribute;
};

// Flattens a list in order, so records compare position by position.
std::vector<Record> Records(const CloudItemList& list) {
    std::vector<Record> records;
    for (const auto& item : list) {
        records.push_back({item->name, item->id, item->size, item->attribute});
    }
    return records;
}

// EXPECT_EQ on two std::vector<Record> needs this to compare element by element.
bool operator==(const Record& a, const Record& b) {
    return a.name == b.name && a.id == b.id && a.size == b.size && a.attribute == b.attribute;
}

// Each answer holds the same listing as the strict one; the constructs simdjson refuses go to
// jsoncpp, the ones it reads its own way are read as jsoncpp always read them.
TEST(JsonDocument, EveryFormOfAnAnswerGivesTheRecordsOfTheStrictOne) {
    // reader is the parser that Document::ReadBy must report after the same answer is parsed
    // directly.
    struct Case {
        const char* name;
        std::string answer;
        Reader reader;
    };
    // The extra key "x" is outside the listing, so it must not change the records. The duplicate
    // cases put a stale or badly typed value first, so only reading the last value gives the
    // strict records.
    const std::vector<Case> cases = {
        {"strict", Listing(kFiles), Reader::Simdjson},
        {"comments", Listing(kFiles, R"(/* note */ "x":1, // line
)"),
         Reader::Jsoncpp},
        {"text after the root", Listing(kFiles) + " <!-- proxy -->", Reader::Jsoncpp},
        {"raw control character", Listing(kFiles, "\"x\":\"a\tb\x01\","), Reader::Jsoncpp},
        {"invalid UTF-8", Listing(kFiles, "\"x\":\"\xff\xfe\","), Reader::Jsoncpp},
        {"byte order mark", "\xEF\xBB\xBF" + Listing(kFiles), Reader::Jsoncpp},
        {"lenient number", Listing(kFiles, R"("x":01,)"), Reader::Jsoncpp},
        {"integer beyond 64 bits", Listing(kFiles, R"("x":18446744073709551616,)"),
         Reader::Jsoncpp},
        {"nesting deeper than simdjson takes", Listing(kFiles, "\"x\":" + Nested(300) + ","),
         Reader::Jsoncpp},
        {"duplicate keys, the last one right",
         Listing(R"({"name":"old","name":"a.dwg","id":"x","id":12,"size":5000000000,)"
                 R"("attribute":0},{"name":"b","id":13})"),
         Reader::Simdjson},
        {"duplicate payload, the last one right",
         R"({"code":"0","rs":{"count":1,"files":[]},"rs":{"count":2,"files":[)" + kFiles + "]}}",
         Reader::Simdjson},
        {"negative zero",
         Listing(R"({"name":"a.dwg","id":12,"size":5000000000,"attribute":-0},)"
                 R"({"name":"b","id":13})"),
         Reader::Simdjson},
    };
    // The reference records come from the strict listing, so every case is measured against what
    // simdjson reads.
    CloudItemList expected;
    ASSERT_TRUE(ReadFileList(Listing(kFiles), expected));
    ASSERT_EQ(expected.size(), 2U);
    for (const auto& c : cases) {
        CloudItemList list;
        // The error starts with a non-zero code and stale text, so the check below proves a
        // successful read overwrites it.
        ServiceError error{99, "stale"};
        ASSERT_TRUE(ReadFileList(c.answer, list, &error)) << c.name;
        EXPECT_EQ(error.code, 0) << c.name;
        EXPECT_EQ(Records(list), Records(expected)) << c.name;
        Document document;
        ASSERT_TRUE(ParseJson(c.answer, document)) << c.name;
        EXPECT_EQ(document.ReadBy(), c.reader) << c.name;
    }
}

// Values whose reading differs between JSON libraries, read as jsoncpp read them.
TEST(JsonDocument, ValuesReadAsJsoncppReadThem) {
    // ok is what ReadFileInfo must return. fileName, id and size are what the record must hold
    // afterwards: an empty name and -1 where a key is absent or the read fails.
    struct Case {
        const char* name;
        std::string rs;
        bool ok;
        std::string fileName;
        std::int32_t id;
        std::int64_t size;
    };
    // A number read into name is turned into text as jsoncpp writes it: 0.1 gives 17 significant
    // digits, and 2^64 becomes a real. A real read into id or size is truncated toward zero, so
    // -2147483647.9 gives -2147483647 and 1.5e3 gives 1500; any value outside int32 or int64
    // fails. true reads as 1 and null as 0.
    const std::vector<Case> cases = {
        {"negative zero integer", R"({"name":-0})", true, "0", -1, -1},
        {"negative zero real", R"({"name":-0.0})", true, "-0.0", -1, -1},
        {"real with an integral value", R"({"name":1e16})", true, "10000000000000000.0", -1, -1},
        {"real with 17 digits", R"({"name":0.1})", true, "0.10000000000000001", -1, -1},
        {"large real", R"({"name":1e300})", true, "1.0000000000000001e+300", -1, -1},
        {"largest unsigned", R"({"name":18446744073709551615})", true, "18446744073709551615", -1,
         -1},
        {"beyond unsigned becomes a real", R"({"name":18446744073709551616})", true,
         "1.8446744073709552e+19", -1, -1},
        {"lone low surrogate kept as its bytes", R"({"name":"\udc00"})", true, "\xED\xB0\x80", -1,
         -1},
        {"raw tab kept", "{\"name\":\"a\tb\"}", true, "a\tb", -1, -1},
        {"last duplicate wins", R"({"name":"first","name":"last"})", true, "last", -1, -1},
        {"a bad first duplicate is never read", R"({"id":"x","id":5})", true, "", 5, -1},
        {"a bad last duplicate fails", R"({"id":5,"id":"x"})", false, "", -1, -1},
        {"int32 limit", R"({"id":2147483647,"size":-9223372036854775808})", true, "", 2147483647,
         INT64_MIN},
        {"beyond int32", R"({"name":"n","id":2147483648})", false, "", -1, -1},
        {"beyond int64", R"({"size":9223372036854775808})", false, "", -1, -1},
        {"real at 2^63", R"({"size":9223372036854775807.0})", false, "", -1, -1},
        {"real truncated", R"({"id":-2147483647.9,"size":1.5e3})", true, "", -2147483647, 1500},
        {"real below int32", R"({"id":-2147483648.5})", false, "", -1, -1},
        {"booleans and null", R"({"name":true,"id":true,"size":null})", true, "true", 1, 0},
    };
    for (const auto& c : cases) {
        // The comment sends the second answer to jsoncpp: both parsers give the same values.
        for (const std::string& answer :
             {R"({"code":"0","rs":)" + c.rs + "}", R"({"code":"0","rs":)" + c.rs + "/* c */}"}) {
            CloudFileInfo file;
            ServiceError error;
            // The answer is printed on failure because the two forms differ only in which parser
            // takes them.
            EXPECT_EQ(ReadFileInfo(answer, file, &error), c.ok) << c.name << ": " << answer;
            EXPECT_EQ(file.name, c.fileName) << c.name;
            EXPECT_EQ(file.id, c.id) << c.name;
            EXPECT_EQ(file.size, c.size) << c.name;
        }
    }
}

// Depths beyond what simdjson takes still parse through jsoncpp, up to 1000. At 1001 the parse
// fails and the root is left Null.
TEST(JsonDocument, NestingIsDecidedByJsoncppsLimit) {
    const struct {
        int depth;
        bool ok;
    } cases[] = {{256, true}, {257, true}, {999, true}, {1000, true}, {1001, false}, {5000, false}};
    for (const auto& c : cases) {
        Document document;
        EXPECT_EQ(document.Parse(Nested(c.depth)), c.ok) << c.depth;
        EXPECT_EQ(document.Root().Type(), c.ok ? json::Kind::Array : json::Kind::Null) << c.depth;
    }
}

// The rs string is parsed as a document of its own, so its leniency does not depend on the outer
// answer. In the first case the payload has a comment and trailing text; in the second only the
// outer answer has a comment.
TEST(JsonDocument, PayloadTextIsParsedByWhicheverParserTakesIt) {
    // The answer is strict and the payload text is not, and the other way round.
    const struct {
        const char* name;
        std::string answer;
    } cases[] = {
        {"strict answer, payload with a comment",
         R"({"code":"0","rs":"{\"id\":4 /* c */, \"name\":\"x\"} tail"})"},
        {"answer with a comment, strict payload",
         R"({"code":"0", /* c */ "rs":"{\"id\":4,\"name\":\"x\"}"})"},
    };
    for (const auto& c : cases) {
        CloudFileInfo file;
        ASSERT_TRUE(ReadFileInfo(c.answer, file)) << c.name;
        EXPECT_EQ(file.id, 4) << c.name;
        EXPECT_EQ(file.name, "x") << c.name;
    }
}

// Each Document must own its value even though parsers are reused: first must still read its own
// values after second and third are destroyed and fourth has parsed.
TEST(JsonDocument, DocumentsAliveTogetherKeepTheirValues) {
    Document first;
    ASSERT_TRUE(first.Parse(R"({"name":"first","list":[1,2,3]})"));
    {
        Document second;
        ASSERT_TRUE(second.Parse(R"({"name":"second"})"));
        Document third;
        // The leading line comment sends third to jsoncpp, so documents from both readers are
        // alive at once.
        ASSERT_TRUE(third.Parse("// jsoncpp\n{\"name\":\"third\"}"));
        EXPECT_EQ(second.Root().Member("name").Text(), "second");
        EXPECT_EQ(third.Root().Member("name").Text(), "third");
    }
    // Parsers handed back by the documents above are taken by the next ones.
    Document fourth;
    ASSERT_TRUE(fourth.Parse(R"({"name":"fourth"})"));
    EXPECT_EQ(first.Root().Member("name").Text(), "first");
    EXPECT_EQ(first.Root().Member("list").Size(), 3U);
    EXPECT_EQ(fourth.Root().Member("name").Text(), "fourth");

    // Parsing again replaces the value; a failed parse leaves a null root.
    ASSERT_FALSE(first.Parse("not json"));
    EXPECT_EQ(first.Root().Type(), json::Kind::Null);
    // Member on a Null root gives a value that is not Present, rather than failing.
    EXPECT_FALSE(first.Root().Member("name").Present());
}

// Each thread parses its own listing up to 200 times and stops at the first mismatch. Name and id
// carry the thread number, so values leaking in from the other thread's answer would be caught.
// Each flag is written only by its own thread and read after join.
TEST(JsonDocument, ThreadsReadWithParsersOfTheirOwn) {
    const auto work = [](int id, bool* ok) {
        const std::string answer =
            Listing(R"({"name":"t)" + std::to_string(id) + R"(","id":)" + std::to_string(id) + "}");
        for (int i = 0; i < 200 && *ok; ++i) {
            CloudItemList list;
            *ok = ReadFileList(answer, list) && list.size() == 2 &&
                  list[0]->name == "t" + std::to_string(id) && list[0]->id == id;
        }
    };
    bool ok1 = true;
    bool ok2 = true;
    std::thread a(work, 1, &ok1);
    std::thread b(work, 2, &ok2);
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

// Comparison follows jsoncpp's rules. Key order in objects does not matter, and a duplicate key
// counts once with its last value. Integer 1 and real 1.0 differ, while 0.0 and -0.0 are equal. An
// embedded NUL takes part in string comparison, and which reader parsed each side makes no
// difference.
TEST(JsonDocument, SameValueComparesAsJsoncpp) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {R"({"a":1,"b":[true,null,"x"]})", R"({"b":[true,null,"x"],"a":1})", true},
        {R"({"a":0,"a":1})", R"({"a":1})", true},
        {R"({"a":1})", R"({"a":1,"b":2})", false},
        {"1", "1.0", false},
        {"0.0", "-0.0", true},
        {R"("a\u0000b")", R"("a\u0000c")", false},
        {"[1,2]", "[1,2,3]", false},
        {"[1,2] // jsoncpp", "[1,2]", true},
        {"9223372036854775808", "9223372036854775808", true},
    };
    for (const auto& c : cases) {
        Document a;
        Document b;
        ASSERT_TRUE(a.Parse(c.a)) << c.a;
        ASSERT_TRUE(b.Parse(c.b)) << c.b;
        EXPECT_EQ(json::SameValue(a.Root(), b.Root()), c.same) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace tolva
