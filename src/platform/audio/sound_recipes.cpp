/*
 * Renders the game's sounds from code. Each effect recipe builds buffers from tones, noise and
 * filters, layers them with mix and hands the result to finish, which sets the loudness and fades
 * the edges. Music recipes place notes by beat and close with a fold or a crossfade instead,
 * because edge fades would be heard at every repeat. One name table ties names to recipe
 * functions, and the listing, the lookup and the cache all go through it. Noise seeds are
 * constants or come from loop positions, so a recipe renders the same clip each time.
 */
#include "audio/sound_recipes.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace engine {

using namespace engine::synth;  // NOLINT: the recipes read as a list of synthesis steps

namespace {

// The last few milliseconds always fade, so no clip ends on a click.
pcm finish(buffer b, float level = 0.9f) {
    // Layers may sum well past 1 before this point, so the level is set first; the fades only turn
    // samples down and cannot lift the peak again. At 44100 Hz the fade-out covers 265 samples and
    // the fade-in 44, and both outermost samples become zero.
    normalize(b, level);
    fade_out(b, 0.006f);
    fade_in(b, 0.001f);
    return pcm{sample_rate, std::move(b)};
}

// Takes the buffer by value and returns it, so a fresh tone can be shaped inside a mix call; shape
// itself works in place and returns nothing.
buffer enveloped(buffer b, envelope e) {
    shape(b, e);
    return b;
}

// Band-passed noise that swells and dies away: the air moved by a thrown blade.
buffer whoosh(float seconds, sweep centre, float q, float swell, uint32_t seed) {
    buffer b = noise(seconds, seed);
    bandpass(b, centre, q);
    bandpass(b, centre, q * 0.7f);  // a second pass narrows it into a pitched rush
    // Attack and release add up to the clip's length, so the fall ends with the buffer. For 0.34 s
    // and a swell of 0.45 the rise takes 0.153 s and the fall 0.187 s.
    shape(b, envelope{seconds * swell, 0.f, seconds * (1.f - swell)});
    return b;
}

// A metallic ping: inharmonic FM with a short bright decay.
buffer ping(float hz, float seconds, float ratio = 2.76f, float index = 2.5f) {
    return enveloped(fm(seconds, hz, ratio, index, 0.2f), envelope{0.001f, 0.f, seconds});
}

// A sine body that drops to 70% of its pitch, under 8 ms of noise above 3500 Hz for the contact.
// The seed reaches only the noise, so it varies the first instant and leaves the pitch alone.
buffer click(float hz, uint32_t seed) {
    buffer b = enveloped(tone(wave::sine, 0.04f, sweep{hz, hz * 0.7f}), envelope{0.0005f, 0.f, 0.035f});
    buffer n = noise(0.008f, seed, 0.6f);
    highpass(n, 3500.f);
    shape(n, envelope{0.0003f, 0.f, 0.007f});
    mix(b, n, 0);
    return b;
}

// A low body thud: a falling sine with a muffled noise bed.
buffer thud(float hz, float seconds, uint32_t seed) {
    // The pitch ends at 40% of where it began: a 130 Hz thud lands at 52 Hz. The noise bed lasts
    // half as long, so only the low sine is left in the tail.
    buffer b = enveloped(tone(wave::sine, seconds, sweep{hz, hz * 0.4f}), envelope{0.002f, 0.f, seconds});
    buffer n = noise(seconds * 0.5f, seed, 0.5f);
    lowpass(n, sweep{900.f, 200.f});
    shape(n, envelope{0.001f, 0.f, seconds * 0.5f});
    mix(b, n, 0);
    return b;
}

// The FM part gives the metallic partials, and the plain sine at the same pitch keeps the note
// recognisable beneath them. Amplitude scales both, so their balance holds at any loudness.
buffer bell(float hz, float seconds, float amplitude = 1) {
    buffer b = enveloped(fm(seconds, hz, 3.5f, 1.6f, 0.1f, amplitude), envelope{0.002f, 0.f, seconds});
    buffer body = enveloped(tone(wave::sine, seconds, hz, amplitude * 0.6f), envelope{0.002f, 0.f, seconds});
    mix(b, body, 0);
    return b;
}

buffer brass(float hz, float seconds, float amplitude = 1) {
    buffer b = unison(wave::saw, seconds, hz, 3, 9.f, amplitude);
    // The cutoff opens while the note sounds, so it starts dull and grows brighter, as a blown
    // note does.
    lowpass(b, sweep{700.f, 2600.f}, 0.9f);
    shape(b, envelope{0.03f, seconds * 0.45f, seconds * 0.52f});
    return b;
}

// ---- effects ----

pcm knife_hit_body() {
    buffer b = thud(130.f, 0.22f, 11);
    buffer slap = noise(0.035f, 12, 0.8f);
    bandpass(slap, 2200.f, 0.9f);
    shape(slap, envelope{0.0005f, 0.f, 0.03f});
    mix(b, slap, 0);
    buffer grunt = tone(wave::saw, 0.16f, sweep{170.f, 120.f}, 0.35f);
    bandpass(grunt, 650.f, 2.f);
    shape(grunt, envelope{0.01f, 0.03f, 0.12f});
    mix(b, grunt, 0.02f);
    // The distortion depends on the level going in, so it must follow the mixing of all layers and
    // precede finish. Changing a layer's gain above changes the grit as well as the balance.
    drive(b, 1.5f);
    return finish(std::move(b));
}

pcm knife_hit_wood() {
    // Woodblock partials (inharmonic), the blade's quiver, and the tip's bite.
    buffer b;
    // Each row is frequency, amplitude and length in seconds. Higher partials are weaker and
    // shorter, so the knock starts bright and dulls quickly.
    const float partials[][3] = {{210.f, 1.f, 0.2f}, {487.f, 0.6f, 0.12f}, {761.f, 0.35f, 0.07f}};
    for (auto& p : partials)
        mix(b, enveloped(tone(wave::sine, p[2], p[0], p[1]), envelope{0.001f, 0.f, p[2]}), 0);
    buffer bite = noise(0.03f, 21, 0.7f);
    bandpass(bite, 1300.f, 1.1f);
    shape(bite, envelope{0.0005f, 0.f, 0.03f});
    mix(b, bite, 0);
    buffer quiver = tone(wave::triangle, 0.32f, sweep{330.f, 310.f}, 0.25f);
    tremolo(quiver, 28.f, 0.9f);
    shape(quiver, envelope{0.005f, 0.f, 0.3f});
    mix(b, quiver, 0.01f);
    mix(b, ping(2900.f, 0.18f, 1.41f, 1.2f), 0, 0.18f);
    return finish(std::move(b));
}

pcm throw_whoosh() { return finish(whoosh(0.34f, sweep{450.f, 1900.f}, 1.6f, 0.45f, 31)); }

pcm throw_light() { return finish(whoosh(0.22f, sweep{900.f, 2800.f}, 2.2f, 0.35f, 32)); }

pcm throw_heavy_spin() {
    buffer b = whoosh(0.55f, sweep{280.f, 900.f}, 1.3f, 0.5f, 33);
    // At 13 wobbles a second the 0.55 s rush dips about seven times, once for each turn of the
    // blade.
    tremolo(b, 13.f, 0.85f);
    return finish(std::move(b));
}

pcm throw_swish() { return finish(whoosh(0.17f, sweep{1600.f, 4200.f}, 1.8f, 0.3f, 34)); }

pcm throw_ballistic() {
    // A spring lets go: a click, a short twang, then the blade's rush.
    buffer b = click(2400.f, 35);
    buffer twang = tone(wave::saw, 0.16f, sweep{190.f, 120.f}, 0.5f);
    lowpass(twang, 1400.f, 2.f);
    shape(twang, envelope{0.001f, 0.f, 0.15f});
    mix(b, twang, 0.004f);
    mix(b, whoosh(0.2f, sweep{1400.f, 3600.f}, 2.f, 0.2f, 36), 0.01f, 0.9f);
    return finish(std::move(b));
}

pcm throw_butterfly() {
    // The flick of the handles (click-clack) before the throw.
    buffer b = click(1900.f, 37);
    mix(b, click(1500.f, 38), 0.055f, 0.8f);
    mix(b, whoosh(0.2f, sweep{1100.f, 3000.f}, 2.f, 0.35f, 39), 0.09f);
    return finish(std::move(b));
}

pcm throw_curved() {
    // A hooked blade whistles as it turns.
    buffer b = whoosh(0.3f, sweep{2600.f, 700.f}, 4.5f, 0.4f, 40);
    mix(b, whoosh(0.3f, sweep{600.f, 1400.f}, 1.2f, 0.4f, 41), 0, 0.5f);
    return finish(std::move(b));
}

pcm throw_chop() {
    buffer b = whoosh(0.42f, sweep{240.f, 750.f}, 1.1f, 0.55f, 42);
    tremolo(b, 8.f, 0.7f);
    mix(b, thud(70.f, 0.12f, 43), 0, 0.25f);
    return finish(std::move(b));
}

pcm ui_click() {
    buffer b = click(1800.f, 51);
    mix(b, enveloped(tone(wave::triangle, 0.05f, 620.f, 0.5f), envelope{0.001f, 0.f, 0.05f}), 0.012f);
    return finish(std::move(b), 0.7f);
}

pcm death() {
    buffer groan = tone(wave::saw, 0.75f, sweep{210.f, 85.f}, 0.8f);
    bandpass(groan, sweep{800.f, 380.f}, 2.2f);
    lowpass(groan, 2000.f);
    shape(groan, envelope{0.03f, 0.2f, 0.52f});
    buffer b = groan;
    // The first thud enters at 0.62 s, before the 0.75 s groan is over, and the second at 0.8 s.
    // mix extends the buffer for them, so the clip lasts 1.05 s.
    mix(b, thud(95.f, 0.35f, 61), 0.62f, 1.2f);
    mix(b, thud(70.f, 0.25f, 62), 0.8f, 0.6f);
    drive(b, 0.8f);
    return finish(std::move(b));
}

pcm step() {
    // Two footfalls on grit.
    buffer b;
    for (int i = 0; i < 2; ++i) {
        // Each footfall has its own seeds and filter centre, so the second is not a plain copy of
        // the first. It begins 0.17 s later, after the 0.09 s crunch has finished.
        buffer crunch = noise(0.09f, uint32_t(71 + i), 0.9f);
        bandpass(crunch, i ? 720.f : 560.f, 0.8f);
        shape(crunch, envelope{0.003f, 0.01f, 0.075f});
        mix(b, crunch, 0.17f * float(i));
        mix(b, thud(85.f, 0.07f, uint32_t(73 + i)), 0.17f * float(i), 0.5f);
    }
    return finish(std::move(b), 0.75f);
}

pcm chest_open() {
    // Hinge creak, the lid settling, then a sparkle of bells.
    buffer creak = tone(wave::saw, 0.45f, sweep{85.f, 150.f}, 0.8f);
    bandpass(creak, sweep{700.f, 1200.f}, 6.f);
    tremolo(creak, 24.f, 0.8f);
    shape(creak, envelope{0.04f, 0.3f, 0.11f});
    buffer b = creak;
    mix(b, thud(110.f, 0.16f, 81), 0.45f, 0.7f);
    const float notes[] = {84, 88, 91, 96};  // C6 E6 G6 C7
    // The bells enter at 0.5, 0.575, 0.65 and 0.725 s and ring for 0.6 s each, so they overlap
    // into a chord and the clip ends at 1.325 s.
    for (int i = 0; i < 4; ++i) mix(b, bell(midi_to_hz(notes[i]), 0.6f, 0.45f), 0.5f + 0.075f * float(i));
    return finish(std::move(b));
}

pcm win_fanfare() {
    buffer b;
    const float lead[] = {67, 72, 76};  // G4 C5 E5, quick pickup
    // Pickup notes start every 0.13 s but last 0.16 s, so each runs slightly into the next. The
    // last ends at 0.42 s, just after the chord has entered at 0.4 s.
    for (int i = 0; i < 3; ++i) mix(b, brass(midi_to_hz(lead[i]), 0.16f, 0.8f), 0.13f * float(i));
    const float chord[] = {72, 76, 79, 84};  // C major, held
    for (float n : chord) mix(b, brass(midi_to_hz(n), 1.1f, 0.5f), 0.4f);
    mix(b, enveloped(tone(wave::sine, 1.1f, midi_to_hz(48), 0.6f), envelope{0.02f, 0.5f, 0.58f}), 0.4f);
    mix(b, noise(0.2f, 91, 0.15f), 0.4f);  // a cymbal-ish splash
    return finish(std::move(b));
}

pcm lose_sting() {
    buffer b;
    const float notes[] = {67, 66, 65, 64};
    // Three notes of 0.3 s follow end to end, each a semitone lower, and the fourth is held for
    // 0.8 s from 0.9 s on. The low sine beneath starts with the first note.
    for (int i = 0; i < 4; ++i) mix(b, brass(midi_to_hz(notes[i]), i == 3 ? 0.8f : 0.3f, 0.7f), 0.3f * float(i));
    mix(b, enveloped(tone(wave::sine, 1.5f, midi_to_hz(40), 0.5f), envelope{0.05f, 0.6f, 0.8f}), 0);
    return finish(std::move(b));
}

pcm coins() {
    buffer b;
    noise_source r(101);
    for (int i = 0; i < 7; ++i) {
        // The random delay stays under the 0.055 s spacing, so the pings keep their order and only
        // the rhythm loosens. Time and pitch are drawn in turn from one seeded source, so adding
        // or reordering draws changes every later coin.
        float at = 0.055f * float(i) + r.uniform(0.f, 0.025f);
        float hz = r.uniform(2100.f, 3300.f);
        mix(b, ping(hz, 0.28f, 2.76f, 1.8f), at, 0.6f);
        mix(b, ping(hz * 1.5f, 0.16f, 1.9f, 1.0f), at + 0.004f, 0.3f);
    }
    return finish(std::move(b));
}

pcm versus_impact() {
    buffer riser = noise(0.3f, 111, 0.5f);
    bandpass(riser, sweep{400.f, 3000.f}, 1.f);
    // The ramp spans the riser's whole 0.3 s, so it peaks exactly where the boom, rumble and ping
    // come in. Changing the riser's length means moving those three offsets too.
    fade_in(riser, 0.3f);
    buffer b = riser;
    buffer boom = enveloped(tone(wave::sine, 0.9f, sweep{110.f, 34.f}), envelope{0.003f, 0.05f, 0.85f});
    mix(b, boom, 0.3f, 1.2f);
    buffer rumble = noise(0.7f, 112, 0.7f);
    lowpass(rumble, sweep{400.f, 80.f});
    shape(rumble, envelope{0.002f, 0.f, 0.7f});
    mix(b, rumble, 0.3f);
    mix(b, ping(1200.f, 0.5f, 1.41f, 3.f), 0.3f, 0.25f);
    drive(b, 1.f);
    return finish(std::move(b));
}

pcm unlock() {
    buffer b = ping(3800.f, 0.05f, 1.3f, 1.f);
    mix(b, ping(3000.f, 0.07f, 1.3f, 1.f), 0.05f);
    const float notes[] = {72, 76, 79, 83, 86};  // a rising major-seventh shimmer
    for (int i = 0; i < 5; ++i) {
        // Notes begin after the two lock clicks, at 0.13 s, and follow every 0.07 s. Each is
        // doubled by a quiet bell one octave up, at twice the frequency.
        float at = 0.13f + 0.07f * float(i);
        float hz = midi_to_hz(notes[i]);
        mix(b, enveloped(tone(wave::triangle, 0.5f, hz, 0.5f), envelope{0.004f, 0.f, 0.5f}), at);
        mix(b, bell(hz * 2.f, 0.5f, 0.25f), at);
    }
    return finish(std::move(b));
}

pcm wind_gust() {
    buffer b = noise(1.6f, 121);
    bandpass(b, sweep{300.f, 950.f}, 2.5f);
    shape(b, envelope{0.6f, 0.1f, 0.9f});
    tremolo(b, 2.7f, 0.35f);
    buffer whistle = noise(1.6f, 122, 0.6f);
    bandpass(whistle, sweep{1150.f, 1650.f}, 10.f);
    shape(whistle, envelope{0.7f, 0.f, 0.9f});
    mix(b, whistle, 0, 0.8f);
    return finish(std::move(b), 0.8f);
}

pcm target_ding() {
    buffer b = bell(midi_to_hz(88), 1.0f);  // E6
    mix(b, bell(midi_to_hz(95), 0.6f, 0.4f), 0);
    mix(b, thud(180.f, 0.1f, 131), 0, 0.6f);
    return finish(std::move(b));
}

pcm tutorial_chime() {
    buffer b;
    mix(b, enveloped(tone(wave::sine, 0.6f, midi_to_hz(81), 0.8f), envelope{0.005f, 0.f, 0.6f}), 0);
    mix(b, enveloped(tone(wave::triangle, 0.7f, midi_to_hz(88), 0.6f), envelope{0.005f, 0.f, 0.7f}), 0.15f);
    // The echo comes after both notes are in place, so it repeats them together. Two repeats at
    // gains 0.3 and 0.09 lengthen the 0.85 s clip to 1.17 s.
    echo(b, 0.16f, 0.3f, 2);
    return finish(std::move(b), 0.7f);
}

// ---- music: a tiny step sequencer over a few instruments ----

struct sequence {
    float bpm;
    int beats;
    // Holds the mix so far and grows as notes are added, often past the nominal end. loop() moves
    // it out, so a sequence is rendered once.
    buffer out;
    float beat_seconds() const { return 60.f / bpm; }
    float at(float beat) const { return beat * beat_seconds(); }
    // Positions are in beats, and fractions are allowed: at 124 bpm, beat 1.5 falls at about 0.726
    // s.
    void add(const buffer& b, float beat, float g) { mix(out, b, at(beat), g); }
    // Folds what rings past the end back onto the start: the loop restarts without a seam.
    pcm loop(float level) {
        // The length comes from the beats, not from the notes, so the loop keeps time; a shorter
        // mix is padded with silence. The modulo wraps even a tail longer than the whole loop.
        // Normalizing waits until the fold is done, since the folded samples add to the opening
        // ones and can raise the peak.
        size_t n = frames(at(float(beats)));
        if (out.size() < n) out.resize(n, 0.f);
        for (size_t i = n; i < out.size(); ++i) out[i % n] += out[i];
        out.resize(n);
        normalize(out, level);
        return pcm{sample_rate, std::move(out)};
    }
};

buffer kick() {
    buffer b = enveloped(tone(wave::sine, 0.32f, sweep{150.f, 42.f}), envelope{0.001f, 0.02f, 0.3f});
    mix(b, click(1200.f, 201), 0, 0.3f);
    return b;
}

buffer snare(uint32_t seed) {
    buffer n = noise(0.2f, seed, 0.8f);
    bandpass(n, 1900.f, 0.7f);
    shape(n, envelope{0.001f, 0.f, 0.18f});
    mix(n, enveloped(tone(wave::triangle, 0.09f, sweep{200.f, 160.f}, 0.6f), envelope{0.001f, 0.f, 0.09f}), 0);
    return n;
}

buffer hat(uint32_t seed, float seconds) {
    buffer n = noise(seconds, seed, 0.5f);
    highpass(n, 7000.f);
    shape(n, envelope{0.0005f, 0.f, seconds});
    return n;
}

buffer pad(float hz, float seconds, float cutoff) {
    buffer b = unison(wave::saw, seconds, hz, 3, 14.f, 0.5f);
    lowpass(b, cutoff, 0.8f);
    // The attack is capped for long chords and shrinks for short ones. A stab of 0.169 s rises in
    // about 0.05 s, where a fixed 0.35 s attack would never reach full level.
    shape(b, envelope{std::min(0.35f, seconds * 0.3f), seconds * 0.4f, seconds * 0.3f + 0.2f});
    return b;
}

buffer bass(float hz, float seconds, float cutoff) {
    buffer b = tone(wave::saw, seconds, hz, 0.8f);
    // A sine one octave down carries the weight. It is added before the low-pass, so both layers
    // darken together as the cutoff falls to half.
    mix(b, tone(wave::sine, seconds, hz * 0.5f, 0.6f), 0);
    lowpass(b, sweep{cutoff, cutoff * 0.5f}, 1.2f);
    shape(b, envelope{0.005f, seconds * 0.5f, seconds * 0.5f});
    return b;
}

buffer lead(float hz, float seconds, uint32_t seed) {
    // The seed picks the noise burst that excites the string, so repeated notes with different
    // seeds differ slightly in attack.
    buffer b = pluck(seconds, hz, 0.2f, seed);
    lowpass(b, 4200.f);
    shape(b, envelope{0.002f, 0.f, seconds});
    return b;
}

pcm music_menu() {
    // Warm and unhurried: D major sevenths, plucked arpeggios, a soft shaker.
    sequence s{92.f, 32, {}};
    const float chords[4][4] = {{62, 66, 69, 73}, {59, 62, 66, 69}, {55, 59, 62, 66}, {57, 62, 64, 66}};
    const float roots[4] = {38, 35, 31, 33};
    // Each of the four chords covers eight beats, two bars of four, which fills the 32 beats of
    // the loop.
    const float bar2 = s.beat_seconds() * 8.f;
    for (int c = 0; c < 4; ++c) {
        float start = float(c * 8);
        for (float n : chords[c]) s.add(pad(midi_to_hz(n), bar2 + 0.3f, 1500.f), start, 0.22f);
        // The root sounds on beats 0, 2 and 4 of each chord and the fifth, seven semitones up, on
        // beat 6, leading into the next chord.
        for (int beat = 0; beat < 8; beat += 2)
            s.add(bass(midi_to_hz(roots[c] + (beat == 6 ? 7.f : 0.f)), s.beat_seconds() * 1.6f, 500.f), start + float(beat), 0.5f);
        // Eighth-note arpeggio up and down the chord over two octaves.
        const int order[8] = {0, 1, 2, 3, 2, 1, 2, 3};
        for (int e = 0; e < 16; ++e) {
            // The second run of eight notes is an octave higher. For the first chord, e = 9 picks
            // index 1, note 66, and plays 78 at beat 4.5. The last note of the piece starts at
            // beat 31.5 and rings past the end, which the fold in loop() carries to the start.
            float note = chords[c][order[e % 8]] + (e >= 8 ? 12.f : 0.f);
            s.add(lead(midi_to_hz(note), 0.9f, uint32_t(300 + c * 16 + e)), start + 0.5f * float(e), e % 2 ? 0.22f : 0.3f);
        }
        // The shaker falls a quarter beat after each arpeggio note, filling the gaps between them.
        for (int e = 0; e < 16; ++e) s.add(hat(uint32_t(400 + e), 0.05f), start + 0.5f * float(e) + 0.25f, 0.12f);
    }
    // A high call-and-answer line over the second half.
    const float melody[][2] = {{16, 81}, {17.5f, 78}, {18, 76}, {20, 74}, {22, 76},
                               {24, 79}, {25.5f, 78}, {26, 74}, {28, 73}, {29, 74}, {30, 76}};
    // Rows are start beat and note, and the line plays an octave above the written note. The seed
    // comes from the beat, so 17.5 gives 175.
    for (auto& m : melody) s.add(lead(midi_to_hz(m[1] + 12.f), 1.4f, uint32_t(m[0] * 10)), m[0], 0.35f);
    return s.loop(0.8f);
}

pcm music_duel() {
    // Driving and tense: A minor ostinato, a steady kit, stabs on the off-beats.
    sequence s{124.f, 32, {}};
    const float roots[4] = {45, 45, 41, 40};                                        // A A F E
    const float stabs[4][3] = {{69, 72, 76}, {69, 72, 76}, {65, 69, 72}, {64, 68, 71}};  // Am Am F E
    for (int bar = 0; bar < 8; ++bar) {
        // The harmony changes every two bars: bar 5 gives index 2, so it plays over root 41 and
        // starts at beat 20.
        int c = bar / 2;
        float start = float(bar * 4);
        for (int e = 0; e < 8; ++e) {
            // The fourth and seventh eighths jump up an octave, which accents beats 1.5 and 3
            // against the steady pulse.
            float note = roots[c] + (e == 3 || e == 6 ? 12.f : 0.f);
            s.add(bass(midi_to_hz(note), s.beat_seconds() * 0.45f, 900.f), start + 0.5f * float(e), 0.55f);
        }
        for (float k : {0.f, 1.5f, 2.f}) s.add(kick(), start + k, 0.9f);
        for (float sn : {1.f, 3.f}) s.add(snare(uint32_t(500 + bar)), start + sn, 0.55f);
        // Hats between the beats are shorter and softer than those on them. The seed is different
        // for every stroke of the loop, so no two hats are identical.
        for (int e = 0; e < 8; ++e) s.add(hat(uint32_t(600 + bar * 8 + e), e % 2 ? 0.03f : 0.06f), start + 0.5f * float(e), e % 2 ? 0.2f : 0.3f);
        // The stabs fall half a beat after the first and third beats, clear of the kick and snare
        // strokes.
        for (float st : {0.5f, 2.5f})
            for (float n : stabs[c]) s.add(pad(midi_to_hz(n), s.beat_seconds() * 0.35f, 2400.f), start + st, 0.14f);
    }
    const float motif[][2] = {{16, 76}, {16.5f, 77}, {17, 76}, {18, 72}, {20, 74}, {20.5f, 76}, {21, 74}, {22, 69},
                              {24, 72}, {24.5f, 74}, {25, 72}, {26, 69}, {28, 68}, {29, 71}, {30, 76}};
    for (auto& m : motif) s.add(lead(midi_to_hz(m[1]), 0.5f, uint32_t(m[0] * 20)), m[0], 0.4f);
    return s.loop(0.85f);
}

pcm music_ambience() {
    // A quiet meadow: a soft, slowly breathing wind and a few birds far off. Loops every 12 s.
    const float seconds = 12.f, overlap = 1.f;
    // Rendered one second longer than the loop; that extra second is the material for the
    // crossfade below.
    buffer b = noise(seconds + overlap, 141, 0.5f);
    lowpass(b, 520.f);
    lowpass(b, 900.f);
    // One wobble takes 6 s, so the 12 s loop holds exactly two. A rate that does not fit a whole
    // number of times would make the wind's level jump in the crossfade.
    tremolo(b, 1.f / 6.f, 0.45f);
    // Rows are time in seconds and pitch. All chirps lie after the first second and before the
    // twelfth, so the crossfade blends wind only and no bird is doubled or cut.
    const float calls[][2] = {{1.3f, 2900}, {1.5f, 3300}, {4.1f, 2500}, {6.8f, 3600}, {7.0f, 3100}, {9.6f, 2700}};
    for (auto& c : calls)
        for (int k = 0; k < 2; ++k) {
            float hz = c[1] * (k ? 1.08f : 1.f);
            buffer chirp = enveloped(tone(wave::sine, 0.11f, sweep{hz, hz * 1.25f}, 0.5f), envelope{0.004f, 0.f, 0.1f});
            mix(b, chirp, c[0] + 0.13f * float(k), 0.35f);
        }
    // The overlap fades into the start, so the end runs on into the start without a seam.
    const size_t n = frames(seconds), m = frames(overlap);
    for (size_t i = 0; i < m && n + i < b.size(); ++i) {
        float t = float(i) / float(m);
        b[i] = b[i] * t + b[n + i] * (1.f - t);
    }
    b.resize(n);
    normalize(b, 0.6f);
    return pcm{sample_rate, std::move(b)};
}

// The transparent comparator lets callers look up a string_view without building a string. The
// table is built on first use, which does not depend on the order of static initialisation.
const std::map<std::string, std::function<pcm()>, std::less<>>& recipes() {
    static const std::map<std::string, std::function<pcm()>, std::less<>> table = {
        {"knife_hit_body", knife_hit_body}, {"knife_hit_wood", knife_hit_wood},
        {"throw_whoosh", throw_whoosh},     {"throw_light", throw_light},
        {"throw_heavy_spin", throw_heavy_spin}, {"throw_swish", throw_swish},
        {"throw_ballistic", throw_ballistic},   {"throw_butterfly", throw_butterfly},
        {"throw_curved", throw_curved},     {"throw_chop", throw_chop},
        {"ui_click", ui_click},             {"death", death},
        {"step", step},                     {"chest_open", chest_open},
        {"win_fanfare", win_fanfare},       {"lose_sting", lose_sting},
        {"coins", coins},                   {"versus_impact", versus_impact},
        {"unlock", unlock},                 {"wind_gust", wind_gust},
        {"target_ding", target_ding},       {"tutorial_chime", tutorial_chime},
        {"music_menu", music_menu},         {"music_duel", music_duel},
        {"music_ambience", music_ambience},
    };
    return table;
}

}  // namespace

const std::vector<std::string>& sound_recipe_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> effects, music;
        // The rfind call limited to position 0 tests for the prefix, so a new loop needs a name
        // starting with "music_" to be listed with the music. The map is sorted, so names are
        // alphabetical within each group.
        for (auto& [name, fn] : recipes()) (name.rfind("music_", 0) == 0 ? music : effects).push_back(name);
        effects.insert(effects.end(), music.begin(), music.end());
        return effects;
    }();
    return names;
}

bool has_sound_recipe(std::string_view name) { return recipes().find(name) != recipes().end(); }

// Runs the recipe again on every call and gives the caller its own copy; the cached version below
// avoids that work.
pcm render_sound_recipe(std::string_view name) {
    auto it = recipes().find(name);
    return it == recipes().end() ? pcm{} : it->second();
}

const pcm& cached_sound_recipe(std::string_view name) {
    static std::mutex m;
    static std::map<std::string, std::unique_ptr<pcm>, std::less<>> cache;
    // The lock is held while rendering, so a clip is never rendered twice, but a caller asking for
    // any other name waits as well. An unknown name is stored as an empty clip.
    std::lock_guard lock(m);
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.emplace(std::string(name), std::make_unique<pcm>(render_sound_recipe(name))).first;
    // Entries are never removed or replaced, so the reference stays valid after the lock is
    // released.
    return *it->second;
}

}  // namespace engine
