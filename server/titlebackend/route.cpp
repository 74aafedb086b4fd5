/*
 * Builds route patterns and tests request paths against them. The factories fill in a route_path,
 * and match_route turns away paths longer than longest() before comparing the prefix, the suffix
 * and the segment between them.
 */
#include "titlebackend/route.h"

#include <algorithm>

namespace titlebackend {

namespace {

// Explicit ranges keep the answer independent of the locale and well defined for negative char
// values.
bool of_run(char c, route_path::run kind) {
    switch (kind) {
        case route_path::run::letters:
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        case route_path::run::digits:
            return c >= '0' && c <= '9';
        case route_path::run::none:
            break;
    }
    return false;
}

}  // namespace

route_path route_path::with_run(std::string prefix, run kind, size_t max_length, std::string suffix) {
    route_path r(std::move(prefix));
    r.suffix = std::move(suffix);
    r.segment = kind;
    // match_route refuses an empty run, so a limit of 0 would match nothing.
    r.max_length = std::max<size_t>(1, max_length);
    return r;
}

route_path route_path::with_word(std::string prefix, std::vector<std::string> words, std::string suffix) {
    route_path r(std::move(prefix));
    r.suffix = std::move(suffix);
    r.words = std::move(words);
    return r;
}

size_t route_path::longest() const {
    size_t middle = segment == run::none ? 0 : max_length;
    for (const auto& w : words) middle = std::max(middle, w.size());
    return prefix.size() + middle + suffix.size();
}

bool match_route(const route_path& route, std::string_view path, std::string& segment) {
    if (!route.has_segment()) {
        if (path != route.prefix) return false;
        segment.clear();
        return true;
    }
    const size_t fixed = route.prefix.size() + route.suffix.size();
    // The lower bound stops prefix and suffix from overlapping and the unsigned subtractions below
    // from wrapping. For "/store/" with "android" or "ios", fixed is 7 and longest() is 14.
    if (path.size() < fixed || path.size() > route.longest()) return false;
    if (path.substr(0, route.prefix.size()) != route.prefix) return false;
    if (path.substr(path.size() - route.suffix.size()) != route.suffix) return false;
    std::string_view middle = path.substr(route.prefix.size(), path.size() - fixed);
    bool ok = std::find(route.words.begin(), route.words.end(), middle) != route.words.end();
    // A long word can raise longest() above max_length, so the run's own limit is tested here.
    if (!ok && route.segment != route_path::run::none && !middle.empty() && middle.size() <= route.max_length)
        ok = std::all_of(middle.begin(), middle.end(), [&](char c) { return of_run(c, route.segment); });
    if (!ok) return false;
    segment.assign(middle);
    return true;
}

}  // namespace titlebackend
