// The paths the HTTP front serves, matched by plain code. A route is a fixed path, or a fixed
// prefix, one segment and a fixed suffix; the segment is one of a few words or a run of letters or
// digits of bounded length. Matching compares a path against the route once, left to right: no
// backtracking and no recursion, so whatever a client sends costs time linear in its path (which
// the front has already bounded) and no stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace titlebackend {

struct route_path {
    enum class run { none, letters, digits };  // ASCII letters A-Z a-z, or 0-9

    std::string prefix;
    std::string suffix;
    run segment = run::none;
    size_t max_length = 0;           // of a segment made of `segment`'s characters, at least 1
    std::vector<std::string> words;  // segments accepted as they are, whatever `segment`

    route_path() = default;
    // A fixed path, so a plain text names one.
    route_path(std::string path) : prefix(std::move(path)) {}  // NOLINT: implicit on purpose
    route_path(const char* path) : prefix(path) {}             // NOLINT: implicit on purpose

    // `prefix`, then 1 to `max_length` characters of `kind`, then `suffix`.
    static route_path with_run(std::string prefix, run kind, size_t max_length, std::string suffix = {});
    // `prefix`, then one of `words`, then `suffix`.
    static route_path with_word(std::string prefix, std::vector<std::string> words, std::string suffix = {});

    // The same route, taking `word` as its segment too.
    route_path with_also(std::string word) const {
        route_path r = *this;
        r.words.push_back(std::move(word));
        return r;
    }

    bool has_segment() const { return segment != run::none || !words.empty(); }
    // The longest path the route takes.
    size_t longest() const;
};

// True when `path` is one of the route's paths; `segment` is then what stood in the segment's
// place (empty for a fixed path). `segment` is left alone when it is not.
bool match_route(const route_path& route, std::string_view path, std::string& segment);

}  // namespace titlebackend
