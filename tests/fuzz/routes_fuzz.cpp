// libFuzzer target for what the title backend reads from a request before any handler: the path,
// matched against the routes the server serves, and the names players choose. The input is split
// at its first NUL: a path, then a name. Matching must take only what each route allows; a name,
// once kept, must be valid UTF-8 within its length, free of what names may not hold, and kept as
// it is when cleaned again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "titlebackend/route.h"
#include "titlebackend/validation.h"

namespace {

using titlebackend::route_path;

const std::vector<route_path>& routes() {
    static const std::vector<route_path> all = {
        route_path::with_run("/Client/", route_path::run::letters, 64),
        route_path::with_run("/social/", route_path::run::digits, 18, "/picture").with_also("me"),
        route_path::with_word("/store/", {"android", "ios"}),
        "/zolgettime/gettime.php",
        "/social/me",
    };
    return all;
}

bool of_run(char c, route_path::run kind) {
    if (kind == route_path::run::letters) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (kind == route_path::run::digits) return c >= '0' && c <= '9';
    return false;
}

void check_route(const route_path& r, std::string_view path) {
    std::string segment = "untouched";
    if (!titlebackend::match_route(r, path, segment)) {
        if (segment != "untouched") std::abort();
        return;
    }
    if (path.size() > r.longest()) std::abort();
    if (!r.has_segment()) {
        if (path != r.prefix || !segment.empty()) std::abort();
        return;
    }
    if (std::string(path) != r.prefix + segment + r.suffix) std::abort();
    bool word = false;
    for (const auto& w : r.words) word = word || w == segment;
    if (word) return;
    if (segment.empty() || segment.size() > r.max_length) std::abort();
    for (char c : segment)
        if (!of_run(c, r.segment)) std::abort();
}

// Decodes well-formed UTF-8 (the kept name must be); aborts on anything else.
std::vector<uint32_t> decoded(const std::string& s) {
    if (!titlebackend::valid_utf8(s)) std::abort();
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t len = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
        uint32_t cp = len == 1 ? b : b & (0x7f >> len);
        for (size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        out.push_back(cp);
        i += len;
    }
    return out;
}

void check_name(const std::string& raw) {
    std::string why;
    auto kept = titlebackend::clean_name(raw, why);
    if (!kept) {
        if (why.empty()) std::abort();
        return;
    }
    auto cps = decoded(*kept);
    if (cps.size() < 3 || cps.size() > 25) std::abort();
    if (cps.front() == ' ' || cps.back() == ' ') std::abort();
    for (uint32_t cp : cps) {
        bool invisible = cp < 0x20 || (cp >= 0x7f && cp <= 0xa0) || cp == 0xad ||
                         (cp >= 0x200b && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202f) ||
                         (cp >= 0x2060 && cp <= 0x206f) || cp == 0xfeff || cp == 0x3000 || cp == 0x3164 ||
                         (cp >= 0xe0000 && cp <= 0xe0fff);
        if (invisible) std::abort();
    }
    std::string again;
    auto twice = titlebackend::clean_name(*kept, again);
    if (!twice || *twice != *kept) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    std::string_view path = input.substr(0, nul);
    for (const auto& r : routes()) check_route(r, path);
    if (nul != std::string_view::npos) check_name(std::string(input.substr(nul + 1)));
    return 0;
}
