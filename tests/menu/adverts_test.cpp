// The rewarded adverts of the chests: the stand-in ready at once, never ready, watched, closed early,
// skipped and failing; an advert service that answers twice; an answer that finds no menu.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "adverts/adverts.h"
#include "chest_fixture.h"

namespace {

namespace keys = torvane::keys;
using torvane::testing::menuworld;

engine::standin_adverts& standin(engine::game& g) {
    return dynamic_cast<engine::standin_adverts&>(engine::advert_service::of(g));
}

// Reads through the current menumanager, so it may be called only while the menu scene is loaded;
// ins() is null once another scene has replaced it.
engine::object* cover() {
    return torvane::menumanager::ins()->freevideoloadingpanel;
}

// Ready after 0 seconds and 3 seconds long. The tap runs one frame without moving the clock, so
// the cover must already be gone at the very instant of the press.
TEST(adverts, a_video_ready_at_once_hides_the_cover_in_the_same_frame_and_plays_with_a_countdown) {
    menuworld w("watch", 0, 3);
    w.readyfreechest();
    w.tap(w.chests().freecollectbutton);
    EXPECT_FALSE(w.shown(cover()));
    engine::object* video = standin(*w.g).overlay();
    ASSERT_NE(video, nullptr);
    auto* count = video->find_child("advertcountdown")->get<engine::ui::text>();
    EXPECT_EQ(count->value, "REWARD IN 3");
    // 1.2 of the 3 seconds have passed, so 1.8 remain and the countdown shows 2.
    w.run(1.2);
    EXPECT_EQ(count->value, "REWARD IN 2");
    EXPECT_EQ(w.profile().gold, 0) << "nothing is paid before the end";
    // The video takes the presses: the collect button behind it is not reachable.
    EXPECT_TRUE(w.chests().freeopened);
    // Brings the total to 3.2 seconds, just past the end of the video: the chest is still opening,
    // yet the gold is already in the profile.
    w.run(2);
    EXPECT_EQ(standin(*w.g).overlay(), nullptr);
    EXPECT_TRUE(w.logged("Mavro Ads : Ad is shown."));
    EXPECT_TRUE(w.chests().freeopening());
    EXPECT_GT(w.profile().gold, 0);
}

TEST(adverts, a_video_that_never_becomes_ready_drops_the_cover_after_five_seconds_and_opens_nothing) {
    menuworld w("never");
    w.readyfreechest();
    w.tap(w.chests().freecollectbutton);
    EXPECT_TRUE(w.shown(cover()));
    // The tap did not advance the clock, so these runs count from the press itself: 4.9 seconds
    // falls just short of the five-second limit and the next 0.2 reaches 5.1, just beyond it.
    w.run(4.9);
    EXPECT_TRUE(w.shown(cover()));
    w.run(0.2);
    EXPECT_FALSE(w.shown(cover()));
    w.run(5);
    EXPECT_EQ(w.profile().gold, 0);
    EXPECT_FALSE(w.chests().freeopening());
    // Giving up the wait is not an answer from the advert, so it must not be logged as a failed
    // showing.
    EXPECT_FALSE(w.logged("Mavro Ads : The ad failed to be shown."));
    // The chest stays ready and can ask again.
    EXPECT_TRUE(w.shown(w.chests().freecollectbutton));
    w.tap(w.chests().freecollectbutton);
    // The line is logged for each request, not for each video seen: two taps give two lines
    // although no video ever became ready.
    EXPECT_EQ(w.lines("Mavro Ads : Ad Showing"), 2);
}

TEST(adverts, a_skipped_or_failed_video_is_logged_and_pays_nothing) {
    const struct {
        const char* behaviour;
        const char* line;
    } cases[] = {{"skip", "Mavro Ads : The ad was skipped before reaching the end."},
                 {"fail", "Mavro Ads : The ad failed to be shown."}};
    for (auto& c : cases) {
        // A new world for each case, so the log history, gold and cool-down of one cannot satisfy
        // the checks of the next.
        menuworld w(c.behaviour);
        w.readyfreechest();
        w.tap(w.chests().freecollectbutton);
        w.run(4);
        EXPECT_TRUE(w.logged(c.line)) << c.behaviour;
        EXPECT_FALSE(w.logged("Mavro Ads : Ad is shown.")) << c.behaviour;
        EXPECT_EQ(w.profile().gold, 0) << c.behaviour;
        EXPECT_TRUE(w.shown(w.chests().freecollectbutton)) << c.behaviour;
        EXPECT_EQ(w.timer().curtime, 0) << c.behaviour << ": the cool-down was not used";
    }
}

TEST(adverts, the_player_closing_the_video_early_is_a_skip) {
    // Six seconds long, so that the close at about one second cannot be confused with the video
    // ending by itself.
    menuworld w("watch", 0, 6);
    w.readyfreechest();
    w.tap(w.chests().freecollectbutton);
    w.run(1);
    // Stops the test here if no video is up; the next line dereferences the overlay.
    ASSERT_NE(standin(*w.g).overlay(), nullptr);
    w.tap(standin(*w.g).overlay()->find_child("advertclose"));
    w.run(0.1);
    EXPECT_EQ(standin(*w.g).overlay(), nullptr);
    EXPECT_TRUE(w.logged("Mavro Ads : The ad was skipped before reaching the end."));
    EXPECT_EQ(w.profile().gold, 0);
}

TEST(adverts, the_back_key_closes_the_video_as_a_skip_and_never_reaches_the_menu_behind_it) {
    menuworld w("watch", 0, 6);
    w.readyfreechest();
    w.tap(w.chests().freecollectbutton);
    ASSERT_NE(standin(*w.g).overlay(), nullptr);
    // The key is held across one frame of 1/20 s so that a frame sees it down. The 0.2 seconds
    // after the release give a quit menu time to appear, had the key passed through the video.
    w.g->input().press(engine::key::escape);
    w.run(0.05);
    w.g->input().release(engine::key::escape);
    w.run(0.2);
    EXPECT_EQ(standin(*w.g).overlay(), nullptr);
    EXPECT_TRUE(w.logged("Mavro Ads : The ad was skipped before reaching the end."));
    EXPECT_FALSE(w.shown(torvane::menumanager::ins()->androidquitmenu)) << "the key also asked to quit";
    EXPECT_EQ(w.profile().gold, 0);
}

// An advert network that answers every showing twice.
class doublingadverts : public engine::advert_service {
  public:
    explicit doublingadverts(engine::game& g) : g_(g) {}
    void initialize(const std::string&, bool) override { initialised_ = true; }
    bool is_initialized() const override { return initialised_; }
    bool is_ready(const std::string&) const override { return true; }
    // The answers are put off until after the frame, so the caller's show() has returned before
    // either arrives. The lambda keeps its own copy of `done`, since the parameter is gone by
    // then. Both answers come in one callback, with no frame between them to hide the repeat.
    void show(const std::string&, std::function<void(engine::advert_result)> done) override {
        g_.call_after_frame([done] {
            done(engine::advert_result::finished);
            done(engine::advert_result::finished);
        });
    }

  private:
    engine::game& g_;
    bool initialised_ = false;
};

TEST(adverts, a_doubled_answer_opens_and_pays_once) {
    menuworld w;
    // Installed before readyfreechest() loads the menu, so the menu runs with this service from
    // its first frame.
    w.g->set_service<engine::advert_service>(std::make_unique<doublingadverts>(*w.g));
    w.readyfreechest();
    w.tap(w.chests().freecollectbutton);
    w.run(4);
    const int gold = w.profile().gold;
    EXPECT_GT(gold, 0);
    // Two answers came in, but only one may count as a finished showing; the other must leave its
    // own line.
    EXPECT_EQ(w.lines("Mavro Ads : Ad is shown."), 1);
    EXPECT_TRUE(w.logged("Mavro Ads : A second answer to one advert was ignored."));

    // The combat chest's bonus the same way.
    keys::dailychestlimitcount.set(w.store(), 5);
    w.tap(w.chests().freeokobject);
    w.run(1);
    w.tap(w.chests().combatcollectbutton);
    w.run(3);
    // Taken after the combat chest has paid its own gold, so that the later difference is the
    // video's bonus alone.
    const int paid = w.profile().gold;
    // Half the chest's value, rounded up: a chest of 25 gives 13, one of 24 gives 12.
    const int bonus = (w.chests().combatchestvalue + 1) / 2;
    w.tap(w.chests().combatwatchvideobutton);
    w.run(1);
    EXPECT_EQ(w.profile().gold, paid + bonus);
    // The history covers the whole test: one ignored answer from the free chest and one from this
    // bonus.
    EXPECT_EQ(w.lines("Mavro Ads : A second answer to one advert was ignored."), 2);
}

TEST(adverts, an_answer_that_finds_no_menu_is_logged_and_dropped) {
    menuworld w("watch", 0, 2);
    w.readyfreechest();
    w.tap(w.chests().freecollectbutton);
    ASSERT_NE(standin(*w.g).overlay(), nullptr);
    // The menu goes while the video plays (the video is above every scene).
    w.g->load_scene(1);
    // Outlasts the 2-second video, so its answer arrives while the empty scene 1 is loaded.
    w.run(3);
    EXPECT_EQ(torvane::menumanager::ins(), nullptr);
    // The video did run to its end, so it is logged as shown; the reward is dropped only
    // afterwards, when no menu is found.
    EXPECT_TRUE(w.logged("Mavro Ads : Ad is shown."));
    EXPECT_TRUE(w.logged("Mavro Ads : No chest to reward; the reward was dropped."));
    EXPECT_EQ(w.profile().gold, 0);
    // Back in the menu the chest is still ready: its cool-down was not used.
    w.g->load_scene(0);
    w.run(1.5);
    EXPECT_TRUE(w.shown(w.chests().freecollectbutton));
}

TEST(adverts, the_settings_file_picks_the_stand_ins_behaviour_and_the_call_back_delay) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("torvane-adverts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before load_settings() reads it.
    std::ofstream(dir / "set.json")
        << R"({"advert_standin": {"behaviour": "never", "ready_after": 0, "length": 1.5}, "reminder_return_seconds": 60})";
    std::string error;
    auto s = services::load_settings((dir / "set.json").string(), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(s.advert_behaviour, "never");
    EXPECT_EQ(s.advert_ready_after, 0);
    EXPECT_EQ(s.advert_length, 1.5);
    EXPECT_EQ(s.reminder_return_seconds, 60);
    std::ofstream(dir / "wrong.json")
        << R"({"advert_standin": {"length": -3}, "reminder_return_seconds": "soon"})";
    auto w = services::load_settings((dir / "wrong.json").string(), &error);
    // Both bad entries must be named in the one error text: loading goes on past the first, and
    // each bad value leaves its default in place.
    EXPECT_NE(error.find("length"), std::string::npos);
    EXPECT_NE(error.find("reminder_return_seconds"), std::string::npos);
    EXPECT_EQ(w.advert_length, services::settings{}.advert_length);
    // The default delay is 48 hours, 172800 seconds.
    EXPECT_EQ(w.reminder_return_seconds, 48 * 3600);
    std::filesystem::remove_all(dir);

    engine::standin_behaviour b{};
    for (auto [text, want] : {std::pair{"watch", engine::standin_behaviour::watch},
                              std::pair{"skip", engine::standin_behaviour::skip},
                              std::pair{"fail", engine::standin_behaviour::fail},
                              std::pair{"never", engine::standin_behaviour::never}}) {
        ASSERT_TRUE(engine::parse_standin_behaviour(text, b)) << text;
        EXPECT_EQ(b, want) << text;
    }
    // Names are matched with their case, so a capital letter is enough to be refused.
    EXPECT_FALSE(engine::parse_standin_behaviour("Watch", b));
}

}  // namespace
