// The sound recipes: every clip sounds, has a length that fits what it marks, and no two sound alike.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "audio/sound_recipes.h"

namespace {

using engine::synth::pcm;

bool is_music(const std::string& name) { return name.rfind("music_", 0) == 0; }

// Energy at 16 log-spaced frequencies (Goertzel) and the loudness over 12 slices of the clip,
// each part normalised: what a listener tells sounds apart by (timbre and shape in time).
std::vector<double> fingerprint(const pcm& p) {
    std::vector<double> f;
    const auto& s = p.samples;
    double total = 0;
    for (int b = 0; b < 16; ++b) {
        double hz = 80.0 * std::pow(10000.0 / 80.0, b / 15.0);
        double k = 2 * std::cos(2 * std::numbers::pi * hz / p.rate), s1 = 0, s2 = 0;
        for (float x : s) {
            double s0 = x + k * s1 - s2;
            s2 = s1, s1 = s0;
        }
        double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        f.push_back(std::sqrt(std::max(power, 0.0)));
        total += f.back();
    }
    for (auto& v : f) v /= total > 0 ? total : 1;
    size_t slice = s.size() / 12;
    double envtotal = 0;
    for (int i = 0; i < 12; ++i) {
        double e = 0;
        for (size_t j = i * slice; j < (i + 1) * slice; ++j) e += double(s[j]) * s[j];
        f.push_back(std::sqrt(e));
        envtotal += f.back();
    }
    for (size_t i = 16; i < f.size(); ++i) f[i] /= envtotal > 0 ? envtotal : 1;
    f.push_back(std::log(p.seconds()));  // length counts as much as a whole profile
    return f;
}

double distance(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(d);
}

TEST(sound_recipes, every_clip_is_audible_and_fits_its_use) {
    ASSERT_FALSE(engine::sound_recipe_names().empty());
    for (const auto& name : engine::sound_recipe_names()) {
        SCOPED_TRACE(name);
        const pcm& p = engine::cached_sound_recipe(name);
        ASSERT_EQ(p.rate, engine::synth::sample_rate);
        float peak = engine::synth::peak(p.samples), rms = engine::synth::rms(p.samples);
        EXPECT_LE(peak, 1.f);
        EXPECT_GT(peak, 0.5f);
        EXPECT_GT(rms, 0.02f);
        for (float s : p.samples) ASSERT_TRUE(std::isfinite(s));
        if (is_music(name)) {
            EXPECT_GE(p.seconds(), 8.0);
            EXPECT_LE(p.seconds(), 40.0);
        } else {
            // An effect answers an action: short, but long enough to be heard.
            EXPECT_GE(p.seconds(), 0.04);
            EXPECT_LE(p.seconds(), 2.5);
        }
    }
}

TEST(sound_recipes, effects_end_without_a_click_and_music_loops_without_a_seam) {
    for (const auto& name : engine::sound_recipe_names()) {
        SCOPED_TRACE(name);
        const auto& s = engine::cached_sound_recipe(name).samples;
        ASSERT_GT(s.size(), 2u);
        if (is_music(name))
            EXPECT_LT(std::fabs(s.back() - s.front()), 0.2f);  // the jump from the end back to the start
        else
            EXPECT_LT(std::fabs(s.back()), 0.01f);
    }
}

TEST(sound_recipes, no_two_clips_sound_alike) {
    const auto& names = engine::sound_recipe_names();
    std::vector<std::vector<double>> prints;
    for (const auto& n : names) prints.push_back(fingerprint(engine::cached_sound_recipe(n)));
    for (size_t i = 0; i < names.size(); ++i)
        for (size_t j = i + 1; j < names.size(); ++j)
            EXPECT_GT(distance(prints[i], prints[j]), 0.06) << names[i] << " and " << names[j];
}

TEST(sound_recipes, unknown_name_gives_an_empty_clip) {
    EXPECT_FALSE(engine::has_sound_recipe("no_such_sound"));
    EXPECT_TRUE(engine::render_sound_recipe("no_such_sound").empty());
}

}  // namespace
