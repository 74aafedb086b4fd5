// Where the hosting files and the programs under test are, and a few file helpers.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testing_hosting {

// Locates docs/hosting under the source tree named at build time, and gives the tests helpers to
// read, write and rewrite text files and to hold a scratch folder. Reading and writing throw on
// failure, so a wrong path does not pass for an empty file.
inline std::filesystem::path hosting_dir() {
    return std::filesystem::path(TORVANE_SOURCE_DIR) / "docs/hosting";
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement containing `from` is not
    // replaced again: "a" to "aa" turns "aba" into "aabaa".
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// A temporary folder that goes when the object does.
class temp_dir {
  public:
    temp_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "torvane-host-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~temp_dir() {
        std::error_code ec;
        // With an error_code a failed removal does not throw out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace testing_hosting
