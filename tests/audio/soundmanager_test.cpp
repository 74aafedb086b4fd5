// The game's sound rules: the effects and music switches, the online relay, the music fader and
// the first-run silence, on a headless game (the audio service records what would have played).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_source.h"
#include "data/keys.h"
#include "engine/game.h"
#include "support/fademusic.h"
#include "support/openingmusic.h"
#include "support/playsound.h"
#include "support/soundmanager.h"

namespace {

using torvane::soundmanager;

// Runs the sound manager and the music fader on a hand-driven clock and checks the play history,
// the stored switches and the source's state. sound_game builds the manager with a relay that
// collects its calls in a vector, and music_game adds an object with a looping source and a fader.
// One-shots show in the history at once, while delays and fades need run to pass the time. The
// stored switches are inverted: 1 under "sound" or "music" means off, and 0 or a missing key means
// on.
struct sound_game : ::testing::Test {
    // Declared before the game, whose config points at it, so that it is destroyed after the game.
    engine::manual_clock clock;
    engine::game g{[this] {
        engine::game_config c;
        c.clock = &clock;
        return c;
    }()};
    // Declared after the game, so the scope ends before the game it refers to.
    engine::game::scope scope{g};
    soundmanager* sm = nullptr;
    std::vector<std::pair<engine::vec3, int>> relayed;

    void SetUp() override {
        sm = g.create("Sound Manager")->add<soundmanager>();
        // The relay is tied to a behaviour and stops working when that behaviour's object is
        // destroyed, so the fixture gives it an object that lives as long as the scene.
        auto* relayer = g.create("manager")->add<engine::behaviour>();
        sm->setrelay(*relayer, [this](engine::vec3 p, int id) { relayed.push_back({p, id}); });
    }
    void run(double seconds) {
        // Adding 0.5 rounds to the nearest whole frame: run(0.02) is 1 frame and run(0.9) is 54.
        for (int i = 0; i < int(seconds * 60 + 0.5); ++i) {
            clock.advance(1.0 / 60);
            g.frame();
        }
    }
    engine::audio& audio() { return engine::audio::of(g); }
    std::vector<std::string> heard() const {
        std::vector<std::string> out;
        for (auto& p : engine::audio::of(const_cast<engine::game&>(g)).history()) out.push_back(p.clip);
        return out;
    }
    std::string clipname(int id) const { return sm->clips.at(size_t(id))->name; }
};

TEST_F(sound_game, the_table_holds_every_id_the_game_plays) {
    ASSERT_GE(sm->clips.size(), 22u);
    for (int id = 0; id <= 21; ++id) {
        ASSERT_TRUE(sm->clips[size_t(id)]) << id;
        EXPECT_GT(sm->clips[size_t(id)]->seconds(), 0.05) << id;
    }
    EXPECT_TRUE(soundmanager::loadmusic("menu"));
    EXPECT_TRUE(soundmanager::loadmusic("duel"));
}

TEST_F(sound_game, a_second_manager_destroys_itself_and_the_first_survives_scene_loads) {
    g.create("Sound Manager")->add<soundmanager>();
    // The count is taken after one frame, which gives the duplicate time to go.
    run(0.02);
    EXPECT_EQ(soundmanager::ins(), sm);
    EXPECT_EQ(g.find_all_of_type<soundmanager>().size(), 1u);
    // The new scene builds nothing, so a manager found after the load can only be the one that was
    // carried over.
    g.register_scene(1, [](engine::game&) {});
    g.load_scene_now(1);
    EXPECT_EQ(soundmanager::ins(), sm);
}

TEST_F(sound_game, effects_switch_governs_every_way_of_playing_except_the_relayed) {
    struct row {
        const char* what;
        bool effects_on;  // "sound" key: absent counts as on
        // With effects on, all four calls are heard and only playonline is relayed. With effects
        // off, playrelayed alone is heard, and playonline sends nothing to the opponent either.
        size_t heard, relayed;
    } rows[] = {{"absent key counts as on", true, 4, 1}, {"effects off", false, 1, 0}};
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        audio().clear_history();
        relayed.clear();
        if (r.effects_on)
            g.store().delete_key("sound");
        else
            g.store().set_int("sound", 1);
        sm->play(10);
        sm->playoffline(engine::vec3{1, 0, 0}, 1);
        sm->playonline(engine::vec3{2, 0, 0}, 0);
        sm->playrelayed(engine::vec3{3, 0, 0}, 11);  // the opponent's sound is always heard
        EXPECT_EQ(heard().size(), r.heard);
        EXPECT_EQ(relayed.size(), r.relayed);
    }
    // On: interface sound flat, world sounds where they were played, the online one relayed.
    g.store().delete_key("sound");
    audio().clear_history();
    relayed.clear();
    sm->play(10);
    sm->playonline(engine::vec3{2, 0, 5}, 12);
    ASSERT_EQ(audio().history().size(), 2u);
    EXPECT_FALSE(audio().history()[0].spatial);
    EXPECT_EQ(audio().history()[1].position, engine::vec3(2, 0, 5));
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].second, 12);
}

TEST_F(sound_game, relay_lapses_with_its_owner) {
    auto* owner = g.create("other manager");
    sm->setrelay(*owner->add<engine::behaviour>(), [this](engine::vec3 p, int id) { relayed.push_back({p, id}); });
    engine::destroy(owner);
    // The destruction needs a frame to take effect before the relay is tried.
    run(0.02);
    sm->playonline(engine::vec3{0}, 0);
    EXPECT_TRUE(relayed.empty());
}

TEST_F(sound_game, switching_effects_on_plays_the_click_and_off_plays_nothing) {
    // The argument is the wanted state and the stored value its opposite: false stores 1, true
    // stores 0.
    sm->togglesound(false);
    EXPECT_EQ(g.store().get_int("sound"), 1);
    EXPECT_TRUE(heard().empty());
    sm->togglesound(true);
    EXPECT_EQ(g.store().get_int("sound"), 0);
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0], clipname(10));
}

TEST_F(sound_game, playsound_forwards_to_the_manager) {
    g.create("button")->add<torvane::playsound>()->play(16);
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0], clipname(16));
}

TEST_F(sound_game, menu_switches_follow_the_stored_choice_on_the_first_frame) {
    g.store().set_int("sound", 1);
    // Both start at the opposite of the expected value, so the checks pass only if both callbacks
    // were called.
    bool soundon = true, musicon = false;
    sm->soundswitch = [&](bool v) { soundon = v; };
    sm->musicswitch = [&](bool v) { musicon = v; };
    run(0.02);
    EXPECT_FALSE(soundon);
    EXPECT_TRUE(musicon);  // a missing "music" key counts as on
}

struct music_game : sound_game {
    engine::audio_source* source = nullptr;
    torvane::fademusic* fader = nullptr;

    void build(bool music_on, bool opening = false) {
        // The choice is stored before the components are added, because a test expects the source
        // to be off right after build, with no frame run.
        if (!music_on) g.store().set_int("music", 1);
        auto* o = g.create("Audio Listener");
        source = o->add<engine::audio_source>();
        source->clip = engine::make_clip("music", engine::synth::pcm{engine::synth::sample_rate, std::vector<float>(44100, 0.1f)});
        source->loop = true;
        fader = o->add<torvane::fademusic>();
        if (opening) o->add<torvane::openingmusic>();
    }
};

TEST_F(music_game, startmusic_plays_after_a_second_when_music_is_on) {
    build(true);
    fader->startmusic();
    // 54 frames stop short of the one-second delay, and the 12 that follow bring the total to 1.1
    // s.
    run(0.9);
    EXPECT_FALSE(source->is_playing());
    run(0.2);
    EXPECT_TRUE(source->is_playing());
    fader->stopmusic();
    EXPECT_FALSE(source->is_playing());
}

TEST_F(music_game, with_music_off_the_source_stays_off_and_fades_do_nothing) {
    build(false);
    EXPECT_FALSE(source->enabled());
    fader->startmusic();
    run(1.5);
    EXPECT_FALSE(source->is_playing());
    // 0.7 is neither end of a fade, so finding it unchanged shows that fadeout did not touch the
    // volume.
    source->set_volume(0.7f);
    fader->fadeout();
    run(1.2);
    EXPECT_FLOAT_EQ(source->volume(), 0.7f);
}

TEST_F(music_game, fades_tween_the_volume_over_a_second) {
    build(true);
    fader->fadeout();
    run(1.1);
    EXPECT_FLOAT_EQ(source->volume(), 0.f);
    fader->fadein();
    run(0.5);
    // Halfway, only the open range is checked, so the test does not depend on the shape of the
    // easing.
    EXPECT_GT(source->volume(), 0.f);
    EXPECT_LT(source->volume(), 1.f);
    run(0.6);
    EXPECT_FLOAT_EQ(source->volume(), 1.f);
}

TEST_F(music_game, togglemusic_switches_the_scene_music_and_stores_the_choice) {
    build(true);
    sm->togglemusic(false);
    EXPECT_EQ(g.store().get_int("music"), 1);
    EXPECT_FALSE(source->enabled());
    EXPECT_FALSE(source->is_playing());
    sm->togglemusic(true);
    EXPECT_EQ(g.store().get_int("music"), 0);
    EXPECT_TRUE(source->is_playing());
}

TEST_F(music_game, first_run_keeps_the_menu_silent_until_the_name_is_settled) {
    build(true, true);
    // Silence must hold against both ways of starting: the source's own start on awake and the
    // fader's delayed one.
    source->play_on_awake = true;  // as the scenes build it
    fader->startmusic();
    run(1.5);
    EXPECT_FALSE(source->is_playing());
    // The login settles the name: the music comes on at once.
    torvane::openingmusic::namesettled(g);
    run(0.1);
    EXPECT_TRUE(source->is_playing());

    // A later run is played by a second game on the same clock. Its store gets the first-login key
    // before the components are added, so the opening music has nothing to wait for.
    engine::game second{[this] {
        engine::game_config c;
        c.clock = &clock;
        return c;
    }()};
    engine::game::scope s2(second);
    second.store().set_int("loggedinfirsttime", 1);
    auto* o = second.create("Audio Listener");
    auto* src = o->add<engine::audio_source>();
    src->clip = engine::make_clip("music", engine::synth::pcm{engine::synth::sample_rate, std::vector<float>(44100, 0.1f)});
    auto* f = o->add<torvane::fademusic>();
    o->add<torvane::openingmusic>();
    second.frame();
    f->startmusic();
    // 90 frames are 1.5 s, past the fader's one-second delay. This source has no play_on_awake, so
    // startmusic is what makes it sound.
    for (int i = 0; i < 90; ++i) {
        clock.advance(1.0 / 60);
        second.frame();
    }
    EXPECT_TRUE(src->is_playing());
}

}  // namespace
