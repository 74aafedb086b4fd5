#include "titlebackend/validation.h"

#include <cstdint>
#include <iterator>
#include <vector>

namespace titlebackend {

namespace {

// Decodes `text` into code points; false on any malformed, overlong or surrogate sequence.
bool decode(const std::string& text, std::vector<uint32_t>* out) {
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        uint32_t cp;
        size_t len;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if ((b & 0xe0) == 0xc0) {
            cp = b & 0x1f;
            len = 2;
        } else if ((b & 0xf0) == 0xe0) {
            cp = b & 0x0f;
            len = 3;
        } else if ((b & 0xf8) == 0xf0) {
            cp = b & 0x07;
            len = 4;
        } else {
            return false;
        }
        // Must come before the continuation loop, which would otherwise read past the end when the
        // text stops inside a sequence.
        if (i + len > text.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3f);
        }
        // Indexed by sequence length: the smallest code point that needs that many bytes. C0 80
        // decodes to 0, below least[2] = 0x80, so this overlong form is refused.
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        if (out) out->push_back(cp);
        i += len;
    }
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void encode(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

struct span {
    uint32_t first, last;
};

bool in(const span* spans, size_t count, uint32_t cp) {
    for (size_t i = 0; i < count; ++i)
        if (cp >= spans[i].first && cp <= spans[i].last) return true;
    return false;
}

// Spaces (Unicode White_Space that is no control): trimmed from the ends, and inside a name each is
// kept as a plain space, so "Ada<no-break space>Lovelace" and "Ada Lovelace" are one name.
constexpr span spaces[] = {{0x20, 0x20},     {0xa0, 0xa0},     {0x1680, 0x1680}, {0x2000, 0x200a},
                           {0x202f, 0x202f}, {0x205f, 0x205f}, {0x3000, 0x3000}};

// What a name may not hold: controls (Cc), line and paragraph separators, format characters (Cf:
// zero-width spaces and joiners, direction marks, embeddings, overrides and isolates, the byte order
// mark, tags) and the other characters that are invisible by default (fillers, variation selectors).
// Each would let a name look like another, or show nothing, or turn the text around it.
constexpr span refused[] = {
    {0x00, 0x1f},       {0x7f, 0x9f},       {0xad, 0xad},       {0x34f, 0x34f},     {0x600, 0x605},
    {0x61c, 0x61c},     {0x6dd, 0x6dd},     {0x70f, 0x70f},     {0x890, 0x891},     {0x8e2, 0x8e2},
    {0x115f, 0x1160},   {0x17b4, 0x17b5},   {0x180b, 0x180f},   {0x200b, 0x200f},   {0x2028, 0x202e},
    {0x2060, 0x206f},   {0x3164, 0x3164},   {0xfe00, 0xfe0f},   {0xfeff, 0xfeff},   {0xffa0, 0xffa0},
    {0xfff0, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3},
    {0x1d173, 0x1d17a}, {0xe0000, 0xe0fff},
};

bool is_space(uint32_t cp) { return in(spaces, std::size(spaces), cp); }
// Trimmed from the ends before anything is refused: the blanks a form or a paste leaves there.
bool is_trimmed(uint32_t cp) { return is_space(cp) || (cp >= 0x09 && cp <= 0x0d) || cp == 0x85; }

}  // namespace

bool valid_utf8(const std::string& text) { return decode(text, nullptr); }

std::optional<std::string> clean_name(const std::string& raw, std::string& why) {
    std::vector<uint32_t> cps;
    if (!decode(raw, &cps)) {
        why = "the name is not valid UTF-8";
        return std::nullopt;
    }
    size_t b = 0, e = cps.size();
    while (b < e && is_trimmed(cps[b])) ++b;
    while (e > b && is_trimmed(cps[e - 1])) --e;
    std::string name;
    for (size_t i = b; i < e; ++i) {
        if (in(refused, std::size(refused), cps[i])) {
            why = "the name holds a control, format or invisible character";
            return std::nullopt;
        }
        encode(is_space(cps[i]) ? 0x20 : cps[i], name);
    }
    if (e - b < 3 || e - b > 25) {
        why = "the name must have 3 to 25 characters";
        return std::nullopt;
    }
    return name;
}

bool valid_statistic_name(const std::string& name) {
    std::vector<uint32_t> cps;
    // The limit here is in bytes, and the empty test also protects front() and back() below.
    if (name.empty() || name.size() > 64 || !decode(name, &cps)) return false;
    if (is_blank(name.front()) || is_blank(name.back())) return false;
    for (uint32_t cp : cps)
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return false;
    return true;
}

std::string fold_name(const std::string& name) {
    std::string out = name;
    // Bytes of multi-byte sequences are 0x80 or higher and never match, so UTF-8 stays intact, but
    // accented capitals are not folded.
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace titlebackend
