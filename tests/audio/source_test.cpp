// The audio service without a device: what plays, where, for how long, and the source component's
// switches and fades, all tracked on the game's clock.
#include <gtest/gtest.h>

#include "audio/audio.h"
#include "audio/audio_listener.h"
#include "audio/audio_source.h"
#include "engine/game.h"

namespace {

// Checks the audio service and its components by their bookkeeping alone, on a game whose time
// moves only when run advances the manual clock. One-shots go through the service and are read
// back from its history and counters, while sources, fades and the listener are components that
// need frames to progress. tone_clip supplies sines of a chosen length, so each wait can be set
// just short of a clip's end or past it.
engine::audio_clip tone_clip(const char* name, float seconds) {
    return engine::make_clip(name, engine::synth::pcm{engine::synth::sample_rate,
                                                      engine::synth::tone(engine::synth::wave::sine, seconds, 440.f)});
}

struct silent_game : ::testing::Test {
    engine::manual_clock clock;
    engine::game g{[this] {
        engine::game_config c;
        c.clock = &clock;
        return c;
    }()};
    engine::game::scope scope{g};

    void run(double seconds) {
        for (int i = 0; i < int(seconds * 60 + 0.5); ++i) {
            clock.advance(1.0 / 60);
            g.frame();
        }
    }
};

TEST_F(silent_game, headless_game_opens_no_device_but_records_one_shots) {
    auto& a = engine::audio::of(g);
    EXPECT_FALSE(a.has_device());
    auto clip = tone_clip("beep", 0.5f);
    a.play_at(clip, {3, 0, 1});
    a.play_interface(clip, 0.5f);
    ASSERT_EQ(a.history().size(), 2u);
    EXPECT_EQ(a.history()[0].clip, "beep");
    EXPECT_TRUE(a.history()[0].spatial);
    EXPECT_EQ(a.history()[0].position, engine::vec3(3, 0, 1));
    EXPECT_FALSE(a.history()[1].spatial);
    EXPECT_FLOAT_EQ(a.history()[1].volume, 0.5f);
    EXPECT_EQ(a.one_shots_playing(), 2u);
    // After 24 frames (0.4 s) both half-second clips still count as playing. 12 more frames pass
    // their end, and the voices are given back without a device reporting it.
    run(0.4);
    EXPECT_EQ(a.one_shots_playing(), 2u);
    run(0.2);
    EXPECT_EQ(a.one_shots_playing(), 0u);
}

TEST_F(silent_game, a_full_voice_pool_gives_way_to_the_newest_sound) {
    auto& a = engine::audio::install(g, engine::audio_options{false, 4, 80, 3});
    auto clip = tone_clip("beep", 2.f);
    // No frame passes here, so none of the two-second clips can run out. Three playing after five
    // plays means that two had to give up their voices, while the total still counts all five.
    for (int i = 0; i < 5; ++i) a.play_at(clip, {float(i), 0, 0});
    EXPECT_EQ(a.one_shots_playing(), 3u);
    EXPECT_EQ(a.plays_total(), 5u);
}

TEST_F(silent_game, source_plays_loops_stops_and_respects_its_switch) {
    auto* o = g.create("Music");
    auto* s = o->add<engine::audio_source>();
    s->clip = tone_clip("loop", 0.5f);

    struct step {
        const char* what;
        bool loop;
        bool enabled;
        double wait;
        bool playing;
    } steps[] = {
        {"a once clip ends with its length", false, true, 0.6, false},
        {"a loop keeps going", true, true, 2.0, true},
        {"a disabled source does not play", false, false, 0.0, false},
    };
    for (auto& st : steps) {
        SCOPED_TRACE(st.what);
        // Stopping first keeps the previous row's playback from deciding this one. The switch is
        // set before play because a disabled source must ignore the call, not start and then fall
        // silent.
        s->stop();
        s->set_enabled(st.enabled);
        s->loop = st.loop;
        s->play();
        run(st.wait);
        EXPECT_EQ(s->is_playing(), st.playing);
    }

    s->set_enabled(true);
    s->loop = true;
    s->play();
    ASSERT_TRUE(s->is_playing());
    s->set_enabled(false);  // switching a source off silences it
    EXPECT_FALSE(s->is_playing());
}

TEST_F(silent_game, play_on_awake_starts_on_the_first_frame_and_on_each_switch_on) {
    auto& a = engine::audio::of(g);
    auto* s = g.create("Audio Listener")->add<engine::audio_source>();
    s->clip = tone_clip("music", 1.f);
    s->loop = true;
    s->play_on_awake = true;
    EXPECT_FALSE(s->is_playing());
    run(0.05);
    EXPECT_TRUE(s->is_playing());
    s->set_enabled(false);
    // Switching on starts the clip at once, with no frame in between. The two plays counted below
    // are this one and the one on the first frame.
    s->set_enabled(true);
    EXPECT_TRUE(s->is_playing());
    EXPECT_EQ(a.plays_total(), 2u);
}

TEST_F(silent_game, volume_fade_is_a_tween_on_the_source) {
    auto* s = g.create("Music")->add<engine::audio_source>();
    // With linear easing, half a second of the one-second fade from full volume lands on 0.5. The
    // tolerance covers a frame of rounding.
    s->fade_volume(0.f, 1.f).set_ease(engine::ease::linear);
    run(0.5);
    EXPECT_NEAR(s->volume(), 0.5f, 0.05f);
    // The source is the key of its own fade, so stopping by it ends the tween and leaves the
    // volume where it was.
    engine::tweens::stop(s);
    run(0.5);
    EXPECT_NEAR(s->volume(), 0.5f, 0.05f);
    s->fade_volume(1.f, 1.f);
    run(1.1);
    EXPECT_FLOAT_EQ(s->volume(), 1.f);
}

TEST_F(silent_game, listener_follows_its_object) {
    auto* cam = g.create("Camera");
    cam->add<engine::audio_listener>();
    cam->set_position({1, 2, 3});
    cam->set_euler_angles({0, 90, 0});
    // The listener's pose reaches the service during a frame. A yaw of 90 degrees turns +Z to +X,
    // hence the x of 1 below.
    run(0.02);
    auto& a = engine::audio::of(g);
    EXPECT_EQ(a.listener_position(), engine::vec3(1, 2, 3));
    engine::vec3 fwd = a.listener_rotation() * engine::vec3{0, 0, 1};
    EXPECT_NEAR(fwd.x, 1.f, 1e-4f);
}

}  // namespace
