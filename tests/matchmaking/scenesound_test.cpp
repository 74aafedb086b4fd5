// The sound of the shipped scenes as the program builds them: the persistent sound manager, each
// scene's "Audio Listener" with its music and fader, the ears on the camera the player looks
// through, and what a duel sounds like, captured from the mixer into a WAV file (the loopback
// capture behind --audio-out) and compared with what the game asked to play.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "audio/audio.h"
#include "audio/audio_listener.h"
#include "audio/audio_source.h"
#include "data/keys.h"
#include "duel/input.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "road_harness.h"
#include "support/fademusic.h"
#include "support/openingmusic.h"
#include "support/soundmanager.h"

namespace {

namespace fs = std::filesystem;
using road_test::road_harness;

// 16-bit stereo frames of the capture, as mono levels (mean of both sides).
std::vector<float> readcapture(const fs::path& path, int& rate) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> d((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> out;
    if (d.size() < 44 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 36, "data", 4) != 0)
        return out;
    uint32_t r = 0, bytes = 0;
    std::memcpy(&r, d.data() + 24, 4);
    std::memcpy(&bytes, d.data() + 40, 4);
    rate = int(r);
    size_t end = std::min(d.size(), size_t(44) + bytes);
    for (size_t p = 44; p + 4 <= end; p += 4) {
        int16_t l, rr;
        std::memcpy(&l, d.data() + p, 2);
        std::memcpy(&rr, d.data() + p + 2, 2);
        out.push_back((float(l) + float(rr)) / 65536.f);
    }
    return out;
}

// Root mean square of [from, to) seconds of the capture.
double rms(const std::vector<float>& s, int rate, double from, double to) {
    size_t a = size_t(std::max(0.0, from * rate)), b = std::min(s.size(), size_t(std::max(0.0, to * rate)));
    if (b <= a) return 0;
    double e = 0;
    for (size_t i = a; i < b; ++i) e += double(s[i]) * s[i];
    return std::sqrt(e / double(b - a));
}

engine::object* audiolistener(engine::game& g) {
    engine::game::scope s(g);
    return g.find("Audio Listener");
}

// What every scene must hold for sound: the sound manager (one, kept across loads), the music
// holder with its source, fader and opening switch, and exactly one enabled listener.
void expectsoundplaced(engine::game& g, torvane::soundmanager* persistent, const std::string& music) {
    engine::game::scope s(g);
    EXPECT_EQ(torvane::soundmanager::ins(), persistent);
    EXPECT_EQ(g.find_all_of_type<torvane::soundmanager>().size(), 1u);
    engine::object* al = audiolistener(g);
    ASSERT_NE(al, nullptr);
    auto* src = al->get<engine::audio_source>();
    ASSERT_NE(src, nullptr);
    ASSERT_TRUE(src->clip);
    EXPECT_EQ(src->clip->name, music);
    EXPECT_TRUE(src->loop);
    EXPECT_NE(al->get<torvane::fademusic>(), nullptr);
    EXPECT_NE(al->get<torvane::openingmusic>(), nullptr);
    int enabled = 0;
    for (auto* l : g.find_all_of_type<engine::audio_listener>()) enabled += l->enabled() ? 1 : 0;
    EXPECT_EQ(enabled, 1);
}

struct played {
    std::string clip;
    double time;
};

struct scenesound : ::testing::TestWithParam<int> {
    fs::path wav = fs::temp_directory_path() / ("torvane-scenesound-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(GetParam()) + ".wav");
    double capturestart = 0;
    std::optional<road_harness> h;
    void SetUp() override {
        bool first = true;  // the harness sets up A first
        h.emplace([this, &first](engine::game& g) {
            if (!first) return;
            first = false;
            engine::audio_options o;
            o.capture_path = wav.string();
            ASSERT_TRUE(engine::audio::install(g, o).capturing());
            capturestart = g.time();
        });
        ASSERT_TRUE(h->started());
    }
    void TearDown() override { fs::remove(wav); }
};

TEST_P(scenesound, menu_and_duel_are_heard_as_the_player_meets_them) {
    const int level = GetParam();
    engine::game& a = h->a;
    engine::game& b = h->b;
    torvane::soundmanager* sm = h->in(a, [] { return torvane::soundmanager::ins(); });
    ASSERT_NE(sm, nullptr);
    EXPECT_TRUE(sm->obj().persistent());

    // The menu: heard from the menu camera, its music playing once the login has settled the
    // name (a first run keeps it silent until then).
    h->tick(10);
    EXPECT_FALSE(audiolistener(a)->get<engine::audio_source>()->enabled());
    torvane::openingmusic::namesettled(a);
    h->tick(80);
    expectsoundplaced(a, sm, "music_menu");
    h->in(a, [&] { EXPECT_TRUE(a.find("menucamera")->get<engine::audio_listener>()->enabled()); });
    EXPECT_TRUE(audiolistener(a)->get<engine::audio_source>()->is_playing());
    const double menuend = a.time();

    // The menu's music switch off, then to the duel: only the effects remain to be heard.
    h->in(a, [&] { sm->togglemusic(false); });
    h->setup(a, {"alice", 120, 100, 0, 0});
    h->setup(b, {"bob", 120, 100, 0, 0});
    ASSERT_TRUE(h->connect_both());
    ASSERT_TRUE(h->play(a, level));
    ASSERT_TRUE(h->run_until([&] { return road_harness::client(a).in_room(); }, 3));
    h->run(0.5);
    ASSERT_TRUE(h->play(b, level));
    ASSERT_TRUE(h->run_until([&] { return h->logged(a, "Photon; Starting game"); }, 12));
    EXPECT_EQ(a.scene_index(), level);
    expectsoundplaced(a, sm, "music_duel");
    EXPECT_FALSE(audiolistener(a)->get<engine::audio_source>()->enabled()) << "music is switched off";
    auto* me = h->in(a, [] { return torvane::manager::ins()->currentplayer(); });
    h->in(a, [&] { EXPECT_TRUE(me->lookCamera->get<engine::audio_listener>()->enabled()); });

    // A throw, and what it hits.
    h->run(0.5);
    h->in(a, [&] { me->obj().get<torvane::input>()->command("shoot"); });
    auto& au = engine::audio::of(a);
    auto heard = [&](const std::string& clip) {
        for (auto& p : au.history())
            if (p.clip == clip) return true;
        return false;
    };
    ASSERT_TRUE(h->run_until([&] { return heard("knife_hit_wood") || heard("knife_hit_body"); }, 6));
    h->run(1.0);
    std::vector<played> events;
    for (auto& p : au.history()) events.push_back({p.clip, p.time - capturestart});
    h.reset();  // closes the capture

    int rate = 0;
    auto s = readcapture(wav, rate);
    ASSERT_EQ(rate, engine::audio::capture_rate);
    ASSERT_GT(s.size(), size_t(rate) * 3);
    EXPECT_GT(rms(s, rate, 0.5, menuend - capturestart), 0.02) << "the menu music";

    // Each effect of the duel is above silence where it was played.
    double duelstart = -1;
    for (const char* clip : {"wind_gust", "throw_whoosh", "knife_hit"}) {
        SCOPED_TRACE(clip);
        auto it = std::find_if(events.begin(), events.end(),
                               [&](const played& p) { return p.clip.rfind(clip, 0) == 0; });
        ASSERT_NE(it, events.end());
        EXPECT_GT(rms(s, rate, it->time, it->time + 0.15), 0.003);
        if (duelstart < 0) duelstart = it->time;
    }
    // And nothing is heard in the duel that the game did not ask for (with the music off): every
    // loud moment follows a played clip within its length.
    for (double t = duelstart; t + 0.01 < double(s.size()) / rate; t += 0.01) {
        if (rms(s, rate, t, t + 0.01) < 0.003) continue;
        bool explained = std::any_of(events.begin(), events.end(),
                                     [&](const played& p) { return p.time <= t + 0.02 && t < p.time + 2.5; });
        ASSERT_TRUE(explained) << "sound at " << t << " s that nothing played";
    }
}

INSTANTIATE_TEST_SUITE_P(maps, scenesound, ::testing::Values(1, 2));

}  // namespace
