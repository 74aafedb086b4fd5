// The Debian packages as a player or an operator gets them: built by cpack (the package.build
// fixture), checked by Debian's and freedesktop's own validators, unpacked into a temporary root and
// run from there: the game plays headless on the assets beside it, the server answers.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "child_process.h"
#include "free_port.h"

namespace {

namespace fs = std::filesystem;
using testing_support::child_options;
using testing_support::child_process;

// Runs `argv` to its end (or `limit`); its exit code, -1 when it did not end by itself.
int run(const std::vector<std::string>& argv, std::string& output,
        std::chrono::seconds limit = std::chrono::seconds(300), const std::vector<std::string>& env = {}) {
    char path[] = "/tmp/torvane-package-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    close(fd);
    child_options o;
    o.output = path;
    o.env = env;
    int code = -1;
    {
        child_process c(argv, o);
        if (auto s = c.wait_for(limit); s && WIFEXITED(*s)) code = WEXITSTATUS(*s);
    }
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    output = ss.str();
    fs::remove(path);
    return code;
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The one <name>_<version>_<arch>.deb the fixture built.
fs::path deb(const std::string& name) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(TORVANE_PACKAGE_DIR)) {
        const std::string f = e.path().filename().string();
        if (f.rfind(name + "_", 0) == 0 && e.path().extension() == ".deb") found.push_back(e.path());
    }
    if (found.size() != 1) {
        ADD_FAILURE() << "expected one " << name << "_*.deb in " << TORVANE_PACKAGE_DIR << ", found " << found.size();
        return {};
    }
    return found.front();
}

// A package's files extracted into a temporary root, as dpkg would lay them out under /.
class unpacked {
  public:
    explicit unpacked(const std::string& package) {
        std::string tmpl = (fs::temp_directory_path() / "torvane-root-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        std::string out;
        EXPECT_EQ(run({"dpkg-deb", "-x", deb(package).string(), root_.string()}, out), 0) << out;
    }
    ~unpacked() { fs::remove_all(root_); }
    unpacked(const unpacked&) = delete;
    unpacked& operator=(const unpacked&) = delete;
    const fs::path& root() const { return root_; }
    fs::path operator/(const std::string& rel) const { return root_ / rel; }

  private:
    fs::path root_;
};

std::string control_field(const std::string& package, const std::string& field) {
    std::string out;
    EXPECT_EQ(run({"dpkg-deb", "-f", deb(package).string(), field}, out), 0) << out;
    return out;
}

// The width and height a PNG's header declares.
std::pair<int, int> png_size(const fs::path& p) {
    const std::string b = read(p);
    if (b.size() < 24 || b.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](size_t at) {
        return int((uint8_t(b[at]) << 24) | (uint8_t(b[at + 1]) << 16) | (uint8_t(b[at + 2]) << 8) | uint8_t(b[at + 3]));
    };
    return {be32(16), be32(20)};
}

TEST(packagetest, LintianFindsNoError) {
    std::string out;
    // Lintian exits non-zero on an error; the warnings it may print are listed for the reader.
    int code = run({"lintian", "--tag-display-limit", "0", deb("torvane").string(), deb("torvane-server").string()},
                   out, std::chrono::seconds(600));
    EXPECT_EQ(code, 0) << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
}

TEST(packagetest, DesktopEntryIconsAndMetainfoAreValid) {
    unpacked game("torvane");
    const fs::path desktop = game / "usr/share/applications/torvane.desktop";
    const fs::path metainfo = game / "usr/share/metainfo/org.torvane.Torvane.metainfo.xml";
    ASSERT_TRUE(fs::exists(desktop));
    ASSERT_TRUE(fs::exists(metainfo));

    std::string out;
    EXPECT_EQ(run({"desktop-file-validate", desktop.string()}, out), 0) << out;
    EXPECT_EQ(out, "") << out;  // hints and warnings are printed too; the entry has none
    EXPECT_EQ(run({"appstreamcli", "validate", "--no-net", "--pedantic", metainfo.string()}, out), 0) << out;

    // The menu finds the program and the icon the entry names; the metainfo names this entry.
    const std::string entry = read(desktop);
    const size_t exec = entry.find("\nExec=/");
    ASSERT_NE(exec, std::string::npos) << entry;
    const std::string program = entry.substr(exec + 6, entry.find_first_of(" \n", exec + 6) - exec - 6);
    EXPECT_EQ(program, "/usr/games/torvane");
    EXPECT_TRUE(fs::is_regular_file(game / program.substr(1))) << program;
    EXPECT_NE(entry.find("\nIcon=torvane\n"), std::string::npos) << entry;
    EXPECT_NE(read(metainfo).find("<launchable type=\"desktop-id\">torvane.desktop</launchable>"), std::string::npos);
    const fs::path hicolor = game / "usr/share/icons/hicolor";
    EXPECT_TRUE(fs::exists(hicolor / "scalable/apps/torvane.svg"));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const fs::path png = hicolor / (std::to_string(size) + "x" + std::to_string(size)) / "apps/torvane.png";
        EXPECT_EQ(png_size(png), std::make_pair(size, size)) << png;
    }
    // Every screenshot the metainfo names ships with the game.
    const std::string xml = read(metainfo);
    int shots = 0;
    for (size_t at = xml.find("/screenshots/"); at != std::string::npos; at = xml.find("/screenshots/", at + 1)) {
        const std::string name = xml.substr(at + 13, xml.find('<', at) - at - 13);
        EXPECT_EQ(png_size(game / "usr/share/doc/torvane/screenshots" / name), std::make_pair(1280, 720)) << name;
        ++shots;
    }
    EXPECT_GE(shots, 1);
}

TEST(packagetest, ManualPagesCarryTheProgramsOptions) {
    unpacked game("torvane"), server("torvane-server");
    struct page {
        const unpacked& in;
        const char* path;
        const char* option;  // as help2man writes it
    };
    for (const page& p : {page{game, "usr/share/man/man6/torvane.6.gz", "\\-\\-headless"},
                          page{server, "usr/share/man/man1/torvane-server.1.gz", "\\-\\-http\\-port"}}) {
        ASSERT_TRUE(fs::exists(p.in / p.path)) << p.path;
        std::string out;
        EXPECT_EQ(run({"gzip", "-dc", (p.in / p.path).string()}, out), 0) << out;
        EXPECT_NE(out.find(".TH "), std::string::npos) << p.path;
        // The options come from the program's own usage text, so a new option is in the page.
        EXPECT_NE(out.find(p.option), std::string::npos) << p.path << "\n" << out;
    }
}

TEST(packagetest, DependenciesComeFromTheLinkedLibraries) {
    // dpkg-shlibdeps reads the programs: the game needs the window, sound and font libraries, the
    // server neither the window nor the sound.
    const std::string game = control_field("torvane", "Depends");
    const std::string server = control_field("torvane-server", "Depends");
    for (const char* lib : {"libc6", "libsdl2-2.0-0", "libopenal1", "libfreetype6", "fonts-dejavu-core"})
        EXPECT_NE(game.find(lib), std::string::npos) << lib << " missing from " << game;
    for (const char* lib : {"libc6", "libsqlite3-0", "libmicrohttpd12", "libenet7"})
        EXPECT_NE(server.find(lib), std::string::npos) << lib << " missing from " << server;
    for (const char* lib : {"libsdl2-2.0-0", "libopenal1"})
        EXPECT_EQ(server.find(lib), std::string::npos) << lib << " in " << server;
}

TEST(packagetest, SystemdUnitsStartProgramsThePackageInstalls) {
    unpacked server("torvane-server");
    const fs::path units = server / "usr/lib/systemd/system";
    int checked = 0;
    for (const char* unit : {"torvane-server.service", "torvane-backup.service"}) {
        const std::string text = read(units / unit);
        ASSERT_FALSE(text.empty()) << unit;
        EXPECT_EQ(text.find("/usr/local/"), std::string::npos) << unit << " names a hand install:\n" << text;
        for (const char* key : {"\nExecStart=", "\nDocumentation=file://"}) {
            const size_t at = text.find(key);
            ASSERT_NE(at, std::string::npos) << unit << " " << key;
            const size_t from = at + std::string(key).size();
            const std::string file = text.substr(from, text.find_first_of(" \n", from) - from);
            EXPECT_TRUE(fs::exists(server.root() / file.substr(1))) << unit << " names " << file;
            ++checked;
        }
    }
    EXPECT_TRUE(fs::exists(units / "torvane-backup.timer"));
    EXPECT_EQ(checked, 4);
    for (const char* example : {"torvane-backend@.service", "torvane-game@.service", "torvane-lobby.service"})
        EXPECT_TRUE(fs::exists(server / ("usr/share/doc/torvane-server/examples/" + std::string(example)))) << example;
}

// The game run from the unpacked root finds its catalogues there, not in the source tree.
TEST(packagetest, GamePlaysHeadlessOnTheAssetsBesideIt) {
    unpacked game("torvane");
    const fs::path program = game / "usr/games/torvane";
    const fs::path data = game / "home-data";
    std::string out;
    // TORVANE_ASSETS would hide where the game looks by itself.
    ::unsetenv("TORVANE_ASSETS");
    ASSERT_EQ(run({program.string(), "--version"}, out), 0) << out;
    EXPECT_EQ(out, "torvane " TORVANE_VERSION "\n");
    EXPECT_EQ(run({program.string(), "--headless", "--seconds", "3", "--log", "--data-dir", data.string()}, out,
                  std::chrono::seconds(300)),
              0)
        << out;
    EXPECT_EQ(out.find("register: "), std::string::npos) << out;
    EXPECT_EQ(out.find("cannot read"), std::string::npos) << out;

    // Without the knives catalogue of the unpacked root the game says which file it missed there.
    const fs::path knives = game / "usr/share/torvane/catalogue/knives.json";
    ASSERT_TRUE(fs::remove(knives));
    run({program.string(), "--headless", "--seconds", "1", "--data-dir", data.string()}, out, std::chrono::seconds(300));
    EXPECT_NE(out.find("cannot read " + knives.string()), std::string::npos) << out;
}

TEST(packagetest, ServerAnswersFromTheUnpackedRoot) {
    unpacked server("torvane-server");
    const fs::path program = server / "usr/bin/torvane-server";
    std::string out;
    ASSERT_EQ(run({program.string(), "--version"}, out), 0) << out;
    EXPECT_EQ(out, "torvane-server " TORVANE_VERSION "\n");

    const int port = testing_support::free_port();
    child_options o;
    o.output = (server / "server.log").string();
    child_process c({program.string(), "--bind", "127.0.0.1", "--rooms-port", "0", "--http-port", std::to_string(port),
                     "--data-dir", (server / "state").string()},
                    o);
    httplib::Client http("127.0.0.1", port);
    http.set_connection_timeout(1, 0);
    bool answered = false;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !answered && std::chrono::steady_clock::now() < deadline && c.running();) {
        if (auto r = http.Get("/zolgettime/gettime.php"); r && r->status == 200) {
            answered = true;
            const long seconds = std::atol(r->body.c_str());
            const long now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            EXPECT_LE(std::labs(seconds - now), 5) << r->body;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_TRUE(answered) << read(server / "server.log");
    c.signal(SIGTERM);
    auto s = c.wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(WIFEXITED(*s) && WEXITSTATUS(*s) == 0) << read(server / "server.log");
}

// Two bots of the unpacked game meet on the unpacked server and play a whole match.
TEST(packagetest, BotsOfTheUnpackedGamePlayAMatchOnTheUnpackedServer) {
    unpacked game("torvane");
    unpacked server("torvane-server");
    ::unsetenv("TORVANE_ASSETS");
    const int http = testing_support::free_port(SOCK_STREAM), rooms = testing_support::free_port(SOCK_DGRAM);
    child_options so;
    so.output = (server / "server.log").string();
    child_process serving({(server / "usr/bin/torvane-server").string(), "--bind", "127.0.0.1", "--rooms-port",
                           std::to_string(rooms), "--http-port", std::to_string(http), "--data-dir",
                           (server / "state").string()},
                          so);
    std::vector<std::unique_ptr<child_process>> bots;
    std::vector<fs::path> logs;
    for (const char* name : {"bot1", "bot2"}) {
        child_options o;
        logs.push_back(game / (std::string(name) + ".log"));
        o.output = logs.back().string();
        bots.push_back(std::make_unique<child_process>(
            std::vector<std::string>{(game / "usr/games/torvane").string(), "--bot", "--bot-level", "hard", "--log",
                                     "--server", "127.0.0.1", "--rooms-port", std::to_string(rooms), "--http-port",
                                     std::to_string(http), "--data-dir", (game / name).string()},
            o));
    }
    auto played = [&] {
        for (const auto& l : logs)
            if (read(l).find("Bot; Match over: ") == std::string::npos) return false;
        return true;
    };
    // A whole match runs to its clock at the most; the outer limit only stops a hang.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
         !played() && std::chrono::steady_clock::now() < deadline && serving.running();)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(played()) << read(logs[0]) << read(logs[1]) << read(server / "server.log");
    for (auto& b : bots) {
        b->signal(SIGTERM);
        auto s = b->wait_for(std::chrono::seconds(60));
        EXPECT_TRUE(s && WIFEXITED(*s) && WEXITSTATUS(*s) == 0);
    }
    serving.signal(SIGTERM);
    auto s = serving.wait_for(std::chrono::seconds(30));
    EXPECT_TRUE(s && WIFEXITED(*s) && WEXITSTATUS(*s) == 0) << read(server / "server.log");
}

}  // namespace

