// A small synthesis toolkit: the game has no sample files, every clip is rendered at start-up from
// oscillators, noise, envelopes and filters. Buffers are mono floats in [-1, 1] at `sample_rate`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine::synth {

inline constexpr int sample_rate = 44100;

struct pcm {
    int rate = sample_rate;
    std::vector<float> samples;

    double seconds() const { return rate > 0 ? double(samples.size()) / rate : 0.0; }
    bool empty() const { return samples.empty(); }
};

enum class wave { sine, triangle, saw, square };

// A frequency that glides exponentially from `from` to `to` over the length of what it drives.
struct sweep {
    float from = 440, to = 440;
    sweep() = default;
    sweep(float f) : from(f), to(f) {}  // NOLINT(google-explicit-constructor): a steady pitch
    sweep(float a, float b) : from(a), to(b) {}
    float at(float fraction) const;
};

// Attack (linear rise), hold (flat), then an exponential fall that reaches about -60 dB at the end
// of `release`.
struct envelope {
    float attack = 0.005f, hold = 0.f, release = 0.3f;
    float length() const { return attack + hold + release; }
    float at(float seconds) const;
};

// Deterministic white noise (xorshift); the same seed renders the same clip on every machine.
class noise_source {
public:
    explicit noise_source(uint32_t seed = 0x9e3779b9u) : state_(seed ? seed : 1u) {}
    float next();
    // Uniform in [lo, hi).
    float uniform(float lo, float hi);

private:
    uint32_t state_;
};

// A biquad section (the usual cookbook forms) with a settable centre for sweeping filters.
class biquad {
public:
    enum class kind { lowpass, highpass, bandpass };
    biquad(kind k, float freq, float q, int rate = sample_rate);
    void set(float freq, float q);
    float process(float x);

private:
    kind kind_;
    int rate_;
    float b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    float x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

using buffer = std::vector<float>;

inline size_t frames(float seconds, int rate = sample_rate) {
    return seconds > 0 ? size_t(seconds * float(rate) + 0.5f) : 0;
}

// ---- sources ----
float oscillator(wave w, double phase);  // phase in cycles
buffer tone(wave w, float seconds, sweep pitch, float amplitude = 1);
// Several detuned copies of a tone (a thicker, chorus-like sound).
buffer unison(wave w, float seconds, sweep pitch, int voices, float detune_cents, float amplitude = 1);
// Frequency modulation: a carrier at `pitch`, a modulator at `ratio` × pitch whose depth falls from
// `index` to `index_end` over the clip. Inharmonic ratios give bells, metal and coins.
buffer fm(float seconds, sweep pitch, float ratio, float index, float index_end, float amplitude = 1);
buffer noise(float seconds, uint32_t seed, float amplitude = 1);
// A plucked string (Karplus-Strong): a noise burst through a tuned, damped delay line.
buffer pluck(float seconds, float freq, float damping, uint32_t seed);

// ---- shaping, in place ----
void shape(buffer& b, const envelope& e, int rate = sample_rate);
void fade_out(buffer& b, float seconds, int rate = sample_rate);
void fade_in(buffer& b, float seconds, int rate = sample_rate);
void gain(buffer& b, float g);
// Soft clipping for grit and loudness.
void drive(buffer& b, float amount);
void lowpass(buffer& b, sweep cutoff, float q = 0.707f);
void highpass(buffer& b, sweep cutoff, float q = 0.707f);
void bandpass(buffer& b, sweep centre, float q);
// Amplitude wobble (a spinning blade, a gust).
void tremolo(buffer& b, float rate_hz, float depth, int rate = sample_rate);
// Repeats that fall by `feedback` each time.
void echo(buffer& b, float delay_seconds, float feedback, int repeats, int rate = sample_rate);

// ---- assembly ----
// Adds `src` × g into `dst` starting at `at_seconds`, growing `dst` as needed.
void mix(buffer& dst, const buffer& src, float at_seconds, float g = 1, int rate = sample_rate);
// Scales so that the loudest sample is `peak`; a silent buffer stays silent.
void normalize(buffer& b, float peak = 0.9f);
float peak(const buffer& b);
float rms(const buffer& b);

float midi_to_hz(float note);

}  // namespace engine::synth
