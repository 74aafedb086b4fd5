// The local store: ints, floats and strings by key. Reads come from memory; writes reach an SQLite
// file in the data folder shortly after, batched by a writer thread. A write counts as acknowledged
// once `flush()` has returned (or `written()` has passed its ticket): from then on it survives the
// process being killed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;

namespace engine {

class store {
public:
    // Opens (creating) `<data_dir>/store.sqlite`. An empty data_dir keeps everything in memory. A file
    // that is not a sound database (garbage, cut short, failing its check) is renamed aside with the
    // time in its name and a new, empty store begins; one that is only out of reach (locked, no
    // permission) stays where it is and this run keeps its values in memory.
    explicit store(const std::string& data_dir);
    ~store();
    store(const store&) = delete;
    store& operator=(const store&) = delete;

    int get_int(const std::string& key, int fallback = 0) const;
    float get_float(const std::string& key, float fallback = 0) const;
    std::string get_string(const std::string& key, const std::string& fallback = "") const;
    bool has_key(const std::string& key) const;

    // Each write returns a ticket; `written(ticket)` tells when it is on disk.
    uint64_t set_int(const std::string& key, int v);
    uint64_t set_float(const std::string& key, float v);
    uint64_t set_string(const std::string& key, const std::string& v);
    uint64_t delete_key(const std::string& key);
    uint64_t delete_all();

    bool written(uint64_t ticket) const;
    // Blocks until every write so far has been committed; false when the file could not take them.
    bool flush();
    // False when the file could not be opened or written; the store then runs from memory only.
    bool healthy() const;
    const std::string& path() const { return path_; }
    // Where the damaged file found at the start was kept; empty when there was none.
    const std::string& set_aside_path() const { return set_aside_; }

private:
    using value = std::variant<int, float, std::string>;
    struct op {
        enum kind { set, erase, clear } k;
        std::string key;
        value v;
    };
    enum class open_outcome { open, damaged, failed };
    open_outcome open();
    bool set_aside();
    uint64_t enqueue(op o);
    void writer();
    void load();

    std::string path_, set_aside_;
    std::unordered_map<std::string, value> values_;
    sqlite3* db_ = nullptr;

    mutable std::mutex m_;
    std::condition_variable cv_, done_cv_;
    std::vector<op> pending_;
    uint64_t queued_ = 0, durable_ = 0;
    bool stopping_ = false, healthy_ = true, flush_requested_ = false;
    std::thread thread_;
};

}  // namespace engine
