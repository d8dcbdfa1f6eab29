/*
 * Wraps two JSON readers behind one Node handle. Document::Parse tries simdjson first and falls
 * back to jsoncpp when simdjson fails. A Node is therefore either a simdjson element packed into
 * two words or the address of a jsoncpp value, told apart by its source, and NodeAccess is the
 * only code that builds or unpacks these handles. Parsers are leased from a per-thread pool and go
 * back to it through ParserReturn, keeping their buffers for the next answer. The field
 * conversions and SameValue sit on the Node accessors, and a Node borrows its document's storage,
 * so it is usable only while that document lives and is not parsed again.
 */
#include "models/json_doc.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <simdjson.h>

#include "models/json_fields.h"

namespace tolva::json {

namespace dom = simdjson::dom;

namespace {

// Below jsoncpp's own limit (1000), so text nested deeper than simdjson takes goes to jsoncpp,
// which decides it as the answers were always decided.
constexpr std::size_t kSimdjsonMaxDepth = 256;
// A parser grown past this by one large answer gives its memory back (its buffers take about
// fifteen bytes per byte of capacity).
constexpr std::size_t kKeptCapacity = std::size_t{16} << 20;
// At most this many parsers wait on each thread; a parser returned to a full pool is freed.
constexpr std::size_t kIdleParsers = 4;

// Node stores an element as two machine words and gets it back with bit_cast, which needs exactly
// this size and a trivially copyable type; the build stops if simdjson's element no longer fits
// either.
static_assert(sizeof(dom::element) == sizeof(std::array<std::uintptr_t, 2>));
static_assert(std::is_trivially_copyable_v<dom::element>);

// The static builder is set up once, on first call, and makes a fresh CharReader for each jsoncpp
// parse.
const Json::CharReaderBuilder& ReaderBuilder() {
    static const Json::CharReaderBuilder builder = [] {
        Json::CharReaderBuilder b;
        // Comments are never written back; keeping them only costs time.
        b["collectComments"] = false;
        return b;
    }();
    return builder;
}

// Parsers idle on this thread. A parser keeps its buffers between answers, so reading the next
// listing of the same size allocates nothing.
struct ParserPool {
    // Ownership moves out of this vector when a document leases a parser and back into it through
    // ParserReturn.
    std::vector<std::unique_ptr<dom::parser>> idle;
};

// Each thread has its own pool, so taking and returning parsers needs no lock; a parser goes to
// the pool of the thread that releases it.
ParserPool& ThreadPool() {
    thread_local ParserPool pool;
    return pool;
}

}  // namespace

// The one place that reads and writes Node's private fields: a simdjson node holds the element's
// two words, a jsoncpp node holds the value's address in words_[0], and a Null node holds neither.
struct NodeAccess {
    static Node Make(dom::element element) {
        Node node;
        Set(node, element);
        return node;
    }
    // Fills the node in place: building a node aside and copying it stalls on the partly
    // overlapping stores, which cost more than the rest of a member lookup.
    static void Set(Node& node, dom::element element);
    static Node Make(const Json::Value& value);
    // Every accessor answers this node with false, 0 or an empty text.
    static Node Null() {
        Node node;
        node.source_ = Node::Source::Null;
        node.kind_ = Kind::Null;
        return node;
    }
    // Meaningful only for a simdjson node; the words of a jsoncpp node are an address, not an
    // element.
    static dom::element Element(const Node& node) {
        return std::bit_cast<dom::element>(node.words_);
    }
    static const Json::Value& Value(const Node& node) {
        // The node keeps the value's address in its first word.
        return *reinterpret_cast<const Json::Value*>(  // NOLINT(performance-no-int-to-ptr)
            node.words_[0]);
    }
    static bool IsSimdjson(const Node& node) { return node.source_ == Node::Source::Simdjson; }
    static bool IsJsoncpp(const Node& node) { return node.source_ == Node::Source::Jsoncpp; }
};

namespace {

// The kind of each simdjson element type (its tape letter), looked up rather than switched on:
// entries alternate between kinds, and a jump per value mispredicts.
constexpr std::array<Kind, 128> kKindOfType = [] {
    // Type letters not listed stay Null, so an unknown element type reads as a null value.
    std::array<Kind, 128> kinds{};
    kinds.fill(Kind::Null);
    kinds[static_cast<unsigned char>(dom::element_type::ARRAY)] = Kind::Array;
    kinds[static_cast<unsigned char>(dom::element_type::OBJECT)] = Kind::Object;
    kinds[static_cast<unsigned char>(dom::element_type::INT64)] = Kind::Int;
    kinds[static_cast<unsigned char>(dom::element_type::UINT64)] = Kind::UInt;
    kinds[static_cast<unsigned char>(dom::element_type::DOUBLE)] = Kind::Real;
    kinds[static_cast<unsigned char>(dom::element_type::STRING)] = Kind::String;
    kinds[static_cast<unsigned char>(dom::element_type::BOOL)] = Kind::Bool;
    kinds[static_cast<unsigned char>(dom::element_type::NULL_VALUE)] = Kind::Null;
    return kinds;
}();

// The mask keeps the index inside the 128 entries whatever the type's value; simdjson's type
// letters are ASCII characters, such as '{' for an object.
Kind KindOf(dom::element_type type) {
    return kKindOfType[static_cast<unsigned char>(type) & 0x7F];
}

// jsoncpp's value types map one to one; the return after the switch covers a value outside the
// enumeration.
Kind KindOf(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue:
            return Kind::Null;
        case Json::intValue:
            return Kind::Int;
        case Json::uintValue:
            return Kind::UInt;
        case Json::realValue:
            return Kind::Real;
        case Json::stringValue:
            return Kind::String;
        case Json::booleanValue:
            return Kind::Bool;
        case Json::arrayValue:
            return Kind::Array;
        case Json::objectValue:
            return Kind::Object;
    }
    return Kind::Null;
}

// memcpy reads a word at any alignment without breaking aliasing rules, and compilers turn it into
// a single load.
template <typename Word>
Word Load(const char* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Keys are short: comparing them in (overlapping) words inline is several times faster than a
// call of memcmp, and this comparison runs for every member of every listing entry.
[[gnu::always_inline]] inline bool SameKey(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) {
        return false;
    }
    const char* p = a.data();
    const char* q = b.data();
    // With eight or more bytes, whole words are compared from the start, then the last eight
    // bytes, which may overlap the previous word. For n = 13 the loop compares bytes 0–7 and the
    // tail compares bytes 5–12; for n = 8 the loop is skipped and the tail covers everything.
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (Load<std::uint64_t>(p + i) != Load<std::uint64_t>(q + i)) {
                return false;
            }
        }
        return Load<std::uint64_t>(p + n - 8) == Load<std::uint64_t>(q + n - 8);
    }
    // With four to seven bytes, the first and last four are compared and overlap: for n = 6 that
    // is bytes 0–3 and 2–5.
    if (n >= 4) {
        return Load<std::uint32_t>(p) == Load<std::uint32_t>(q) &&
               Load<std::uint32_t>(p + n - 4) == Load<std::uint32_t>(q + n - 4);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != q[i]) {
            return false;
        }
    }
    return true;
}

// The index of `key` in `keys` (keys.size() when absent), trying `guess` first: a service sends
// the members of every entry in the same order, so the member after the last one found is
// usually the next key.
[[gnu::always_inline]] inline std::size_t KeyIndex(std::span<const std::string_view> keys,
                                                   std::string_view key, std::size_t guess) {
    // A guess past the end, as after the last key matched, goes straight to the scan.
    if (guess < keys.size() && SameKey(keys[guess], key)) {
        return guess;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (SameKey(keys[i], key)) {
            return i;
        }
    }
    return keys.size();
}

}  // namespace

// Every field is overwritten, so a node refilled across elements, as in EachElement, carries
// nothing over from the previous one.
void NodeAccess::Set(Node& node, dom::element element) {
    node.source_ = Node::Source::Simdjson;
    node.kind_ = KindOf(element.type());
    node.words_ = std::bit_cast<std::array<std::uintptr_t, 2>>(element);
}

// The node borrows the value: it keeps only its address, so the value must outlive the node.
Node NodeAccess::Make(const Json::Value& value) {
    Node node;
    node.source_ = Node::Source::Jsoncpp;
    node.kind_ = KindOf(value);
    node.words_[0] = reinterpret_cast<std::uintptr_t>(&value);
    return node;
}

// The simdjson path reads the element as the asked type without checking it, so it expects a node
// of that kind; the jsoncpp path converts with asBool, and a Null node gives false.
bool Node::Boolean() const {
    if (source_ == Source::Simdjson) {
        return NodeAccess::Element(*this).get_bool().value_unsafe();
    }
    return source_ == Source::Jsoncpp && NodeAccess::Value(*this).asBool();
}

// Same pattern as Boolean; a Null node gives 0.
std::int64_t Node::Int() const {
    if (source_ == Source::Simdjson) {
        return NodeAccess::Element(*this).get_int64().value_unsafe();
    }
    return source_ == Source::Jsoncpp ? NodeAccess::Value(*this).asLargestInt() : 0;
}

std::uint64_t Node::UInt() const {
    if (source_ == Source::Simdjson) {
        return NodeAccess::Element(*this).get_uint64().value_unsafe();
    }
    return source_ == Source::Jsoncpp ? NodeAccess::Value(*this).asLargestUInt() : 0;
}

double Node::Real() const {
    if (source_ == Source::Simdjson) {
        return NodeAccess::Element(*this).get_double().value_unsafe();
    }
    return source_ == Source::Jsoncpp ? NodeAccess::Value(*this).asDouble() : 0;
}

// The view points into the parser's string buffer or the jsoncpp value, not into a copy, so it
// lasts only as long as the document; a jsoncpp value that is not a string gives an empty view.
std::string_view Node::Text() const {
    if (source_ == Source::Simdjson) {
        return NodeAccess::Element(*this).get_string().value_unsafe();
    }
    const char* begin = nullptr;
    const char* end = nullptr;
    if (source_ == Source::Jsoncpp && NodeAccess::Value(*this).getString(&begin, &end)) {
        return {begin, static_cast<std::size_t>(end - begin)};
    }
    return {};
}

// Only the field matching the kind is set; the others keep whatever Scalar initialises them to,
// which SameValue relies on when it compares all of them.
Scalar Node::AsScalar() const {
    Scalar out;
    out.kind = kind_;
    switch (kind_) {
        case Kind::Bool:
            out.boolean = Boolean();
            break;
        case Kind::Int:
            out.integer = Int();
            break;
        case Kind::UInt:
            out.unsignedInteger = UInt();
            break;
        case Kind::Real:
            out.real = Real();
            break;
        case Kind::String:
            out.text = Text();
            break;
        default:
            break;
    }
    return out;
}

// Gather with a single key; a missing key or a non-object node leaves the default Node.
Node Node::Member(std::string_view key) const {
    Node found;
    Gather(std::span<const std::string_view>(&key, 1), std::span<Node>(&found, 1));
    return found;
}

// `found` must have room for keys.size() entries, and entry i receives the value of keys[i]. Every
// entry is reset first, so an absent key comes back as a default Node, and so does every key when
// this node is not an object.
void Node::Gather(std::span<const std::string_view> keys, std::span<Node> found) const {
    std::fill(found.begin(), found.end(), Node());
    if (source_ == Source::Simdjson) {
        dom::object object;
        if (NodeAccess::Element(*this).get_object().get(object) != simdjson::SUCCESS) {
            return;
        }
        // Every member is visited, so a repeated key ends with its last value, as in jsoncpp.
        std::size_t guess = 0;
        // With keys in the service's order, such as beta, forced, latestVersion, upgradeUrl, each
        // match moves the guess to the next key, so every lookup hits on its first comparison; an
        // unknown member leaves the guess unchanged.
        for (auto field = object.begin(); field != object.end(); ++field) {
            const std::size_t index = KeyIndex(keys, field.key(), guess);
            if (index < keys.size()) {
                NodeAccess::Set(found[index], field.value());
                guess = index + 1;
            }
        }
        return;
    }
    if (source_ == Source::Jsoncpp) {
        const Json::Value& value = NodeAccess::Value(*this);
        if (!value.isObject()) {
            return;
        }
        // jsoncpp's find takes a begin/end pair, so the key view needs no terminating zero.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string_view key = keys[i];
            if (const Json::Value* member = value.find(key.data(), key.data() + key.size());
                member != nullptr) {
                found[i] = NodeAccess::Make(*member);
            }
        }
    }
}

// Anything but an array has size 0.
std::size_t Node::Size() const {
    if (source_ == Source::Simdjson) {
        dom::array array;
        if (NodeAccess::Element(*this).get_array().get(array) != simdjson::SUCCESS) {
            return 0;
        }
        return array.size();
    }
    if (source_ == Source::Jsoncpp) {
        const Json::Value& value = NodeAccess::Value(*this);
        return value.isArray() ? value.size() : 0;
    }
    return 0;
}

// Calls visit on each element in order and returns false as soon as visit does; anything but an
// array counts as empty and gives true. The simdjson branch refills one node in place for each
// element, so visit must copy the node if it keeps it.
bool Node::EachElement(bool (*visit)(void*, const Node&), void* context) const {
    if (source_ == Source::Simdjson) {
        dom::array array;
        if (NodeAccess::Element(*this).get_array().get(array) != simdjson::SUCCESS) {
            return true;
        }
        Node node;
        for (const dom::element element : array) {
            NodeAccess::Set(node, element);
            if (!visit(context, node)) {
                return false;
            }
        }
        return true;
    }
    if (source_ == Source::Jsoncpp) {
        const Json::Value& value = NodeAccess::Value(*this);
        if (!value.isArray()) {
            return true;
        }
        for (const Json::Value& element : value) {
            if (!visit(context, NodeAccess::Make(element))) {
                return false;
            }
        }
    }
    return true;
}

// The conversions of json_fields.h live here so the accessors they call are inlined: they run for
// every field of every listing entry.

namespace {

// Exact double bounds of the integer ranges. jsoncpp compares against INT64_MAX converted to
// double, which rounds up to 2^63 and lets an out-of-range value through to the cast.
constexpr double kInt32Min = -2147483648.0;
constexpr double kInt32Max = 2147483647.0;
constexpr double kInt64Min = -9223372036854775808.0;
// 2^63 is representable as a double but lies one past INT64_MAX, hence the strict comparison in
// ToInt64.
constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63, exclusive

// 24 characters hold the longest text: the 20 digits of UINT64_MAX, or a sign and the 19 digits of
// INT64_MIN.
template <typename Integer>
void IntegerText(Integer value, std::string& out) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.assign(digits, result.ptr);
}

}  // namespace

// Null becomes an empty text, and numbers and booleans are written out (42 gives "42"; 3.0 gives
// "3.0" through RealText). Arrays, objects and an absent value give false and leave `out`
// untouched.
bool ToText(const Node& value, std::string& out) {
    switch (value.Type()) {
        case Kind::Null:
            out.clear();
            return true;
        case Kind::String:
            out.assign(value.Text());
            return true;
        case Kind::Int:
            IntegerText(value.Int(), out);
            return true;
        case Kind::UInt:
            IntegerText(value.UInt(), out);
            return true;
        case Kind::Real:
            out = RealText(value.Real());
            return true;
        case Kind::Bool:
            out = value.Boolean() ? "true" : "false";
            return true;
        case Kind::Absent:
        case Kind::Array:
        case Kind::Object:
            break;
    }
    return false;
}

// Null reads as 0 and a boolean as 1 or 0. A string is not parsed and fails, as does any number
// outside the int32 range; on failure `out` is unchanged.
bool ToInt32(const Node& value, std::int32_t& out) {
    switch (value.Type()) {
        case Kind::Null:
            out = 0;
            return true;
        case Kind::Int: {
            const std::int64_t integer = value.Int();
            if (integer < std::numeric_limits<std::int32_t>::min() ||
                integer > std::numeric_limits<std::int32_t>::max()) {
                return false;
            }
            out = static_cast<std::int32_t>(integer);
            return true;
        }
        case Kind::UInt: {
            const std::uint64_t integer = value.UInt();
            if (integer > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                return false;
            }
            out = static_cast<std::int32_t>(integer);
            return true;
        }
        // The negated range test also rejects NaN. The cast truncates toward zero, so 2.9 gives 2
        // and -2.9 gives -2, while 2147483647.5 fails the upper bound.
        case Kind::Real: {
            const double real = value.Real();
            if (!(real >= kInt32Min && real <= kInt32Max)) {
                return false;
            }
            out = static_cast<std::int32_t>(real);
            return true;
        }
        case Kind::Bool:
            out = value.Boolean() ? 1 : 0;
            return true;
        case Kind::Absent:
        case Kind::String:
        case Kind::Array:
        case Kind::Object:
            break;
    }
    return false;
}

// Same rules as ToInt32 over the int64 range; an Int already fits and needs no check.
bool ToInt64(const Node& value, std::int64_t& out) {
    switch (value.Type()) {
        case Kind::Null:
            out = 0;
            return true;
        case Kind::Int:
            out = value.Int();
            return true;
        case Kind::UInt: {
            const std::uint64_t integer = value.UInt();
            if (integer > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return false;
            }
            out = static_cast<std::int64_t>(integer);
            return true;
        }
        case Kind::Real: {
            const double real = value.Real();
            // The upper bound is exclusive: 9223372036854775808.0 (2^63) fails, and the largest
            // double below it passes.
            if (!(real >= kInt64Min && real < kInt64Limit)) {
                return false;
            }
            out = static_cast<std::int64_t>(real);
            return true;
        }
        case Kind::Bool:
            out = value.Boolean() ? 1 : 0;
            return true;
        case Kind::Absent:
        case Kind::String:
        case Kind::Array:
        case Kind::Object:
            break;
    }
    return false;
}

// Any non-zero number is true and null is false; strings, arrays and objects are not converted and
// give false.
bool ToBool(const Node& value, bool& out) {
    switch (value.Type()) {
        case Kind::Null:
            out = false;
            return true;
        case Kind::Bool:
            out = value.Boolean();
            return true;
        case Kind::Int:
            out = value.Int() != 0;
            return true;
        case Kind::UInt:
            out = value.UInt() != 0;
            return true;
        case Kind::Real: {
            // Zero and NaN are false, as in JavaScript and jsoncpp.
            const double real = value.Real();
            out = real != 0.0 && !std::isnan(real);
            return true;
        }
        case Kind::Absent:
        case Kind::String:
        case Kind::Array:
        case Kind::Object:
            break;
    }
    return false;
}

// Deleter of a document's parser. A parser grown past kKeptCapacity is freed; otherwise it joins
// this thread's pool unless the pool already holds kIdleParsers. `owned` frees the parser on every
// path where it is not moved into the pool, including a push_back that throws.
void Document::ParserReturn::operator()(dom::parser* parser) const noexcept {
    std::unique_ptr<dom::parser> owned(parser);
    if (owned->capacity() > kKeptCapacity) {
        return;
    }
    try {
        auto& idle = ThreadPool().idle;
        if (idle.size() < kIdleParsers) {
            idle.push_back(std::move(owned));
        }
    } catch (const std::exception&) {
        // Not kept: the next document allocates a parser of its own.
    }
}

// A new document has a Null root until Parse succeeds.
Document::Document() noexcept : root_(NodeAccess::Null()) {}

Document::~Document() = default;

// A document keeps the parser it leased across Parse calls. Otherwise it takes the most recently
// returned idle parser, or makes one with minimal capacity and the 256 depth limit, which simdjson
// grows as a larger text needs. On false, Parse goes to jsoncpp.
bool Document::LeaseParser() noexcept {
    if (parser_) {
        return true;
    }
    try {
        auto& idle = ThreadPool().idle;
        if (!idle.empty()) {
            parser_.reset(idle.back().release());
            idle.pop_back();
            return true;
        }
        auto parser = std::make_unique<dom::parser>();
        if (parser->allocate(dom::MINIMAL_DOCUMENT_CAPACITY, kSimdjsonMaxDepth) !=
            simdjson::SUCCESS) {
            return false;
        }
        parser_.reset(parser.release());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The previous result is cleared first, so a failed Parse leaves a Null root and nodes from
// earlier parses must not be used. Any simdjson failure (invalid text, nesting past 256, no
// parser) hands the text to jsoncpp, which gives the final answer; reader_ records which reader
// took it.
bool Document::Parse(std::string_view text) noexcept {
    root_ = NodeAccess::Null();
    value_.reset();
    dom::element root;
    // simdjson refuses an empty text anyway (and would copy from a null pointer).
    if (!text.empty() && LeaseParser() &&
        parser_->parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS) {
        // The root points into the parser this document keeps. The true argument makes simdjson
        // copy the text into its own padded buffer, so `text` need not outlive the call.
        root_ = NodeAccess::Make(root);
        reader_ = Reader::Simdjson;
        return true;
    }
    reader_ = Reader::Jsoncpp;
    try {
        // The value is held on the heap so that its address, stored in the root node, stays fixed.
        value_ = std::make_unique<Json::Value>();
        const std::unique_ptr<Json::CharReader> reader(ReaderBuilder().newCharReader());
        if (reader->parse(text.data(), text.data() + text.size(), value_.get(), nullptr)) {
            root_ = NodeAccess::Make(*value_);
            return true;
        }
    } catch (const std::exception&) {
        // Nesting beyond jsoncpp's depth limit lands here.
    }
    // A failed jsoncpp parse drops the partial value, and the root stays Null.
    value_.reset();
    return false;
}

namespace {

// The members of an object as jsoncpp keeps them: one per key, the last value, sorted by key.
std::vector<std::pair<std::string_view, Node>> EffectiveMembers(Node object) {
    // Members are collected as (key, node) pairs in document order: simdjson keeps duplicate keys,
    // while jsoncpp has already merged them.
    std::vector<std::pair<std::string_view, Node>> members;
    if (NodeAccess::IsSimdjson(object)) {
        dom::object fields;
        if (NodeAccess::Element(object).get_object().get(fields) == simdjson::SUCCESS) {
            for (const dom::key_value_pair field : fields) {
                members.emplace_back(field.key, NodeAccess::Make(field.value));
            }
        }
    } else if (NodeAccess::IsJsoncpp(object)) {
        const Json::Value& value = NodeAccess::Value(object);
        for (auto it = value.begin(); it != value.end(); ++it) {
            const char* end = nullptr;
            const char* begin = it.memberName(&end);
            members.emplace_back(std::string_view(begin, static_cast<std::size_t>(end - begin)),
                                 NodeAccess::Make(*it));
        }
    }
    // Stable, so among equal keys the last stays last and is the one kept.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Example: {"b":1,"a":2,"b":3} sorts to a:2, b:1, b:3 and keeps a:2, b:3.
    std::vector<std::pair<std::string_view, Node>> unique;
    unique.reserve(members.size());
    for (auto& member : members) {
        if (!unique.empty() && unique.back().first == member.first) {
            unique.back() = member;
        } else {
            unique.push_back(member);
        }
    }
    return unique;
}

}  // namespace

// Deep equality that gives the same answer whichever reader parsed either side. Kinds must match
// exactly, so an Int and a UInt of equal value differ, as do 1 and 1.0.
bool SameValue(Node a, Node b) {
    const Kind kind = a.Type();
    if (kind != b.Type()) {
        return false;
    }
    switch (kind) {
        case Kind::Absent:
        case Kind::Null:
            return true;
        case Kind::Bool:
        case Kind::Int:
        case Kind::UInt:
        case Kind::Real:
        case Kind::String: {
            // AsScalar fills one field per kind and the rest are equal defaults on both sides, so
            // comparing all five compares the one that matters.
            const Scalar x = a.AsScalar();
            const Scalar y = b.AsScalar();
            return x.boolean == y.boolean && x.integer == y.integer &&
                   x.unsignedInteger == y.unsignedInteger && x.real == y.real && x.text == y.text;
        }
        case Kind::Array: {
            if (a.Size() != b.Size()) {
                return false;
            }
            // Elements come out one at a time, so a's elements are gathered first and b's walk
            // compares each element against the one at the same position; the sizes already match.
            std::vector<Node> left;
            (void)a.ForEach([&](Node element) {
                left.push_back(element);
                return true;
            });
            std::size_t index = 0;
            return b.ForEach([&](Node element) { return SameValue(left[index++], element); });
        }
        case Kind::Object: {
            // Objects compare as jsoncpp would see them, with duplicate keys reduced to their last
            // value and members in key order, so the order of members in the text does not matter.
            const auto left = EffectiveMembers(a);
            const auto right = EffectiveMembers(b);
            return left.size() == right.size() &&
                   std::equal(left.begin(), left.end(), right.begin(),
                              [](const auto& x, const auto& y) {
                                  return x.first == y.first && SameValue(x.second, y.second);
                              });
        }
    }
    return false;
}

}  // namespace tolva::json
