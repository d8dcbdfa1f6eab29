#pragma once
// A parsed service answer and a cheap view of its values. Strict JSON is read by simdjson; text
// it refuses (comments, text after the root, raw control characters, invalid UTF-8, lenient
// numbers, nesting past its limit...) is read by jsoncpp with the settings the answers were
// always read with, so every answer keeps the values it has always had. The view reads both
// the same way: a duplicated key gives its last value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

namespace Json {  // NOLINT(readability-identifier-naming): jsoncpp's own name
class Value;
}  // namespace Json

namespace simdjson::dom {
class parser;
}  // namespace simdjson::dom

namespace tolva::json {

// What a value is. Int holds what fits an int64 and UInt only larger integers, as jsoncpp
// sorts them; Absent is a member that is not there.
enum class Kind : std::uint8_t { Absent, Null, Bool, Int, UInt, Real, String, Array, Object };

// A scalar with its kind; only the field of that kind is set.
struct Scalar {
    Kind kind = Kind::Absent;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double real = 0;
    std::string_view text;
};

class Document;

// A value inside a Document, valid while the Document is neither parsed again nor destroyed.
// Default-constructed it is absent.
class Node {
public:
    Node() = default;

    [[nodiscard]] Kind Type() const { return kind_; }
    [[nodiscard]] bool Present() const { return kind_ != Kind::Absent; }
    // The value of each scalar kind; only valid for a node of that kind.
    [[nodiscard]] bool Boolean() const;
    [[nodiscard]] std::int64_t Int() const;
    [[nodiscard]] std::uint64_t UInt() const;
    [[nodiscard]] double Real() const;
    [[nodiscard]] std::string_view Text() const;
    // The value when it is not an array or object (those give their kind and nothing else).
    [[nodiscard]] Scalar AsScalar() const;

    // The member `key` of an object (the last one when the key repeats); absent when there is
    // none or this is not an object.
    [[nodiscard]] Node Member(std::string_view key) const;
    // All members named in `keys` in one pass over an object: found[i] is what Member(keys[i])
    // gives. `found` has the size of `keys`.
    void Gather(std::span<const std::string_view> keys, std::span<Node> found) const;
    template <std::size_t N>
    void Gather(const std::array<std::string_view, N>& keys, std::array<Node, N>& found) const {
        Gather(std::span<const std::string_view>(keys), std::span<Node>(found));
    }

    // The number of elements of an array (0 for anything else).
    [[nodiscard]] std::size_t Size() const;
    // Calls `visit(Node)` for each element of an array in order until it returns false; false
    // when it did.
    template <typename Visit>
    [[nodiscard]] bool ForEach(Visit&& visit) const {
        using V = std::remove_reference_t<Visit>;
        return EachElement(
            [](void* context, const Node& element) { return (*static_cast<V*>(context))(element); },
            const_cast<void*>(static_cast<const void*>(&visit)));
    }

private:
    friend class Document;
    friend struct NodeAccess;

    enum class Source : std::uint8_t { Absent, Null, Simdjson, Jsoncpp };

    [[nodiscard]] bool EachElement(bool (*visit)(void*, const Node&), void* context) const;

    Source source_ = Source::Absent;
    Kind kind_ = Kind::Absent;  // read once when the node is made
    // A simdjson element (its document and tape index), or the jsoncpp value in the first word.
    std::array<std::uintptr_t, 2> words_{};
};

// Owns one parsed text. Each document leases a simdjson parser kept per thread, so a document
// parsed while another is alive (a payload sent as text) does not disturb it.
class Document {
public:
    enum class Reader : std::uint8_t { None, Simdjson, Jsoncpp };

    Document() noexcept;
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    Document(Document&&) = delete;
    Document& operator=(Document&&) = delete;

    // True when the text holds a JSON document as jsoncpp reads it (text after the root is
    // ignored). Otherwise the root is null.
    [[nodiscard]] bool Parse(std::string_view text) noexcept;
    // The root value; null before a successful Parse.
    [[nodiscard]] Node Root() const { return root_; }
    // Which parser read the text last.
    [[nodiscard]] Reader ReadBy() const { return reader_; }

private:
    struct ParserReturn {
        void operator()(simdjson::dom::parser* parser) const noexcept;
    };

    [[nodiscard]] bool LeaseParser() noexcept;

    std::unique_ptr<simdjson::dom::parser, ParserReturn> parser_;
    std::unique_ptr<Json::Value> value_;
    Node root_;
    Reader reader_ = Reader::None;
};

// Whether two values are equal as jsoncpp compares them: same kind, same scalar, arrays element
// by element, objects by their (last-wins) members regardless of order.
[[nodiscard]] bool SameValue(Node a, Node b);

}  // namespace tolva::json
