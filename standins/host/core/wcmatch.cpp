#include "wcmatch.h"

#include <cstddef>
#include <cstdint>

namespace tolva::host {
namespace {

// Works on byte offsets and decodes on the fly, so matching never allocates and cannot throw.

struct CodePoint {
    char32_t value = 0;
    std::size_t next = 0;  // offset just past this character
};

constexpr char32_t kMalformedBase = 0xDC00;  // lone surrogates never come out of valid UTF-8

// Decodes one character at `pos` (< s.size()). A malformed byte becomes one character of its own,
// mapped into the surrogate range so it still equals the same malformed byte in the pattern.
CodePoint Decode(std::string_view s, std::size_t pos) {
    const auto lead = static_cast<std::uint8_t>(s[pos]);
    const CodePoint malformed{kMalformedBase + lead, pos + 1};
    if (lead < 0x80) {
        return {lead, pos + 1};
    }
    std::size_t len = 0;
    char32_t value = 0;
    char32_t min = 0;
    if ((lead & 0xE0U) == 0xC0U) {
        len = 2;
        value = lead & 0x1FU;
        min = 0x80;
    } else if ((lead & 0xF0U) == 0xE0U) {
        len = 3;
        value = lead & 0x0FU;
        min = 0x800;
    } else if ((lead & 0xF8U) == 0xF0U) {
        len = 4;
        value = lead & 0x07U;
        min = 0x10000;
    } else {
        return malformed;
    }
    if (s.size() - pos < len) {
        return malformed;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const auto cont = static_cast<std::uint8_t>(s[pos + i]);
        if ((cont & 0xC0U) != 0x80U) {
            return malformed;
        }
        value = (value << 6U) | (cont & 0x3FU);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return malformed;
    }
    return {value, pos + len};
}

bool IsDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

// Locale-free: ASCII letters, plus every valid non-ASCII code point from U+00C0 on except
// U+00D7/U+00F7, surrogates (malformed bytes) and the punctuation/symbol blocks U+2000-2BFF,
// U+3000-303F.
bool IsAlpha(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) {
        return true;
    }
    if (c < 0xC0 || c == 0xD7 || c == 0xF7) {
        return false;
    }
    return !(c >= 0xD800 && c <= 0xDFFF) && !(c >= 0x2000 && c <= 0x2BFF) &&
           !(c >= 0x3000 && c <= 0x303F);
}

enum class Kind : std::uint8_t {
    kEnd,
    kComma,
    kStar,
    kAny,
    kDigit,
    kAlpha,
    kNonAlnum,
    kLiteral,
    kSet
};

struct Token {
    Kind kind = Kind::kEnd;
    std::size_t next = 0;      // offset just past the token
    char32_t literal = 0;      // kLiteral
    std::size_t setBegin = 0;  // kSet: members are [setBegin, setEnd)
    std::size_t setEnd = 0;
    bool negated = false;  // kSet
};

// One bracket member; '`' escapes inside brackets too.
struct Member {
    CodePoint cp;
    bool escaped = false;
};

Member ReadMember(std::string_view p, std::size_t pos) {
    if (p[pos] == '`' && pos + 1 < p.size()) {
        return {Decode(p, pos + 1), true};
    }
    return {Decode(p, pos), false};
}

// Parses '[' at `pos`; returns false when no closing ']' follows (the '[' is then literal).
bool ParseSet(std::string_view p, std::size_t pos, Token& tok) {
    std::size_t q = pos + 1;
    bool negated = false;
    if (q < p.size() && p[q] == '~') {
        negated = true;
        ++q;
    }
    const std::size_t begin = q;
    while (q < p.size()) {
        const Member m = ReadMember(p, q);
        if (!m.escaped && m.cp.value == U']' && q != begin) {
            tok = {Kind::kSet, m.cp.next, 0, begin, q, negated};
            return true;
        }
        q = m.cp.next;
    }
    return false;
}

// Reads one token; a ',' is reported as kComma so callers can find alternative boundaries.
Token NextToken(std::string_view p, std::size_t pos) {
    Token tok;
    if (pos >= p.size()) {
        tok.next = pos;
        return tok;
    }
    const CodePoint cp = Decode(p, pos);
    tok.next = cp.next;
    switch (cp.value) {
        case U',':
            tok.kind = Kind::kComma;
            return tok;
        case U'*':
            tok.kind = Kind::kStar;
            return tok;
        case U'?':
            tok.kind = Kind::kAny;
            return tok;
        case U'#':
            tok.kind = Kind::kDigit;
            return tok;
        case U'@':
            tok.kind = Kind::kAlpha;
            return tok;
        case U'.':
            tok.kind = Kind::kNonAlnum;
            return tok;
        case U'[':
            if (ParseSet(p, pos, tok)) {
                return tok;
            }
            break;
        case U'`':
            // A trailing '`' has nothing to escape and stands for itself.
            if (cp.next < p.size()) {
                const CodePoint escaped = Decode(p, cp.next);
                tok.kind = Kind::kLiteral;
                tok.literal = escaped.value;
                tok.next = escaped.next;
                return tok;
            }
            break;
        default:
            break;
    }
    tok.kind = Kind::kLiteral;
    tok.literal = cp.value;
    return tok;
}

bool SetContains(std::string_view p, const Token& tok, char32_t c) {
    std::size_t q = tok.setBegin;
    bool found = false;
    while (q < tok.setEnd && !found) {
        const Member lo = ReadMember(p, q);
        q = lo.cp.next;
        // A '-' is a range only between two members; leading or trailing it is literal.
        if (q + 1 < tok.setEnd && p[q] == '-') {
            const Member hi = ReadMember(p, q + 1);
            q = hi.cp.next;
            found = c >= lo.cp.value && c <= hi.cp.value;
        } else {
            found = c == lo.cp.value;
        }
    }
    return found != tok.negated;
}

bool TokenMatches(std::string_view p, const Token& tok, char32_t c) {
    switch (tok.kind) {
        case Kind::kAny:
            return true;
        case Kind::kDigit:
            return IsDigit(c);
        case Kind::kAlpha:
            return IsAlpha(c);
        case Kind::kNonAlnum:
            return !IsDigit(c) && !IsAlpha(c);
        case Kind::kLiteral:
            return c == tok.literal;
        case Kind::kSet:
            return SetContains(p, tok, c);
        default:
            return false;
    }
}

std::size_t AlternativeEnd(std::string_view p, std::size_t pos) {
    Token tok = NextToken(p, pos);
    while (tok.kind != Kind::kEnd && tok.kind != Kind::kComma) {
        pos = tok.next;
        tok = NextToken(p, pos);
    }
    return pos;
}

// Greedy matching that backtracks only to the last '*': every other token eats exactly one
// character, so this is O(text * pattern) instead of exponential.
bool MatchAlternative(std::string_view text, std::string_view p, std::size_t pos, std::size_t end) {
    constexpr std::size_t kNoStar = std::string_view::npos;
    std::size_t t = 0;
    std::size_t starPattern = kNoStar;
    std::size_t starText = 0;
    while (t < text.size()) {
        if (pos < end) {
            const Token tok = NextToken(p, pos);
            if (tok.kind == Kind::kStar) {
                pos = tok.next;
                starPattern = pos;
                starText = t;
                continue;
            }
            const CodePoint c = Decode(text, t);
            if (TokenMatches(p, tok, c.value)) {
                pos = tok.next;
                t = c.next;
                continue;
            }
        }
        if (starPattern == kNoStar) {
            return false;
        }
        starText = Decode(text, starText).next;
        t = starText;
        pos = starPattern;
    }
    while (pos < end) {
        const Token tok = NextToken(p, pos);
        if (tok.kind != Kind::kStar) {
            return false;
        }
        pos = tok.next;
    }
    return true;
}

}  // namespace

bool WcMatch(std::string_view text, std::string_view pattern) {
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = AlternativeEnd(pattern, begin);
        const bool negated = begin < end && pattern[begin] == '~';
        const std::size_t start = negated ? begin + 1 : begin;
        if (MatchAlternative(text, pattern, start, end) != negated) {
            return true;
        }
        if (end >= pattern.size()) {
            return false;
        }
        begin = end + 1;  // skip the ','
    }
}

}  // namespace tolva::host
