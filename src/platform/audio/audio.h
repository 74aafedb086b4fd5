// The game's sound: OpenAL Soft behind a per-game service.
//
//   auto clip = engine::make_clip("coins", engine::cached_sound_recipe("coins"));
//   engine::audio::of(game).play_at(clip, position);      // a one-shot in the world
//   engine::audio::of(game).play_interface(clip);         // a 2D interface sound
//
// The service opens the sound device lazily, on first use. Without a device (none present, a
// headless game, or TORVANE_AUDIO=off) it runs silent: every call still records what would have
// played, so headless tests can assert on sound. Positions are world units in the game's
// left-handed frame (Y up, +Z forward); the conversion to OpenAL's frame happens here.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "audio/synth.h"
#include "engine/math.h"

namespace engine {

class game;

struct clip_data {
    std::string name;
    synth::pcm pcm;
    double seconds() const { return pcm.seconds(); }
};
using audio_clip = std::shared_ptr<const clip_data>;
audio_clip make_clip(std::string name, synth::pcm pcm);
// A clip of a named sound recipe, rendered once per process; null for an unknown name.
audio_clip recipe_clip(const std::string& recipe);

struct audio_options {
    bool open_device = true;
    // Distance at which a world sound plays at full volume, and beyond which it stops fading.
    float reference_distance = 4.f;
    float max_distance = 80.f;
    size_t max_one_shots = 32;
    // Not empty: mix into this WAV file instead of a sound device (OpenAL Soft's loopback device,
    // 44.1 kHz 16-bit stereo), one second of file per second of game time, so a run on a manual
    // clock is captured as it would have been heard. No sound card is needed.
    std::string capture_path;
};

// Told of every sound as it starts and of every channel as it stops: the gameplay recorder mixes
// what the player hears into its video. Calls come on the game's thread.
class audio_tap {
public:
    virtual ~audio_tap() = default;
    // `gain`: the voice's volume with the distance fall-off and the master volume applied.
    // `channel`: the audio source's channel, or -1 for a one-shot.
    virtual void played(const audio_clip& clip, float gain, bool loop, int channel) = 0;
    virtual void stopped(int channel) = 0;
};

class audio {
public:
    // What was asked to play, newest last (bounded); kept with or without a device.
    struct played {
        std::string clip;
        vec3 position{0};
        bool spatial = false;
        bool one_shot = true;
        float volume = 1;
        double time = 0;
    };
    static constexpr size_t history_limit = 512;

    // `g` supplies the time for the silent bookkeeping and the end-of-frame pass; it may be null.
    audio(game* g, audio_options options);
    ~audio();
    audio(const audio&) = delete;
    audio& operator=(const audio&) = delete;

    // The game's service, created on first use: a device only when the game has a window and
    // TORVANE_AUDIO is not "off".
    static audio& of(game& g);
    // Installs a service with explicit options (tests that capture sound, tools).
    static audio& install(game& g, audio_options options);

    bool has_device() const;
    const std::string& device_name() const { return device_name_; }
    // Capturing into `capture_path`; `capture_error` says why not when that was asked for.
    bool capturing() const;
    const std::string& capture_error() const { return capture_error_; }
    static constexpr int capture_rate = 44100;

    void play_at(const audio_clip& clip, vec3 position, float volume = 1);
    void play_interface(const audio_clip& clip, float volume = 1);
    // One-shots still sounding now.
    size_t one_shots_playing() const;

    void set_listener(vec3 position, quat rotation);
    vec3 listener_position() const { return listener_position_; }
    quat listener_rotation() const { return listener_rotation_; }
    void set_master_volume(float v);
    float master_volume() const { return master_; }

    const std::deque<played>& history() const { return history_; }
    uint64_t plays_total() const { return plays_total_; }
    void clear_history() { history_.clear(); }

    // ---- channels: one per audio source component ----
    int open_channel();
    void close_channel(int id);
    void channel_play(int id, const audio_clip& clip, bool loop, float volume, bool spatial, vec3 position);
    void channel_stop(int id);
    void channel_set(int id, float volume, bool spatial, vec3 position);
    bool channel_playing(int id) const;

    // At most one tap; null removes it.
    void set_tap(audio_tap* t) { tap_ = t; }
    audio_tap* tap() const { return tap_; }

    // Frees finished one-shot voices; run at the end of every frame of the owning game.
    void update();
    double now() const;

private:
    struct impl;
    struct voice {
        uint32_t source = 0;  // AL source name, 0 without a device
        audio_clip clip;
        bool loop = false, playing = false, in_use = false;
        double started = 0;
    };
    voice& free_one_shot();
    void record(const audio_clip& clip, vec3 position, bool spatial, bool one_shot, float volume);
    bool voice_playing(const voice& v) const;
    void start_voice(voice& v, const audio_clip& clip, bool loop, float volume, bool spatial, vec3 position);
    void place_voice(voice& v, float volume, bool spatial, vec3 position);
    void open_capture();
    // Mixes the game time since the last call into the capture file.
    void render_capture();
    // What the listener hears of a voice: OpenAL's clamped inverse-distance fall-off and the master.
    float heard(float volume, bool spatial, vec3 position) const;

    game* game_;
    audio_options options_;
    std::unique_ptr<impl> impl_;
    std::string device_name_, capture_error_;
    int render_pass_ = 0;
    std::vector<voice> one_shots_;
    std::vector<voice> channels_;
    std::deque<played> history_;
    uint64_t plays_total_ = 0;
    vec3 listener_position_{0};
    quat listener_rotation_{1, 0, 0, 0};
    float master_ = 1;
    audio_tap* tap_ = nullptr;
};

}  // namespace engine
