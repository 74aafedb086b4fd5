/*
 * Checks and normalises text supplied by players, working on raw bytes without locale or Unicode
 * tables. One UTF-8 decoder serves the validity, name and statistic checks, turning bytes into
 * code points so that control characters are recognised as characters. Cleaning a name trims
 * blanks first and validates what is left, while the statistic check refuses surrounding blanks
 * instead of trimming them.
 */
#include "titlebackend/validation.h"

#include <cstdint>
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

}  // namespace

bool valid_utf8(const std::string& text) { return decode(text, nullptr); }

std::optional<std::string> clean_name(const std::string& raw, std::string& why) {
    size_t b = 0, e = raw.size();
    while (b < e && is_blank(raw[b])) ++b;
    while (e > b && is_blank(raw[e - 1])) --e;
    std::string name = raw.substr(b, e - b);
    std::vector<uint32_t> cps;
    if (!decode(name, &cps)) {
        why = "the name is not valid UTF-8";
        return std::nullopt;
    }
    for (uint32_t cp : cps) {
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029) {
            why = "the name holds a control character";
            return std::nullopt;
        }
    }
    // Counts code points, not bytes: 25 two-byte letters take 50 bytes and still pass. An empty or
    // all-blank name arrives here with zero code points and gets this reason.
    if (cps.size() < 3 || cps.size() > 25) {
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
