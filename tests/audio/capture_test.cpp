// What would be heard: OpenAL Soft's wave writer records the mix to a file, and the file shows the
// one-shots where they were played, panned to the side they came from.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/sound_recipes.h"
#include "engine/game.h"

namespace {

namespace fs = std::filesystem;

// Plays one clip to the right of the listener and then to the left on a real OpenAL Soft device,
// and measures the file that comes out. read_wave splits the file into two float channels,
// loud_regions finds the stretches where something sounds, and energy weighs the channels against
// each other inside one stretch. The order matters: the environment variables must be set before
// the audio service is installed, and the file may be read only after the game's block has ended.
struct stereo {
    int rate = 0;
    std::vector<float> left, right;
};

// A RIFF/WAVE file of 16-bit or float stereo frames.
bool read_wave(const fs::path& path, stereo& out) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> d((std::istreambuf_iterator<char>(in)), {});
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0) return false;
    uint16_t format = 0, channels = 0, bits = 0;
    size_t pos = 12;
    // The fields are copied out with memcpy because a chunk can start at an offset that is not
    // aligned for a 32-bit read.
    auto u32 = [&](size_t p) { uint32_t v; std::memcpy(&v, d.data() + p, 4); return v; };
    auto u16 = [&](size_t p) { uint16_t v; std::memcpy(&v, d.data() + p, 2); return v; };
    while (pos + 8 <= d.size()) {
        uint32_t size = u32(pos + 4);
        if (std::memcmp(d.data() + pos, "fmt ", 4) == 0) {
            format = u16(pos + 8), channels = u16(pos + 10), out.rate = int(u32(pos + 12)), bits = u16(pos + 22);
            if (format == 0xFFFE) format = u16(pos + 32);  // extensible: the sub-format's tag
        } else if (std::memcmp(d.data() + pos, "data", 4) == 0) {
            // A writer that streams may leave the size as 0 or all ones. The data then runs to the
            // end of the file, and min keeps a stated size from reaching past it.
            size_t end = std::min(d.size(), pos + 8 + size_t(size == 0xFFFFFFFF || size == 0 ? d.size() : size));
            size_t frame = size_t(channels) * bits / 8;
            if (channels < 2 || frame == 0) return false;
            // The step is a whole frame of all channels, so with more than two channels the first
            // two are kept. A cut frame at the end is dropped.
            for (size_t p = pos + 8; p + frame <= end; p += frame) {
                float l, r;
                if (format == 3 && bits == 32) {
                    std::memcpy(&l, d.data() + p, 4), std::memcpy(&r, d.data() + p + 4, 4);
                } else if (format == 1 && bits == 16) {
                    l = int16_t(u16(p)) / 32768.f, r = int16_t(u16(p + 2)) / 32768.f;
                } else {
                    return false;
                }
                out.left.push_back(l), out.right.push_back(r);
            }
            return true;
        }
        // RIFF pads chunks to an even length: a chunk of 5 bytes moves the position by 8 + 5 + 1 =
        // 14.
        pos += 8 + size + (size & 1);
    }
    return false;
}

// Runs of loud 10 ms windows, as [first, last) sample ranges.
std::vector<std::pair<size_t, size_t>> loud_regions(const stereo& s) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t w = size_t(s.rate / 100);
    size_t quiet = 0;
    for (size_t i = 0; i + w <= s.left.size(); i += w) {
        double e = 0;
        for (size_t j = i; j < i + w; ++j) e += s.left[j] * s.left[j] + s.right[j] * s.right[j];
        bool loud = std::sqrt(e / double(w)) > 0.01;
        if (loud) {
            // Up to 5 quiet windows (50 ms) stay inside the same region, so a short dip in a
            // sound's tail does not split it. The sixth makes the next loud window open a new
            // region.
            if (out.empty() || quiet > 5) out.push_back({i, i + w});
            out.back().second = i + w;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return out;
}

// The sum is not divided by the length, so two results compare fairly only over the same range.
double energy(const std::vector<float>& c, std::pair<size_t, size_t> r) {
    double e = 0;
    for (size_t i = r.first; i < r.second; ++i) e += c[i] * c[i];
    return e;
}

TEST(audio_capture, one_shots_are_heard_from_the_side_they_were_played_on) {
    fs::path dir = fs::temp_directory_path() / ("torvane-audio-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path wav = dir / "capture.wav", conf = dir / "alsoft.conf";
    // With plain stereo and no HRTF, the side shows as a level difference between the channels,
    // which is what energy compares. The int16 samples are one of the two formats read_wave takes.
    std::ofstream(conf) << "[general]\nchannels=stereo\nsample-type=int16\nfrequency=44100\nhrtf=false\n"
                        << "[wave]\nfile=" << wav.string() << "\n";
    ::setenv("ALSOFT_DRIVERS", "wave", 1);
    ::setenv("ALSOFT_CONF", conf.c_str(), 1);

    engine::manual_clock clock;
    engine::game_config cfg;
    cfg.clock = &clock;
    {
        engine::game g(cfg);
        engine::game::scope scope(g);
        auto& a = engine::audio::install(g, engine::audio_options{});
        ASSERT_TRUE(a.has_device()) << "OpenAL Soft's wave writer did not open";
        auto clip = engine::recipe_clip("knife_hit_wood");
        ASSERT_TRUE(clip);
        // Listener at the origin looking along +Z: +X is its right.
        a.set_listener({0, 0, 0}, engine::identity_rotation);
        a.play_at(clip, {3, 0, 0});
        // The device mixes in real time, so the manual clock cannot space the hits and the thread
        // has to sleep. 900 ms outlasts the 0.6 s allowed for a hit and leaves the silence that
        // separates the two regions.
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        a.play_at(clip, {-3, 0, 0});
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
    }  // closing the device finishes the file

    stereo s;
    ASSERT_TRUE(read_wave(wav, s));
    auto regions = loud_regions(s);
    ASSERT_EQ(regions.size(), 2u) << "two one-shots, apart in time";
    double len = double(regions[0].second - regions[0].first) / s.rate;
    EXPECT_GT(len, 0.05);
    EXPECT_LT(len, 0.6);
    EXPECT_GT(energy(s.right, regions[0]), 2 * energy(s.left, regions[0])) << "first hit was on the right";
    EXPECT_GT(energy(s.left, regions[1]), 2 * energy(s.right, regions[1])) << "second hit was on the left";
    fs::remove_all(dir);
}

}  // namespace
