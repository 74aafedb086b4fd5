/*
 * Checks the key-value store on real files in throwaway directories: what is read back after a
 * reopen, after the writer is killed, and after the file is damaged or cannot be opened. Most
 * cases write through one store object, let it close, and open another on the same directory, so
 * the second sees only what reached the disk. A flush that returns true is the promise the tests
 * lean on. The device id is tested in the same way, by loading it twice.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "engine/device.h"
#include "engine/store.h"

namespace {

namespace fs = std::filesystem;

// Makes a unique directory and deletes it with its contents at the end of the scope. Declare it
// before any store that uses it: locals are destroyed in reverse order, so the store closes before
// its files go.
struct temp_dir {
    fs::path path;
    temp_dir() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/torvane-store-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~temp_dir() { fs::remove_all(path); }
};

TEST(store, absent_keys_read_their_defaults_and_types_do_not_mix) {
    engine::store s("");
    EXPECT_EQ(s.get_int("x"), 0);
    EXPECT_EQ(s.get_float("x"), 0.f);
    EXPECT_EQ(s.get_string("x"), "");
    EXPECT_FALSE(s.has_key("x"));
    s.set_float("x", 2.5f);
    EXPECT_TRUE(s.has_key("x"));
    // The key exists but holds a float, so the integer read gives the caller's default instead of
    // converting 2.5 to 2.
    EXPECT_EQ(s.get_int("x", -1), -1);
    EXPECT_EQ(s.get_float("x"), 2.5f);
}

TEST(store, values_survive_a_reopen_and_delete_all_empties_the_file) {
    temp_dir d;
    {
        // No flush is called in this block: closing the store has to write out what is pending.
        engine::store s(d.path.string());
        s.set_int("gold", 42);
        s.set_float("sensitivity", 1.5f);
        s.set_string("customid", "12345678");
        s.set_int("owned3", 1);
    }
    {
        engine::store s(d.path.string());
        EXPECT_EQ(s.get_int("gold"), 42);
        EXPECT_EQ(s.get_float("sensitivity"), 1.5f);
        EXPECT_EQ(s.get_string("customid"), "12345678");
        // Order matters here: the value set after delete_all must outlive it, while everything set
        // earlier stays gone after the next open.
        s.delete_all();
        s.set_int("after", 7);
        EXPECT_FALSE(s.has_key("gold"));
    }
    engine::store s(d.path.string());
    EXPECT_FALSE(s.has_key("gold"));
    EXPECT_FALSE(s.has_key("owned3"));
    EXPECT_EQ(s.get_int("after"), 7);
}

TEST(store, an_acknowledged_write_survives_kill_9) {
    temp_dir d;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Each side closes the pipe end it does not use. If the parent kept the write end open, a
        // child that died early would leave it blocked in read instead of seeing the end of the
        // pipe.
        close(fds[0]);
        engine::store s(d.path.string());
        for (int i = 0;; ++i) {
            s.set_int("k" + std::to_string(i), i);
            s.set_string("last", std::to_string(i));
            // Every tenth write is flushed and only then acknowledged, so a number on the pipe
            // vouches for all keys up to it.
            if (i % 10 == 9) {
                s.flush();
                int acked = i;
                if (write(fds[1], &acked, sizeof acked) != sizeof acked) _exit(1);
            }
        }
    }
    close(fds[1]);
    int acked = -1, got;
    // Read a good number of acknowledgements, then kill the writer in the middle of its work.
    for (int n = 0; n < 30; ++n) {
        // Acknowledgements come as 9, 19, 29 and so on, so after thirty of them acked is 299.
        ASSERT_EQ(read(fds[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
        acked = got;
    }
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting makes sure that the writer is gone before the file is opened again.
    waitpid(pid, &status, 0);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    engine::store s(d.path.string());
    for (int i = 0; i <= acked; ++i) ASSERT_EQ(s.get_int("k" + std::to_string(i), -1), i) << "key " << i;
    // The writer may have got further than the last acknowledgement read, so this value can be
    // above acked but not below it.
    EXPECT_GE(std::stoi(s.get_string("last")), acked);
}

TEST(store, written_tickets_follow_the_writer) {
    temp_dir d;
    engine::store s(d.path.string());
    // A write returns a ticket, which counts as written once a flush has succeeded.
    auto t = s.set_int("a", 1);
    EXPECT_TRUE(s.flush());
    EXPECT_TRUE(s.written(t));
    EXPECT_TRUE(s.healthy());
}

// Writes enough keys that the file spans many pages, and closes it.
void fill(const fs::path& dir) {
    engine::store s(dir.string());
    for (int i = 0; i < 2000; ++i) s.set_string("k" + std::to_string(i), std::string(100, 'a' + i % 26));
    s.set_string("customid", "0123456789abcdef0123456789abcdef");
}

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(store, a_damaged_file_is_kept_aside_and_a_new_store_begins) {
    struct damage {
        const char* name;
        std::function<void(const fs::path&)> apply;
    };
    // Three kinds of damage: no valid content at all, a good start with half the file missing, and
    // intact data behind a ruined header. The last opens for both reading and writing so that the
    // rest of the file is not truncated.
    const damage cases[] = {
        {"garbage", [](const fs::path& f) { std::ofstream(f, std::ios::trunc | std::ios::binary) << std::string(9000, '\x5a'); }},
        {"cut short", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
        {"header overwritten",
         [](const fs::path& f) {
             std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
             io.write("not a database at all, no", 25);
         }},
    };
    for (const auto& c : cases) {
        temp_dir d;
        fill(d.path);
        const fs::path file = d.path / "store.sqlite";
        c.apply(file);
        // Taken after the damage and before the store opens, to compare with the copy set aside.
        const std::string damaged = bytes_of(file);
        {
            engine::store s(d.path.string());
            EXPECT_TRUE(s.healthy()) << c.name;
            EXPECT_FALSE(s.has_key("k1")) << c.name;
            ASSERT_FALSE(s.set_aside_path().empty()) << c.name;
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(s.set_aside_path().rfind((d.path / "store.sqlite.damaged-").string(), 0), 0u) << s.set_aside_path();
            EXPECT_EQ(bytes_of(s.set_aside_path()), damaged) << c.name << ": the damaged file is kept as it was";
            s.set_int("after", 7);
            EXPECT_TRUE(s.flush()) << c.name;
        }
        // The new store holds from one start to the next, and the damaged one is not met again.
        engine::store again(d.path.string());
        EXPECT_EQ(again.get_int("after"), 7) << c.name;
        EXPECT_TRUE(again.set_aside_path().empty()) << c.name;
        int kept = 0;
        for (auto& e : fs::directory_iterator(d.path))
            kept += e.path().filename().string().rfind("store.sqlite.damaged-", 0) == 0 &&
                    e.path().extension() != ".sqlite-wal";
        EXPECT_GE(kept, 1) << c.name;
    }
}

TEST(store, a_store_out_of_reach_is_left_where_it_is) {
    temp_dir d;
    // Not a damaged database but something the store cannot open: it stays, untouched.
    fs::create_directories(d.path / "store.sqlite");
    // A directory sits where the database file belongs, so opening fails without any damaged data
    // to move away.
    engine::store s(d.path.string());
    EXPECT_FALSE(s.healthy());
    EXPECT_TRUE(s.set_aside_path().empty());
    EXPECT_TRUE(fs::is_directory(d.path / "store.sqlite"));
    s.set_int("a", 1);
    EXPECT_EQ(s.get_int("a"), 1) << "this run keeps its values in memory";
}

TEST(device, the_unique_id_is_created_once_and_kept) {
    temp_dir d;
    auto a = engine::device::load_or_create_id(d.path.string());
    auto b = engine::device::load_or_create_id(d.path.string());
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a, b);
    temp_dir other;
    // Another directory gives another id, so the id belongs to the stored data and not to the
    // machine.
    EXPECT_NE(engine::device::load_or_create_id(other.path.string()), a);
}

}  // namespace
