/*
 * Builds sound as plain float buffers in three stages. Source functions turn a length in seconds
 * into samples, shaping functions change a buffer in place, and mix and normalize assemble the
 * layers and set the level. Oscillator phase, filter history and noise state live in local
 * objects, so calls do not affect one another and equal arguments give equal output. Mixing does
 * not limit the sum, so a caller normalizes last, and level-dependent steps such as drive react to
 * whatever comes before them.
 */
#include "audio/synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace engine::synth {

namespace {
constexpr double two_pi = 2.0 * std::numbers::pi;
}

// Note 69 is 440 Hz and every 12 notes double it, so 81 gives 880 Hz.
float midi_to_hz(float note) { return 440.f * std::exp2((note - 69.f) / 12.f); }

float sweep::at(float fraction) const {
    fraction = std::clamp(fraction, 0.f, 1.f);
    // The exponential glide needs two positive ends, since it uses their ratio; otherwise the
    // glide is linear. From 100 to 400 Hz the halfway point is 200 Hz, equal steps in pitch, not
    // 250.
    if (from <= 0 || to <= 0) return from + (to - from) * fraction;
    return from * std::pow(to / from, fraction);
}

float envelope::at(float t) const {
    if (t < 0) return 0;
    if (t < attack) return attack > 0 ? t / attack : 1.f;
    t -= attack;
    if (t < hold) return 1.f;
    t -= hold;
    // Past the release the result is exactly zero, so a buffer longer than its envelope ends in
    // silence. This test also keeps a zero release from dividing by zero.
    if (release <= 0 || t >= release) return 0;
    // exp(-6.9) ~ -60 dB at the end of the release.
    return std::exp(-6.9f * t / release) * (1.f - t / release * 0.05f);
}

float noise_source::next() {
    // Xorshift would stay at zero forever from a zero state, which is why the constructor replaces
    // a zero seed with 1. The last step maps the 32-bit state onto the range from -1 to 1.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return float(state_) / 2147483648.f - 1.f;
}

float noise_source::uniform(float lo, float hi) { return lo + (hi - lo) * (next() * 0.5f + 0.5f); }

biquad::biquad(kind k, float freq, float q, int rate) : kind_(k), rate_(rate) { set(freq, q); }

void biquad::set(float freq, float q) {
    // The limits keep the filter below half the sample rate, at most 19845 Hz for 44100, and the
    // floor on q prevents a division by zero. Only coefficients change here; the sample history
    // stays, so a sweep can call this mid-buffer without restarting the filter.
    freq = std::clamp(freq, 10.f, float(rate_) * 0.45f);
    q = std::max(q, 0.05f);
    double w = two_pi * freq / rate_;
    double cw = std::cos(w), alpha = std::sin(w) / (2.0 * q);
    double b0, b1, b2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
    switch (kind_) {
        case kind::lowpass:
            b0 = (1 - cw) / 2, b1 = 1 - cw, b2 = (1 - cw) / 2;
            break;
        case kind::highpass:
            b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2;
            break;
        default:  // band-pass with a peak gain of 1
            b0 = alpha, b1 = 0, b2 = -alpha;
            break;
    }
    b0_ = float(b0 / a0), b1_ = float(b1 / a0), b2_ = float(b2 / a0);
    a1_ = float(a1 / a0), a2_ = float(a2 / a0);
}

float biquad::process(float x) {
    float y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    // The older slots take their values before the newer ones are overwritten, so this order
    // matters.
    x2_ = x1_, x1_ = x, y2_ = y1_, y1_ = y;
    return y;
}

float oscillator(wave w, double phase) {
    // Keeps only the position within the cycle; floor makes this work for negative phases too, so
    // -0.25 becomes 0.75.
    double p = phase - std::floor(phase);
    switch (w) {
        case wave::sine:
            return float(std::sin(two_pi * p));
        case wave::triangle:
            return float(p < 0.5 ? 4 * p - 1 : 3 - 4 * p);
        case wave::saw:
            return float(2 * p - 1);
        case wave::square:
            return p < 0.5 ? 1.f : -1.f;
    }
    return 0;
}

buffer tone(wave w, float seconds, sweep pitch, float amplitude) {
    buffer b(frames(seconds));
    double phase = 0;
    const float n = float(std::max<size_t>(b.size(), 1));
    const bool steady = pitch.from == pitch.to;
    const double step = pitch.from / double(sample_rate);
    for (size_t i = 0; i < b.size(); ++i) {
        b[i] = amplitude * oscillator(w, phase);
        // Phase is accumulated step by step, so a changing pitch bends the wave without a jump.
        // Whole cycles are dropped now and then to keep precision, which leaves the waveform
        // unchanged.
        phase += steady ? step : pitch.at(float(i) / n) / sample_rate;
        if (phase > 1e6) phase -= std::floor(phase);
    }
    return b;
}

buffer unison(wave w, float seconds, sweep pitch, int voices, float detune_cents, float amplitude) {
    buffer out(frames(seconds), 0.f);
    voices = std::max(voices, 1);
    for (int v = 0; v < voices; ++v) {
        // Voices spread evenly from -1 to 1 around the pitch. Three voices at 9 cents get ratios
        // of about 0.9948, 1 and 1.0052, and each has a third of the amplitude so the sum stays
        // within it.
        float spread = voices == 1 ? 0.f : (float(v) / float(voices - 1) * 2.f - 1.f);
        float ratio = std::exp2(spread * detune_cents / 1200.f);
        sweep p{pitch.from * ratio, pitch.to * ratio};
        buffer b = tone(w, seconds, p, amplitude / float(voices));
        // Each voice starts at its own phase so the copies do not sum to one loud click.
        size_t offset = b.empty() ? 0 : size_t(v) * 37 % b.size();
        for (size_t i = 0, j = offset; i < out.size(); ++i, j = j + 1 == b.size() ? 0 : j + 1) out[i] += b[j];
    }
    return out;
}

buffer fm(float seconds, sweep pitch, float ratio, float index, float index_end, float amplitude) {
    buffer b(frames(seconds));
    double carrier = 0, modulator = 0;
    const float n = float(std::max<size_t>(b.size(), 1));
    for (size_t i = 0; i < b.size(); ++i) {
        float f = float(i) / n;
        // The depth moves in a straight line, so with 2.5 falling to 0.2 it is 1.35 halfway. Less
        // modulation means fewer overtones, so the sound grows purer as it dies.
        float depth = index + (index_end - index) * f;
        b[i] = amplitude * float(std::sin(two_pi * carrier + depth * std::sin(two_pi * modulator)));
        float hz = pitch.at(f);
        carrier += hz / sample_rate;
        modulator += hz * ratio / sample_rate;
    }
    return b;
}

buffer noise(float seconds, uint32_t seed, float amplitude) {
    buffer b(frames(seconds));
    noise_source n(seed);
    for (auto& s : b) s = amplitude * n.next();
    return b;
}

buffer pluck(float seconds, float freq, float damping, uint32_t seed) {
    buffer out(frames(seconds));
    // The delay line's length sets the pitch: 440 Hz gives 100 samples. Frequencies under 20 Hz
    // are raised to 20, which bounds the line, and two samples is the least that has a neighbour
    // to average.
    size_t period = std::max<size_t>(2, size_t(float(sample_rate) / std::max(freq, 20.f)));
    buffer line(period);
    noise_source n(seed);
    for (auto& s : line) s = n.next();
    // A soft first pass over the burst: a warmer, less scratchy attack.
    for (size_t i = 1; i < line.size(); ++i) line[i] = 0.5f * (line[i] + line[i - 1]);
    size_t pos = 0;
    // Each trip round the loop averages neighbours (losing highs first, like a real string) and
    // loses a little more by `damping`.
    float keep = 0.5f * std::clamp(1.f - damping * 0.05f, 0.f, 1.f);
    for (auto& s : out) {
        size_t next = (pos + 1) % period;
        float v = line[pos];
        line[pos] = keep * (v + line[next]);
        s = v;
        pos = next;
    }
    return out;
}

void shape(buffer& b, const envelope& e, int rate) {
    for (size_t i = 0; i < b.size(); ++i) b[i] *= e.at(float(i) / float(rate));
}

void fade_out(buffer& b, float seconds, int rate) {
    size_t n = std::min(b.size(), frames(seconds, rate));
    // Counts back from the end, so the final sample is multiplied by zero. With n at zero the loop
    // does not run and nothing is divided.
    for (size_t i = 0; i < n; ++i) b[b.size() - 1 - i] *= float(i) / float(n);
}

void fade_in(buffer& b, float seconds, int rate) {
    size_t n = std::min(b.size(), frames(seconds, rate));
    for (size_t i = 0; i < n; ++i) b[i] *= float(i) / float(n);
}

void gain(buffer& b, float g) {
    for (auto& s : b) s *= g;
}

void drive(buffer& b, float amount) {
    // Dividing by the curve's value at 1 keeps a full-scale sample at full scale while quieter
    // ones rise: with an amount of 1, 0.5 becomes about 0.79.
    float norm = std::tanh(1.f + amount);
    for (auto& s : b) s = std::tanh(s * (1.f + amount)) / norm;
}

namespace {
void filter(buffer& b, biquad::kind k, sweep f, float q) {
    // Each call starts with an empty history, so filtering twice is two separate passes with a
    // steeper combined slope.
    biquad bq(k, f.from, q);
    const bool moving = f.from != f.to;
    const float n = float(std::max<size_t>(b.size(), 1));
    for (size_t i = 0; i < b.size(); ++i) {
        // Recomputing the coefficients every 32 samples is smooth enough and cheap.
        if (moving && i % 32 == 0) bq.set(f.at(float(i) / n), q);
        b[i] = bq.process(b[i]);
    }
}
}  // namespace

void lowpass(buffer& b, sweep cutoff, float q) { filter(b, biquad::kind::lowpass, cutoff, q); }
void highpass(buffer& b, sweep cutoff, float q) { filter(b, biquad::kind::highpass, cutoff, q); }
void bandpass(buffer& b, sweep centre, float q) { filter(b, biquad::kind::bandpass, centre, q); }

void tremolo(buffer& b, float rate_hz, float depth, int rate) {
    for (size_t i = 0; i < b.size(); ++i) {
        // m runs from 0 to 1, so the gain moves between 1 - depth and 1 and never boosts. It
        // starts halfway: a depth of 0.9 begins at 0.55.
        float m = 0.5f + 0.5f * float(std::sin(two_pi * rate_hz * double(i) / rate));
        b[i] *= 1.f - depth * m;
    }
}

void echo(buffer& b, float delay_seconds, float feedback, int repeats, int rate) {
    size_t d = frames(delay_seconds, rate);
    if (d == 0 || repeats <= 0) return;
    size_t original = b.size();
    b.resize(original + d * size_t(repeats), 0.f);
    // Repeats are taken from this untouched copy. Reading from b instead would pick up echoes
    // already added wherever the delay is shorter than the sound.
    buffer dry(b.begin(), b.begin() + long(original));
    float g = 1;
    for (int r = 1; r <= repeats; ++r) {
        g *= feedback;
        for (size_t i = 0; i < original; ++i) b[i + d * size_t(r)] += dry[i] * g;
    }
}

void mix(buffer& dst, const buffer& src, float at_seconds, float g, int rate) {
    // A negative start is treated as zero. dst only ever grows, so a short layer never cuts a
    // longer one.
    size_t at = frames(std::max(at_seconds, 0.f), rate);
    if (dst.size() < at + src.size()) dst.resize(at + src.size(), 0.f);
    for (size_t i = 0; i < src.size(); ++i) dst[at + i] += src[i] * g;
}

float peak(const buffer& b) {
    float p = 0;
    for (float s : b) p = std::max(p, std::fabs(s));
    return p;
}

float rms(const buffer& b) {
    if (b.empty()) return 0;
    // Summed in double, so small squares are not lost against a large total in a long clip.
    double sum = 0;
    for (float s : b) sum += double(s) * s;
    return float(std::sqrt(sum / double(b.size())));
}

void normalize(buffer& b, float target) {
    float p = peak(b);
    // Quiet buffers are raised as well as loud ones lowered: a peak of 0.3 with a target of 0.9
    // gives a gain of 3. The threshold avoids dividing by a zero peak.
    if (p > 1e-9f) gain(b, target / p);
}

}  // namespace engine::synth
