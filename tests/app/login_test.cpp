// The game's login end to end against the embedded services: the first-run choice, the guest and
// the social player, the kept token, links, a refused name, a cloud save on a second data folder,
// the rankings with pictures, and a backend that is down at start.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <memory>
#include <thread>

#include "app_harness.h"
#include "backend/playfabmanager.h"
#include "data/helper.h"
#include "data/keys.h"
#include "data/register_.h"
#include "matchmaking/networkconnection.h"
#include "menu/menumanager.h"
#include "menu/menuranking.h"
#include "render/resources.h"
#include "scenes/rangescenes.h"
#include "services/backend/backend_client.h"
#include "services/backend/picture.h"
#include "services/backend/social_client.h"
#include "support/log.h"
#include "titlebackend/picture.h"
#include "titlebackend/server.h"
#include "titlebackend/validation.h"
#include "ui/controls.h"
#include "ui/ui_system.h"

namespace {

using app_test::app_harness;
using torvane::menumanager;
using torvane::playfabmanager;
using torvane::register_;

// Every log line of a game, read each frame from its panel; a gap means lines were lost.
struct logwatch {
    // Texts in the order they were logged, without their number and the "- " behind it. Tests
    // compare whole lines, so has() and count() need the exact text.
    std::vector<std::string> lines;
    // The number of the newest line taken so far. The panel is read again on each frame, and this
    // keeps a line from being stored twice.
    int seen = 0;
    bool lost = false;

    static std::shared_ptr<logwatch> on(engine::game& g) {
        // The pump holds its own shared pointer, so the watch lives as long as the game even if a
        // test drops its copy. A test may also go on reading the lines after the game is
        // destroyed, since they belong to the watch.
        auto w = std::make_shared<logwatch>();
        g.add_frame_pump([&g, w] { w->collect(g); });
        return w;
    }
    void collect(engine::game& g) {
        engine::game::scope s(g);
        auto* l = torvane::log::ins();
        if (!l) return;
        const std::string& m = l->message();
        // An entry starts at a line break and reads as a number, "- " and the text. From "\n7-
        // Login; x" the number is 7 and the text begins two characters past the dash. Anything
        // ahead of the first line break is passed over.
        for (size_t pos = m.find('\n'); pos != std::string::npos; pos = m.find('\n', pos + 1)) {
            size_t dash = m.find("- ", pos);
            if (dash == std::string::npos) break;
            int number = std::atoi(m.c_str() + pos + 1);
            if (number <= seen) continue;
            if (number != seen + 1) lost = true;
            size_t next = m.find('\n', pos + 1);
            lines.push_back(
                m.substr(dash + 2, next == std::string::npos ? std::string::npos : next - dash - 2));
            seen = number;
        }
    }
    int count(const std::string& line) const {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    bool has(const std::string& line) const { return count(line) > 0; }
};

// Several games can live in this process, so ins() is asked inside a scope of the game that is
// meant. The reference stays usable after the scope ends, but not after the game is destroyed.
register_& profile(engine::game& g) {
    engine::game::scope s(g);
    return *register_::ins();
}
playfabmanager& pfm(engine::game& g) {
    engine::game::scope s(g);
    return *playfabmanager::ins();
}
menumanager& menu(engine::game& g) {
    engine::game::scope s(g);
    return *menumanager::ins();
}

// False also while the connection object does not exist yet, so it can be polled from the first
// frame on.
bool connected(engine::game& g) {
    engine::game::scope s(g);
    auto* c = torvane::networkconnection::ins();
    return c && c->serviceready();
}

// A missing object counts as not visible, the same as an inactive one. An EXPECT_FALSE on this
// therefore also passes for a name that is not in the scene at all.
bool visible(engine::game& g, const char* name) {
    engine::object* o = g.find(name);
    return o && o->active_in_hierarchy();
}

// A press of a control, as a finger gives it.
bool press(engine::game& g, const char* name) {
    // True means that the pointer events were sent to the middle of the control, not that the
    // control reacted to them. Tests wait for the effect of the press separately.
    engine::game::scope s(g);
    engine::object* o = g.find(name);
    if (!o || !o->active_in_hierarchy()) return false;
    auto* r = o->get<engine::ui::rect_transform>();
    if (!r) return false;
    auto c = r->screen_corners();
    // Corners 0 and 2 lie diagonally opposite, so their mean is the centre of the rectangle.
    engine::vec2 at = (c[0] + c[2]) * 0.5f;
    auto& ui = engine::ui::ui_system::of(g);
    ui.pointer_down(3, at);
    ui.pointer_up(3, at);
    return true;
}

// Presses a text field and types into it, as a keyboard would.
void typeinto(app_harness& h, engine::game& g, const char* field, const std::string& text) {
    // An ASSERT in a helper like this one returns from the helper alone. The failure is recorded,
    // but the calling test goes on with its next line.
    ASSERT_TRUE(press(g, field)) << field;
    {
        engine::game::scope s(g);
        auto* f = g.find(field)->get<engine::ui::input_field>();
        ASSERT_TRUE(f && f->focused()) << field;
        // Clearing first makes the typed text replace what the field held instead of adding to it,
        // which lets a test fill in the same field twice.
        f->set_value("");
    }
    // The text goes in through the game's input, not through set_value, so the field's own rules
    // on characters and length apply. The tick that follows gives the game a frame to take it in.
    g.input().type_text(text);
    h.tick();
}

std::string fieldvalue(engine::game& g, const char* field) {
    engine::game::scope s(g);
    return g.find(field)->get<engine::ui::input_field>()->value();
}

// What the backend's store holds for one account, copied out, so that a later save does not change
// it. An unknown account leaves found false, the name empty and the map without entries.
struct backendplayer {
    std::string name;
    std::map<std::string, int> statistics;
    bool found = false;
};

backendplayer onbackend(app_harness& h, const std::string& playfabid) {
    backendplayer p;
    // Read straight from the embedded store, past the client, so a test sees what was really saved
    // and not what the game believes.
    for (auto& l : h.services->backend().store().list_players(1000))
        if (l.who.playfab_id == playfabid) {
            p.found = true;
            p.name = l.who.display_name;
            for (auto& st : l.statistics) p.statistics[st.name] = st.value;
        }
    return p;
}

// -1 stands both for an unknown account and for one that has no "Score" yet. That makes it usable
// as a wait condition before the first save has arrived.
int score(app_harness& h, const std::string& playfabid) {
    auto p = onbackend(h, playfabid);
    auto it = p.statistics.find("Score");
    return it == p.statistics.end() ? -1 : it->second;
}

// From the first-run panel through the social sign-in panel with a name and password.
void socialsignin(app_harness& h, engine::game& g, const char* opener, const std::string& name,
                  const std::string& password, bool signup) {
    // The opener differs by path: "facebookloginbutton" on the first-run panel, "invitebutton" on
    // the friends' ranking. From the sign-in panel on, both take the same steps.
    ASSERT_TRUE(h.run_until([&] { return visible(g, opener); }, 30, 2)) << opener;
    ASSERT_TRUE(press(g, opener));
    ASSERT_TRUE(h.run_until([&] { return visible(g, "signinpanel"); }, 20, 2));
    typeinto(h, g, "signinname", name);
    typeinto(h, g, "signinpassword", password);
    // Returns straight after the press, without waiting for an answer, because callers expect
    // different outcomes: a name panel, an error text or a finished login.
    ASSERT_TRUE(press(g, signup ? "signupbutton" : "signinbutton"));
}

void choosename(app_harness& h, engine::game& g, const std::string& name) {
    // Both the panel and its button must show before anything is typed. As with the sign-in, the
    // result of the press is left to the caller to wait for.
    ASSERT_TRUE(
        h.run_until([&] { return visible(g, "enternamemenu") && visible(g, "nameokbutton"); }, 30, 2));
    typeinto(h, g, "enternametext", name);
    ASSERT_TRUE(press(g, "nameokbutton"));
}

// A client of its own data folder that has been through the lessons already (these runs are not
// about them).
engine::game& player(app_harness& h, const std::string& name, uint64_t seed) {
    auto& g = h.client(name, seed);
    // Set before the first tick, so that the key is there when a name is accepted. Without it the
    // accepted name would send the game to the tutorial scene, away from the menu these tests work
    // in.
    g.store().set_int("tutorialopened", 1);
    return g;
}

void guest(app_harness& h, engine::game& g) {
    // This waits for the first-run panel, so it suits a data folder without an earlier login; a
    // returning client does not show that panel and the wait would run out.
    ASSERT_TRUE(h.run_until([&] { return visible(g, "loginpanel"); }, 30, 2));
    ASSERT_TRUE(press(g, "guestbutton"));
    // Logged in, and the id name accepted (its dark backdrop gone).
    ASSERT_TRUE(h.run_until(
        [&] { return connected(g) && pfm(g).accountloaded() && !visible(g, "blackbackground"); }, 30, 2));
}

// Gives the player a knife as if it had been obtained: the profile entry and the store's key are
// set together, then a save is requested. The knife must be a valid index into the catalogue.
// Callers wait for the save by looking at the "pknifes" statistic.
void own(engine::game& g, int knife) {
    engine::game::scope s(g);
    auto* r = register_::ins();
    r->knifes[static_cast<size_t>(knife)].knifeowned = true;
    torvane::keys::owned(knife).set(g.store(), 1);
    playfabmanager::requestsave();
}

bool ownsbit(int pknifes, int knife, size_t count) {
    // The digits come back without leading zeros, so they must be padded before they can be
    // indexed. With a catalogue of 5 and the digits "110", padded is "00110": knife 2 gives '1'
    // and is owned, knife 0 gives '0' and is not.
    const std::string digits = torvane::helper::unpackbits(pknifes);
    // Entry 0 is the first digit of a numeral as long as the catalogue.
    const std::string padded = std::string(count > digits.size() ? count - digits.size() : 0, '0') + digits;
    // An index past the end answers false instead of reading beyond the string.
    return static_cast<size_t>(knife) < padded.size() && padded[static_cast<size_t>(knife)] == '1';
}

// Two runs of one guest on the same data folder. The first client comes from h.client and not from
// player(), because the tutorial key must be unset for the accepted name to open the tutorial.
TEST(login, a_guests_first_run_names_them_by_id_opens_the_tutorial_once_and_a_restart_loads_the_save) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    std::string id, playfabid, name;
    {
        engine::game& g = h.client("player", 7);
        auto log = logwatch::on(g);
        ASSERT_TRUE(h.run_until([&] { return visible(g, "loginpanel"); }, 30, 2));
        EXPECT_TRUE(log->has("Facebook; initialized"));
        EXPECT_TRUE(log->has("Login; Showing first login table"));
        EXPECT_FALSE(connected(g)) << "nobody logs in before the player chooses";
        ASSERT_TRUE(press(g, "guestbutton"));
        ASSERT_TRUE(h.run_until([&] { return connected(g); }, 30, 2));

        id = g.store().get_string("customid");
        // A newly made guest id is 32 hexadecimal digits. It is compared again after the restart,
        // where the store must still hold the same one.
        ASSERT_EQ(id.size(), 32u) << id;
        EXPECT_TRUE(std::all_of(id.begin(), id.end(),
                                [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }));
        playfabid = pfm(g).accountid();
        name = profile(g).name;
        // A guest has typed no name, so the first six characters of the account id serve as one.
        EXPECT_EQ(name, playfabid.substr(0, 6));
        ASSERT_TRUE(h.run_until([&] { return onbackend(h, playfabid).name == name; }, 20, 2));
        // The accepted name sends the player to the tutorial, once.
        ASSERT_TRUE(h.run_until([&] { return g.store().has_key("tutorialopened"); }, 20, 2));
        EXPECT_EQ(g.store().get_int("loggedinfirsttime"), 1);
        EXPECT_EQ(g.store().get_int("tutorialopened"), 1);
        ASSERT_TRUE(h.run_until([&] { return g.scene_index() == 3; }, 2, 2)) << "the tutorial opens";

        // The argument is added to the rating and does not replace it. From 0 this gives 57, and
        // the 3 given after the restart below makes 60.
        h.in(g, [] { register_::ins()->setrating(57); });
        ASSERT_TRUE(h.run_until([&] { return score(h, playfabid) == 57; }, 20, 2));
        EXPECT_FALSE(log->lost);
        // The first game must be gone before a second one opens the same data folder. From here on
        // g refers to a destroyed object, which is why the id and the name were copied out to
        // variables before.
        h.games.clear();
    }

    // The same data folder later: no panel, the device login, the same account with its save.
    engine::game& again = h.client("player", 8);
    auto log = logwatch::on(again);
    bool panelseen = false;
    ASSERT_TRUE(h.run_until(
        [&] {
            // The predicate runs before every tick, so the flag catches a panel that shows for a
            // single frame and is gone again by the time the login completes.
            panelseen |= visible(again, "loginpanel");
            return connected(again) && pfm(again).accountloaded();
        },
        30, 2));
    EXPECT_FALSE(panelseen);
    EXPECT_TRUE(log->has("Login; Choosing deviceid login"));
    EXPECT_EQ(again.store().get_string("customid"), id);
    EXPECT_EQ(pfm(again).accountid(), playfabid);
    EXPECT_EQ(profile(again).name, name);
    EXPECT_EQ(profile(again).rating, 57) << "the cloud save is loaded";
    EXPECT_EQ(again.scene_index(), 0) << "the tutorial opens once";
    EXPECT_FALSE(visible(again, "loginpanel"));
    EXPECT_FALSE(visible(again, "loggingprotectionpanel"));
    EXPECT_FALSE(visible(again, "blackbackground"));
    // And what the returning player does now is saved on top of it.
    h.in(again, [] { register_::ins()->setrating(3); });
    ASSERT_TRUE(h.run_until([&] { return score(h, playfabid) == 60; }, 20, 2));
}

// In all three cases the first run saves a rating of 57, the store file is then ruined while no
// game is open, and the second run must reach the same account. Since store.sqlite itself is lost,
// this can only pass if the guest id is also kept somewhere else.
TEST(login, a_damaged_store_between_two_starts_keeps_the_guests_account_and_brings_back_its_save) {
    struct damage {
        const char* name;
        bool setaside;  // a file that is no database is kept aside; an empty one is simply empty
        bool healthy;   // one the store cannot open at all leaves it in memory for the run
        // Called with the path of store.sqlite after the first game has closed. The lambdas
        // capture nothing, so they convert to a plain function pointer.
        void (*apply)(const std::filesystem::path& store);
    };
    const damage cases[] = {
        {"garbage", true, true,
         [](const std::filesystem::path& f) {
             std::ofstream(f, std::ios::trunc | std::ios::binary) << std::string(20000, '\x7e');
         }},
        {"emptied", false, true, [](const std::filesystem::path& f) { std::filesystem::resize_file(f, 0); }},
        {"out of reach", false, false,
         [](const std::filesystem::path& f) {
             // A folder now stands where the database file should be, and its child keeps it from
             // being an empty folder that a plain remove could clear away.
             std::filesystem::remove(f);
             std::filesystem::create_directories(f / "in-the-way");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness per case brings its own folder and backend, so that no account or file
        // carries over from the case before.
        app_harness h;
        ASSERT_TRUE(h.started) << h.error;
        std::string playfabid;
        {
            engine::game& g = h.client("player", 7);
            guest(h, g);
            playfabid = pfm(g).accountid();
            h.in(g, [] { register_::ins()->setrating(57); });
            ASSERT_TRUE(h.run_until([&] { return score(h, playfabid) == 57; }, 20, 2));
            h.games.clear();
        }
        const std::filesystem::path folder = h.dir.sub("player");
        // In write-ahead mode SQLite can hold committed data in the -wal file. Left in place, it
        // could bring back part of what the case means to destroy. Removing a file that does not
        // exist is no error here.
        for (const char* journal : {"store.sqlite-wal", "store.sqlite-shm"}) std::filesystem::remove(folder / journal);
        c.apply(folder / "store.sqlite");

        engine::game& again = h.client("player", 8);
        auto log = logwatch::on(again);
        bool panelseen = false;
        ASSERT_TRUE(h.run_until(
            [&] {
                panelseen |= visible(again, "loginpanel");
                return connected(again) && pfm(again).accountloaded();
            },
            30, 2));
        EXPECT_FALSE(panelseen) << "a returning guest is not asked to choose again";
        // This line shows that the second copy of the id was used. A match of the account alone
        // would not tell which way the id was found.
        EXPECT_TRUE(log->has("Playfab; The store had no guest id, the kept one is used"));
        EXPECT_EQ(pfm(again).accountid(), playfabid) << "the same account, not a new one";
        EXPECT_EQ(profile(again).rating, 57) << "the cloud save is loaded";
        EXPECT_EQ(again.store().healthy(), c.healthy);
        // A path is given only for the garbage case, where the old file was moved away. For the
        // other two it must be empty.
        EXPECT_EQ(!again.store().set_aside_path().empty(), c.setaside);
        if (c.setaside) {
            EXPECT_TRUE(std::filesystem::exists(again.store().set_aside_path()));
        }
        // What the player does now is kept by the new store and saved to the same account.
        h.in(again, [] { register_::ins()->setrating(3); });
        ASSERT_TRUE(h.run_until([&] { return score(h, playfabid) == 60; }, 20, 2));
        EXPECT_FALSE(log->lost);
    }
}

// A loopback backend that answers every request's headers at once and then its body a byte every
// 200 ms, for ever: each read is quick, only the request's deadline ends it.
class tricklebackend {
  public:
    // The port in the address stays 0, so the system picks a free one, and getsockname reads back
    // which. The thread is started last, when the socket is listening and the port is known.
    // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
    tricklebackend() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~tricklebackend() {
        // The order matters: the flag ends the loop, the join waits for the thread to leave it,
        // and only then are the sockets closed. The thread may take up to about 200 ms to notice,
        // the length of one poll.
        stop_ = true;
        thread_.join();
        for (int c : open_) ::close(c);
        ::close(fd_);
    }
    int port = 0;
    // Goes up by one when a connection has been sent its headers and is not lowered when that
    // connection ends. A test that wants to see a new request must compare with an earlier value.
    std::atomic<int> stalled{0};  // requests whose body is trickling

  private:
    void serve() {
        // The promised length is far more than is ever delivered. At one byte per 200 ms, 100000
        // bytes would take 20000 seconds, over five hours, so the client's deadline always comes
        // first.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The timeout does two jobs: it paces the bytes sent below and limits how long a stop
            // goes unnoticed. A new connection ends the wait early, so the gap between two bytes
            // can be shorter than 200 ms.
            if (::poll(&p, 1, 200) > 0) {
                int c = ::accept(fd_, nullptr, nullptr);
                // The headers go out without the request being read. MSG_NOSIGNAL matters because
                // a client that gave up has closed its end, and a send to it could otherwise raise
                // SIGPIPE and end the test process.
                if (c >= 0 && ::send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0) {
                    open_.push_back(c);
                    ++stalled;
                } else if (c >= 0) {
                    ::close(c);
                }
            }
            for (auto it = open_.begin(); it != open_.end();) {
                // A failed send means that the client is gone, so its socket is closed and dropped
                // from the list. erase gives back the next element, hence no increment in that
                // branch.
                if (::send(*it, " ", 1, MSG_NOSIGNAL) == 1) {
                    ++it;
                } else {
                    ::close(*it);
                    it = open_.erase(it);
                }
            }
        }
    }
    int fd_ = -1;
    // Written by the test's thread and read by the serving one, so it has to be atomic.
    std::atomic<bool> stop_{false};
    // Touched by the serving thread alone until the destructor has joined it, which is why it
    // needs no lock.
    std::vector<int> open_;
    std::thread thread_;
};

TEST(login, a_backend_that_trickles_its_answers_costs_each_login_its_deadline_and_the_game_still_quits) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    tricklebackend slow;
    // Only the backend's address is replaced. The social service stays the harness's working one.
    auto config = h.services->client_config();
    config.backend_base = "http://127.0.0.1:" + std::to_string(slow.port);
    // The deadline runs in real time while the game's clock is moved by ticks. The wait for two
    // attempts below therefore sleeps 5 ms per tick: 120 s of clock are 7200 ticks and at least 36
    // s of real time, room for several deadlines of 1.5 s.
    config.http.deadline = std::chrono::milliseconds(1500);
    engine::game& g = h.client("trickled", 43, config);
    auto log = logwatch::on(g);
    ASSERT_TRUE(h.run_until([&] { return visible(g, "loginpanel"); }, 30, 2));
    ASSERT_TRUE(press(g, "guestbutton"));
    // Each attempt fails by its deadline as a lost connection does, and the paced retry goes on.
    ASSERT_TRUE(h.run_until([&] { return log->count("Playfab; Login attempt with device id") >= 2; }, 120, 5));
    EXPECT_TRUE(log->has("Playfab; Login failure with error : ConnectionError"));
    EXPECT_FALSE(connected(g));
    h.games.clear();

    // With the usual deadline of half a minute, quitting while an attempt is stalled does not wait
    // for it.
    config.http = {};
    engine::game& quitter = h.client("quitter", 44, config);
    ASSERT_TRUE(h.run_until([&] { return visible(quitter, "loginpanel"); }, 30, 2));
    // The first client's attempts are already in the count, so the press is known to have started
    // a request only once the count passes this value.
    const int before_press = slow.stalled;
    ASSERT_TRUE(press(quitter, "guestbutton"));
    ASSERT_TRUE(h.run_until([&] { return slow.stalled > before_press; }, 30, 5));
    // Real time is measured because the manual clock stands still while the game is being
    // destroyed. The limit of 10 s lies well below the half minute that waiting out the deadline
    // would take.
    auto before = std::chrono::steady_clock::now();
    h.games.clear();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
}

// A very first start that opens the practice range (--practice) has no menu for the first-run
// choice; leaving the range for the menu shows it there, and the guest's login goes through.
TEST(login, a_first_start_in_the_practice_range_meets_the_choice_on_reaching_the_menu) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    engine::game& g = h.client("player", 41);
    {
        engine::game::scope s(g);
        // Done before the first tick, so the menu never gets a frame in which it could show the
        // first-run choice.
        g.load_scene_now(torvane::practicescene);
    }
    h.run(3);
    ASSERT_EQ(g.scene_index(), torvane::practicescene);
    ASSERT_FALSE(visible(g, "loginpanel"));
    ASSERT_TRUE(press(g, torvane::practicenames::back));
    // The back button does not leave at once; it brings up a second button that confirms it.
    ASSERT_TRUE(h.run_until([&] { return visible(g, torvane::practicenames::leave); }, 5));
    ASSERT_TRUE(press(g, torvane::practicenames::leave));
    ASSERT_TRUE(h.run_until([&] { return g.scene_index() == 0; }, 10, 1));
    guest(h, g);
    EXPECT_FALSE(pfm(g).accountid().empty());
}

// Ids made now have 32 digits, but one of another form found in the store must be used as it is.
// If it were replaced, the player would end up on a different account.
TEST(login, an_existing_eight_digit_custom_id_keeps_its_account) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    engine::game& g = h.client("old", 5);
    g.store().set_string("customid", "12345678");
    // Marks the first-run choice as made, so that the login runs without a press on the panel.
    g.store().set_int("loggedinfirsttime", 1);
    ASSERT_TRUE(h.run_until([&] { return connected(g) && pfm(g).accountloaded(); }, 30, 2));
    EXPECT_EQ(g.store().get_string("customid"), "12345678");
    EXPECT_TRUE(h.services->backend().store().player_by_custom_id("12345678").has_value());
}

// Three clients on one social account: alpha signs up and saves, alpha restarts with its kept
// token, and beta starts from an empty folder with the password alone.
TEST(login, a_social_player_names_themself_and_their_save_follows_them_to_a_second_data_folder) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    std::string playfabid;
    {
        engine::game& g = player(h, "alpha", 11);
        socialsignin(h, g, "facebookloginbutton", "Rowan", "correct horse", true);
        ASSERT_TRUE(h.run_until([&] { return visible(g, "enternamemenu"); }, 30, 2));
        EXPECT_TRUE(visible(g, "blackbackground"));
        // The spaces at both ends are there on purpose: the profile must take the trimmed name
        // that the backend returns, not the text as typed.
        choosename(h, g, "  Rowan the Quick ");
        ASSERT_TRUE(h.run_until([&] { return connected(g) && !visible(g, "enternamemenu"); }, 30, 2));
        EXPECT_EQ(profile(g).name, "Rowan the Quick") << "the name as the backend keeps it";
        EXPECT_TRUE(pfm(g).authorized());
        playfabid = pfm(g).accountid();
        h.in(g, [] { register_::ins()->setrating(40); });
        own(g, 3);
        ASSERT_TRUE(h.run_until([&] { return score(h, playfabid) == 40; }, 20, 2));
        // Waited for apart from the score, because the knife was added after the rating changed
        // and may go out in a later save. Closing the game before it arrives would leave the
        // second folder without it.
        ASSERT_TRUE(h.run_until(
            [&] {
                return ownsbit(onbackend(h, playfabid).statistics["pknifes"], 3, profile(g).knifes.size());
            },
            5, 2));
        h.games.clear();
    }
    {
        // A restart keeps the social token: the social login, without any panel.
        engine::game& g = player(h, "alpha", 12);
        auto log = logwatch::on(g);
        bool panelseen = false;
        ASSERT_TRUE(h.run_until(
            [&] {
                panelseen |=
                    visible(g, "loginpanel") || visible(g, "signinpanel") || visible(g, "enternamemenu");
                return connected(g) && pfm(g).accountloaded();
            },
            30, 2));
        EXPECT_FALSE(panelseen);
        EXPECT_TRUE(log->has("Login; Choosing facebook login"));
        EXPECT_EQ(pfm(g).accountid(), playfabid);
        EXPECT_EQ(profile(g).rating, 40);
        h.games.clear();
    }
    // Another data folder: signing in with the same social account brings the save. A wrong
    // password first brings the panel back, saying why.
    engine::game& other = player(h, "beta", 13);
    socialsignin(h, other, "facebookloginbutton", "Rowan", "wrong horse", false);
    ASSERT_TRUE(h.run_until(
        [&] {
            // The error is switched by its text element and not by the object being active, so
            // visible() would not tell whether it shows.
            engine::object* e = other.find("signinerror");
            return e && e->get<engine::ui::text>()->enabled();
        },
        30, 2));
    EXPECT_TRUE(visible(other, "signinpanel"));
    // The name field still holds "Rowan" from the failed attempt, so the password alone is typed
    // again.
    typeinto(h, other, "signinpassword", "correct horse");
    ASSERT_TRUE(press(other, "signinbutton"));
    ASSERT_TRUE(h.run_until([&] { return connected(other) && pfm(other).accountloaded(); }, 30, 2));
    EXPECT_FALSE(visible(other, "enternamemenu")) << "the account has its name";
    EXPECT_EQ(pfm(other).accountid(), playfabid);
    EXPECT_EQ(profile(other).name, "Rowan the Quick");
    EXPECT_EQ(profile(other).rating, 40);
    EXPECT_TRUE(profile(other).knifes[3].knifeowned);
}

// The second player asks for "taken name" while "Taken Name" exists, so the test also covers that
// names differing in case alone count as the same. The client is made without player(), so that it
// can be checked when the tutorial key is set.
TEST(login, a_refused_name_keeps_the_old_one_and_shows_why) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    engine::game& first = player(h, "first", 3);
    socialsignin(h, first, "facebookloginbutton", "Ash", "pw-ash", true);
    choosename(h, first, "Taken Name");
    ASSERT_TRUE(h.run_until([&] { return profile(first).name == "Taken Name"; }, 30, 2));

    engine::game& g = h.client("second", 4);
    auto log = logwatch::on(g);
    socialsignin(h, g, "facebookloginbutton", "Birch", "pw-birch", true);
    choosename(h, g, "taken name");
    ASSERT_TRUE(h.run_until(
        [&] { return log->has("Playfab; Set user name failure with error : NameNotAvailable"); }, 30, 2));
    // Six frames more, so that the panel can react to the refusal before its state is checked.
    h.run(0.1);
    EXPECT_EQ(profile(g).name, "") << "a refused name never reaches the profile";
    EXPECT_TRUE(visible(g, "enternamemenu"));
    EXPECT_TRUE(visible(g, "nameokbutton"));
    EXPECT_TRUE(menu(g).nameerror->enabled());
    // A refused name must not use up the one opening of the tutorial. The key is set later in this
    // test, by the name that is accepted.
    EXPECT_EQ(g.store().get_int("tutorialopened", 0), 0);

    // The field takes no control characters and at most 25 characters.
    typeinto(h, g, "enternametext", std::string("Bi\trch\x7f") + std::string(40, 'x'));
    // The tab and the 0x7f character are dropped, which leaves the 5 letters of "Birch". Of the 40
    // x's 20 still fit, 5 + 20 = 25.
    EXPECT_EQ(fieldvalue(g, "enternametext"), "Birch" + std::string(20, 'x'));
    typeinto(h, g, "enternametext", "Birch");
    ASSERT_TRUE(press(g, "nameokbutton"));
    ASSERT_TRUE(
        h.run_until([&] { return profile(g).name == "Birch" && !visible(g, "enternamemenu"); }, 30, 2));
    EXPECT_EQ(g.store().get_int("tutorialopened", 0), 1);
    EXPECT_TRUE(h.run_until([&] { return g.scene_index() == 3; }, 2, 2))
        << "the first accepted name opens the lessons";
}

// Sage's identity is new to the backend, so linking adds it to the guest's account. The next test
// covers the other outcome, where the identity already has an account.
TEST(login, a_guest_linked_to_a_new_social_identity_keeps_the_account_and_its_progress) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    std::string guestid;
    {
        engine::game& g = player(h, "gamma", 21);
        guest(h, g);
        guestid = pfm(g).accountid();
        h.in(g, [] { register_::ins()->setrating(30); });
        ASSERT_TRUE(h.run_until([&] { return score(h, guestid) == 30; }, 20, 2));

        // The invitation on the friends' ranking starts the social sign-in.
        ASSERT_TRUE(press(g, "rankingbutton"));
        h.tick();
        ASSERT_TRUE(visible(g, "rankingmenuobject"));
        ASSERT_TRUE(press(g, "friendstab"));
        h.tick();
        EXPECT_TRUE(visible(g, "facebookloginfriendspanel"));
        socialsignin(h, g, "invitebutton", "Sage", "pw-sage", true);
        choosename(h, g, "Sage Arrow");
        // The chosen name takes the place of the one the guest got from the account id, while the
        // id and the rating below stay as they were.
        ASSERT_TRUE(h.run_until(
            [&] { return profile(g).name == "Sage Arrow" && !visible(g, "enternamemenu"); }, 30, 2));
        EXPECT_EQ(pfm(g).accountid(), guestid);
        EXPECT_EQ(profile(g).rating, 30);
        EXPECT_FALSE(visible(g, "facebookloginfriendspanel"));
        EXPECT_EQ(score(h, guestid), 30);
        h.games.clear();
    }
    engine::game& again = player(h, "gamma", 22);
    auto log = logwatch::on(again);
    ASSERT_TRUE(h.run_until([&] { return connected(again) && pfm(again).accountloaded(); }, 30, 2));
    EXPECT_TRUE(log->has("Login; Choosing facebook login"));
    // The restart logs in by the social token and still arrives at the guest's id, which shows
    // that the link is kept by the backend and not just by the running client.
    EXPECT_EQ(pfm(again).accountid(), guestid);
    EXPECT_EQ(profile(again).name, "Sage Arrow");
    EXPECT_EQ(profile(again).rating, 30);
}

// Ivy's account has rating 80 and knife 5, the guest's has rating 20 and knife 2. The values
// differ so that anything carried over by the switch would show in the sums or the knives.
TEST(login, linking_to_a_claimed_identity_switches_accounts_without_merging_anything) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    std::string ivyid;
    {
        engine::game& g = player(h, "ivy", 31);
        socialsignin(h, g, "facebookloginbutton", "Ivy", "pw-ivy", true);
        choosename(h, g, "Ivy");
        ASSERT_TRUE(h.run_until([&] { return profile(g).name == "Ivy" && connected(g); }, 30, 2));
        ivyid = pfm(g).accountid();
        h.in(g, [] { register_::ins()->setrating(80); });
        own(g, 5);
        ASSERT_TRUE(h.run_until([&] { return score(h, ivyid) == 80; }, 20, 2));
        h.games.clear();
    }
    engine::game& g = player(h, "delta", 32);
    guest(h, g);
    const std::string guestid = pfm(g).accountid();
    h.in(g, [] { register_::ins()->setrating(20); });
    own(g, 2);
    // Written straight into the store to give the guest a local key whose removal can be checked
    // after the switch.
    g.store().set_int("wincount", 3);
    ASSERT_TRUE(h.run_until([&] { return score(h, guestid) == 20; }, 20, 2));
    // A last change just before the switch still belongs to the guest.
    h.in(g, [] { register_::ins()->setrating(5); });
    ASSERT_TRUE(press(g, "rankingbutton"));
    h.tick();
    ASSERT_TRUE(press(g, "friendstab"));
    h.tick();
    socialsignin(h, g, "invitebutton", "Ivy", "pw-ivy", false);
    ASSERT_TRUE(h.run_until([&] { return pfm(g).accountid() == ivyid && pfm(g).accountloaded(); }, 30, 2));
    // 20 and the late 5 make 25. Nothing waited for that second save before the sign-in, so the
    // switch itself has to send what is pending before it leaves the guest's account.
    EXPECT_EQ(score(h, guestid), 25);
    auto& r = profile(g);
    EXPECT_EQ(r.name, "Ivy");
    EXPECT_EQ(r.rating, 80);
    EXPECT_TRUE(r.knifes[5].knifeowned);
    EXPECT_FALSE(r.knifes[2].knifeowned) << "the guest's knife stays with the guest";
    // Local keys must go as well. An "owned2" left in the store could hand the guest's knife to
    // Ivy later on.
    EXPECT_FALSE(g.store().has_key("owned2"));
    EXPECT_FALSE(g.store().has_key("wincount"));
    EXPECT_TRUE(connected(g));
    // The switched account's next save carries its own progress only.
    h.in(g, [] { register_::ins()->setrating(1); });
    // 80 + 1 = 81. Had the guest's rating been merged in, the sum would be higher.
    ASSERT_TRUE(h.run_until([&] { return score(h, ivyid) == 81; }, 20, 2));
    EXPECT_FALSE(ownsbit(onbackend(h, ivyid).statistics["pknifes"], 2, r.knifes.size()));
    EXPECT_TRUE(ownsbit(onbackend(h, ivyid).statistics["pknifes"], 5, r.knifes.size()));
    EXPECT_EQ(score(h, guestid), 25);
}

TEST(login, with_the_backend_down_at_start_the_game_asks_at_a_bounded_pace_and_plays_once_it_is_back) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    // A port held by a socket that is bound but never listens, so every connection is refused and
    // no other program can take the port, until a backend starts there later.
    titlebackend::server_config bc;
    bc.bind = "127.0.0.1";
    bc.data_dir = h.dir.sub("lateserver");
    std::filesystem::create_directories(bc.data_dir);
    bc.log = [](const char*, const std::string&) {};
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    auto config = h.services->client_config();
    config.backend_base = "http://127.0.0.1:" + std::to_string(port);
    // The social service is moved to the dead port too, which is why the log reports its failed
    // start below.
    config.social_base = config.backend_base + "/social";
    config.http.connect_timeout = std::chrono::milliseconds(300);

    engine::game& g = h.client("late", 41, config);
    auto log = logwatch::on(g);
    ASSERT_TRUE(h.run_until([&] { return visible(g, "loginpanel"); }, 20, 2));
    EXPECT_TRUE(log->has("Facebook; Failed to initialize"));
    ASSERT_TRUE(press(g, "guestbutton"));
    // Two minutes of a dead backend.
    for (int i = 0; i < 120 * 60; ++i) {
        h.tick();
        // Real time must pass as well, or the answers of the network calls might not arrive. One
        // sleep of 5 ms per 60 ticks adds about 0.6 s over the 7200 ticks.
        if (i % 60 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int attempts = log->count("Playfab; Login attempt with device id");
    // Four to eight attempts in 120 s of clock mean one every 15 to 30 s on average. Fewer would
    // leave the player waiting long after the backend is back, more would load it needlessly.
    EXPECT_GE(attempts, 4);
    EXPECT_LE(attempts, 8) << "paced, not a storm";
    EXPECT_FALSE(connected(g));

    ::close(holder);
    // The holder has just been closed, so the port is free for the backend, and the client finds
    // it at the address it has been trying all along.
    bc.port = port;
    titlebackend::server late(bc);
    ASSERT_TRUE(late.start());
    ASSERT_TRUE(h.run_until([&] { return connected(g) && pfm(g).accountloaded(); }, 90, 1));
    // The wait may last 90 s, but the first or second retry after the backend's start has to
    // succeed.
    EXPECT_LE(log->count("Playfab; Login attempt with device id"), attempts + 2);
    EXPECT_TRUE(visible(g, "playbutton")) << "playable once the backend is back";
    EXPECT_FALSE(log->lost);
    late.stop();
}

// ---- rankings -----------------------------------------------------------------------------------

// Blocking calls of the real clients, to fill the backend with other players.
template <class Client, class Start>
void await(Client& c, Start start) {
    // start receives done by reference and begins a call whose callbacks set it, on failure too,
    // so that an error ends the wait early. The loop pumps the client for at most 500 rounds of up
    // to 10 ms, about 5 s.
    bool done = false;
    start(done);
    for (int i = 0; i < 500 && !done; ++i) {
        c.wait(std::chrono::milliseconds(10));
        c.poll();
    }
    ASSERT_TRUE(done);
}

// Filled by position, so the order of the fields matters: name, score, emblem, knife, social.
struct seeded {
    std::string name;
    int score, emblem, knife;
    bool social;
};

// Logs `who` in (a custom id, or a social account signed up on the spot), names and scores them.
void seedplayer(app_harness& h, const seeded& who) {
    services::backend_client b(h.services->backend_base(), "torvane");
    std::string token;
    if (who.social) {
        services::social_client s(h.services->backend_base() + "/social", "torvane");
        // Takes the place of the sign-in panel and answers at once with the player's name and a
        // password. The last value asks for a sign-up, since these accounts do not exist yet.
        s.set_credentials_panel([who](auto reply) {
            reply(services::social_credentials{who.name, "pw-seeded", true});
        });
        std::string why;
        await(s, [&](bool& done) {
            s.log_in_with_read_permissions({"public_profile", "user_friends"},
                                           [&](const services::social_login_result& r) {
                                               why = r.error;
                                               done = true;
                                           });
        });
        ASSERT_TRUE(s.current_access_token()) << who.name << ": " << why;
        token = s.current_access_token()->token_string;
    }
    bool ok = false;
    await(b, [&](bool& done) {
        // A success sets both flags, an error only done. Either way the wait ends, and the check
        // of ok afterwards tells them apart and names the player.
        auto result = [&](const services::login_result&) { ok = done = true; };
        auto error = [&](const services::backend_error&) { done = true; };
        if (who.social)
            b.login_with_facebook(token, true, {}, result, error);
        else
            b.login_with_custom_id("seed-" + who.name, true, {}, result, error);
    });
    ASSERT_TRUE(ok) << who.name;
    // A refused name also ends this wait without failing here. It would come to light later, when
    // the rows are compared with the expected names.
    await(b, [&](bool& done) {
        b.update_user_title_display_name(
            who.name, [&](const std::string&) { done = true; },
            [&](const services::backend_error&) { done = true; });
    });
    await(b, [&](bool& done) {
        b.update_player_statistics(
            {{"Score", who.score}, {"emblem", who.emblem}, {"knife", who.knife}}, [&] { done = true; },
            [&](const services::backend_error&) { done = true; });
    });
}

int64_t socialid(app_harness& h, const std::string& name) {
    // Looked up by the folded form of the name. An unknown name gives -1.
    auto u = h.services->backend().store().social_user_by_name(titlebackend::fold_name(name));
    return u ? u->id : -1;
}

TEST(ranking, the_panel_shows_both_boards_in_order_from_position_one_with_each_friends_picture_on_their_row) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    std::vector<seeded> players;
    // Scores run from 40 to 326 here and from 45 to 232 for the friends. Device3 and Friend2 both
    // get 79, and with Quinn's 200 there are 29 higher scores, so this tie decides who takes the
    // 30th and last row.
    for (int i = 0; i < 23; ++i)
        players.push_back({"Device" + std::to_string(i), 40 + i * 13, i % 5, i % 18, false});
    for (int i = 0; i < 12; ++i)
        players.push_back({"Friend" + std::to_string(i), 45 + i * 17, (i + 2) % 7, (i * 5) % 18, true});
    // Values another client could have written: the panel shows entry 0 for them.
    players[22].emblem = 999;
    // Device22 has the highest score, 40 + 22 * 13 = 326, so these two values are sure to appear,
    // on the first row.
    players[22].knife = -3;
    for (const auto& p : players) seedplayer(h, p);

    // The player, a social account befriended with the twelve.
    engine::game& g = player(h, "quinn", 51);
    socialsignin(h, g, "facebookloginbutton", "Quinn", "pw-quinn", true);
    choosename(h, g, "Quinn");
    ASSERT_TRUE(h.run_until([&] { return profile(g).name == "Quinn" && connected(g); }, 30, 2));
    h.in(g, [] { register_::ins()->setrating(200); });
    ASSERT_TRUE(h.run_until([&] { return score(h, pfm(g).accountid()) == 200; }, 20, 2));
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(h.services->backend().store().befriend(socialid(h, "Quinn"),
                                                           socialid(h, "Friend" + std::to_string(i))));

    // Opening the menu again fetches afresh.
    h.in(g, [&] { g.load_scene(0); });
    h.tick();
    h.tick();
    ASSERT_TRUE(press(g, "rankingbutton"));
    auto picturesin = [&] {
        auto& f = pfm(g).friends;
        // Thirteen are the twelve friends and Quinn. Waiting for the pictures too is needed
        // because they arrive after the list itself.
        return f.size() == 13 &&
               std::all_of(f.begin(), f.end(), [](auto& r) { return r.profileimage != nullptr; });
    };
    ASSERT_TRUE(h.run_until(picturesin, 20, 2));
    h.tick();

    // Quinn never picked an emblem or a knife, so entry 0 is expected for both. Added last, as
    // Quinn also joined the backend last.
    players.push_back({"Quinn", 200, 0, 0, true});
    std::vector<seeded> global = players;
    // A stable sort keeps equal scores in the order of seeding, so Device3 comes before Friend2
    // and the 30th row is expected to show Device3. The friends' list is filtered from the sorted
    // one and needs no sort of its own.
    std::stable_sort(global.begin(), global.end(), [](auto& a, auto& b) { return a.score > b.score; });
    std::vector<seeded> friends;
    for (auto& p : global)
        if (p.social) friends.push_back(p);

    // Stays open to the end of the test, because the ranking and the profile are read through
    // ins() and belong to this game.
    engine::game::scope s(g);
    auto* mr = torvane::menuranking::ins();
    auto* r = register_::ins();
    ASSERT_TRUE(mr);
    ASSERT_EQ(mr->ranks.size(), 30u);
    for (size_t i = 0; i < 30; ++i) {
        SCOPED_TRACE(global[i].name);
        const auto& w = mr->ranks[i];
        EXPECT_EQ(w.rankingtext->value, std::to_string(i + 1));
        EXPECT_EQ(w.nametext->value, global[i].name);
        EXPECT_EQ(w.ratingtext->value, std::to_string(global[i].score));
        // The same rule the panel has to follow: an index below 0 or past the end falls back to
        // entry 0. The knife is handled alike.
        const int emblem = global[i].emblem < 0 || global[i].emblem >= static_cast<int>(r->emblems.size())
                               ? 0
                               : global[i].emblem;
        const int knife = global[i].knife < 0 || global[i].knife >= static_cast<int>(r->knifes.size())
                              ? 0
                              : global[i].knife;
        EXPECT_EQ(w.emblem->sprite.name, r->emblems[static_cast<size_t>(emblem)].emblemsprite.name);
        EXPECT_EQ(w.lastusedknifeimage->sprite.name, r->knifes[static_cast<size_t>(knife)].knifeicon.name);
    }
    const auto me = std::find_if(global.begin(), global.end(), [](auto& p) { return p.name == "Quinn"; });
    // Ten devices and two friends score above 200, which puts Quinn 13th on the global board and
    // 3rd among the friends.
    EXPECT_EQ(mr->playerrankingtext->value, std::to_string(me - global.begin() + 1));
    const auto mef = std::find_if(friends.begin(), friends.end(), [](auto& p) { return p.name == "Quinn"; });
    EXPECT_EQ(mr->playerfriendsrankingtext->value, std::to_string(mef - friends.begin() + 1));
    EXPECT_EQ(mr->playernametext->value, "Quinn");
    EXPECT_EQ(mr->playerratingtext->value, "200");

    ASSERT_EQ(mr->friends.size(), 30u);
    for (size_t i = 0; i < 30; ++i) {
        const auto& w = mr->friends[i];
        // Thirteen rows are filled, so rows 14 to 30 must show the placeholder with rating and
        // picture switched off.
        if (i >= friends.size()) {
            EXPECT_FALSE(w.ratingtext->enabled()) << i;
            EXPECT_FALSE(w.profileimage->enabled()) << i;
            EXPECT_EQ(w.nametext->value, "---") << i;
            continue;
        }
        SCOPED_TRACE(friends[i].name);
        EXPECT_EQ(w.rankingtext->value, std::to_string(i + 1));
        EXPECT_EQ(w.nametext->value, friends[i].name);
        EXPECT_EQ(w.ratingtext->value, std::to_string(friends[i].score));
        // The picture on the row is that friend's own.
        ASSERT_TRUE(w.profileimage->picture);
        EXPECT_TRUE(w.profileimage->enabled());
        // The expected picture is made anew from the friend's social id and decoded by the
        // client's own decoder. A picture that landed on another friend's row would differ from
        // it.
        services::decoded_picture expected;
        ASSERT_TRUE(services::decode_png(
            titlebackend::profile_picture_png("user" + std::to_string(socialid(h, friends[i].name)), 36, 36),
            expected));
        const auto& t = *w.profileimage->picture;
        ASSERT_EQ(t.width, 36);
        ASSERT_EQ(t.height, 36);
        // The texture stores its rows from the bottom up, the decoded picture from the top down. A
        // row is 36 * 3 = 108 bytes, so the last 108 bytes of the texture must equal the first 108
        // of the picture, and the other way round for the bottom row.
        std::vector<uint8_t> toprow(t.rgb.end() - 36 * 3, t.rgb.end());
        EXPECT_TRUE(std::equal(toprow.begin(), toprow.end(), expected.rgb.begin()))
            << "top row, flipped into place";
        std::vector<uint8_t> bottomrow(t.rgb.begin(), t.rgb.begin() + 36 * 3);
        EXPECT_TRUE(std::equal(bottomrow.begin(), bottomrow.end(), expected.rgb.end() - 36 * 3));
    }
}

}  // namespace
