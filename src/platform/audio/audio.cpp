/*
 * Plays sounds through OpenAL, mixes them into a WAV file, or keeps silent books when there is no
 * context. A play call records history, tells the tap, then starts a voice: one-shots take any
 * idle voice from a bounded pool, while channels are slots their owners open and close. With a
 * context, voices hold OpenAL sources fed from a per-service buffer cache; without one, game time
 * decides when a voice has ended. The game runs update() as a render pass, which extends the
 * capture and retires finished one-shots. OpenAL calls act on the current context, so methods bind
 * their own first.
 */
#include "audio/audio.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "audio/sound_recipes.h"
#include "engine/game.h"

namespace engine {

// Each call makes a new clip_data, and buffers are cached by its address, so keep and reuse the
// result: the same samples made into two clips are uploaded twice.
audio_clip make_clip(std::string name, synth::pcm pcm) {
    return std::make_shared<const clip_data>(clip_data{std::move(name), std::move(pcm)});
}

audio_clip recipe_clip(const std::string& recipe) {
    if (!has_sound_recipe(recipe)) return nullptr;
    // One shared clip per recipe, so every game in the process uploads the same samples once.
    static std::mutex m;
    static std::map<std::string, audio_clip> clips;
    std::lock_guard lock(m);
    // The lookup inserts a null entry for a new recipe, filled below while the lock is still held,
    // so two threads cannot both build the clip.
    auto& c = clips[recipe];
    if (!c) c = make_clip(recipe, cached_sound_recipe(recipe));
    return c;
}

namespace {
// The game's frame is left-handed (+Z forward); OpenAL's is right-handed with -Z forward.
void to_al(vec3 v, float out[3]) {
    out[0] = v.x;
    out[1] = v.y;
    // Flipping one axis changes handedness: a sound at (2, 1, 5), ahead in the game, becomes (2,
    // 1, -5), ahead in OpenAL.
    out[2] = -v.z;
}
}  // namespace

// The OpenAL and file handles, kept out of the header. A null context means silent, a null wav
// means no capture.
struct audio::impl {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    // The capture: a loopback device rendered by hand into a WAV file.
    std::FILE* wav = nullptr;
    LPALCRENDERSAMPLESSOFT render = nullptr;
    // Game time that corresponds to the first frame of the file.
    double capture_start = 0;
    // Counts stereo frames, not samples: one frame is two 16-bit values, 4 bytes.
    uint64_t frames_written = 0;
    std::vector<int16_t> chunk;

    // Bytes go out lowest first, as WAV wants, whatever the host's order: 44100 (0xAC44) is
    // written as 44 AC.
    static void put16(std::FILE* f, uint16_t v) {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        std::fwrite(b, 1, 2, f);
    }
    static void put32(std::FILE* f, uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::fwrite(b, 1, 4, f);
    }
    // The RIFF header of 16-bit stereo frames; written first with the sizes still unknown and
    // again at the close.
    void header() {
        uint64_t bytes64 = frames_written * 4;
        uint32_t bytes = bytes64 > 0xFFFFFFF0u ? 0xFFFFFFF0u : uint32_t(bytes64);
        std::fseek(wav, 0, SEEK_SET);
        std::fwrite("RIFF", 1, 4, wav);
        put32(wav, 36 + bytes);
        std::fwrite("WAVEfmt ", 1, 8, wav);
        put32(wav, 16);
        put16(wav, 1);  // PCM
        put16(wav, 2);
        put32(wav, uint32_t(capture_rate));
        // Bytes per second: 44100 frames of 4 bytes are 176400.
        put32(wav, uint32_t(capture_rate) * 4);
        put16(wav, 4);
        put16(wav, 16);
        std::fwrite("data", 1, 4, wav);
        put32(wav, bytes);
        // Back to the end, so that samples written next follow the data instead of overwriting it.
        std::fseek(wav, 0, SEEK_END);
    }
    // The key is the clip's address. The audio_clip in the value keeps that clip alive, so the
    // address cannot be reused by another clip while the entry exists. Entries stay until the
    // service is destroyed.
    std::unordered_map<const clip_data*, std::pair<audio_clip, ALuint>> buffers;

    // The current context is shared by the whole process, so another game's service may have made
    // its own current since the last call.
    void bind() const {
        if (context && alcGetCurrentContext() != context) alcMakeContextCurrent(context);
    }

    // Returns the clip's buffer, uploading it on first use. The caller must have bound the
    // context.
    ALuint buffer_for(const audio_clip& clip) {
        auto it = buffers.find(clip.get());
        if (it != buffers.end()) return it->second.second;
        std::vector<int16_t> pcm16(clip->pcm.samples.size());
        // Clamping comes first because a sample beyond 1 would not fit 16 bits. 0.5 becomes 16384,
        // and -1 becomes -32767.
        for (size_t i = 0; i < pcm16.size(); ++i)
            pcm16[i] = int16_t(std::lround(std::clamp(clip->pcm.samples[i], -1.f, 1.f) * 32767.f));
        ALuint b = 0;
        alGenBuffers(1, &b);
        alBufferData(b, AL_FORMAT_MONO16, pcm16.data(), ALsizei(pcm16.size() * sizeof(int16_t)), clip->pcm.rate);
        if (alGetError() != AL_NO_ERROR) {
            if (b) alDeleteBuffers(1, &b);
            b = 0;
        }
        // A failed upload is remembered too, as buffer 0, so the clip is not converted again at
        // every play.
        buffers.emplace(clip.get(), std::make_pair(clip, b));
        return b;
    }
};

// A capture path takes precedence over open_device. If opening fails, the context stays null and
// the service runs silent.
audio::audio(game* g, audio_options options) : game_(g), options_(options), impl_(std::make_unique<impl>()) {
    if (!options_.capture_path.empty()) {
        open_capture();
    } else if (options_.open_device) {
        impl_->device = alcOpenDevice(nullptr);
        if (impl_->device) {
            impl_->context = alcCreateContext(impl_->device, nullptr);
            if (!impl_->context) {
                alcCloseDevice(impl_->device);
                impl_->device = nullptr;
            } else {
                impl_->bind();
                alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
                const ALCchar* n = alcGetString(impl_->device, ALC_DEVICE_SPECIFIER);
                device_name_ = n ? n : "";
            }
        }
    }
    if (game_) render_pass_ = game_->add_render_pass([this] { update(); });
    // Gives a newly made context the starting listener pose, converted to OpenAL's axes.
    set_listener(listener_position_, listener_rotation_);
}

// The render pass goes first, so the game cannot call update() on a dead object. The last stretch
// of sound is mixed while the context still exists, and only then are the final sizes known for
// the header. The game must still be alive, as now() reads its clock.
audio::~audio() {
    if (game_ && render_pass_) game_->remove_render_pass(render_pass_);
    if (impl_->wav) {
        render_capture();
        impl_->header();
        std::fclose(impl_->wav);
        impl_->wav = nullptr;
    }
    if (impl_->context) {
        impl_->bind();
        // Sources go before buffers, since OpenAL refuses to delete a buffer that is still
        // attached to a source.
        for (auto* list : {&one_shots_, &channels_})
            for (auto& v : *list)
                if (v.source) {
                    alSourceStop(v.source);
                    alDeleteSources(1, &v.source);
                }
        for (auto& [k, b] : impl_->buffers)
            if (b.second) alDeleteBuffers(1, &b.second);
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(impl_->context);
        alcCloseDevice(impl_->device);
    }
}

audio& audio::of(game& g) {
    if (auto* a = g.service<audio>()) return *a;
    const char* env = std::getenv("TORVANE_AUDIO");
    bool off = env && std::strcmp(env, "off") == 0;
    bool on = env && std::strcmp(env, "on") == 0;
    audio_options o;
    // "on" opens a device even for a headless game, "off" prevents it, and with any other value or
    // none the headless flag decides.
    o.open_device = on || (!off && !g.config().headless);
    return install(g, o);
}

audio& audio::install(game& g, audio_options options) {
    return *g.set_service(std::make_unique<audio>(&g, options));
}

bool audio::has_device() const { return impl_->context != nullptr; }

bool audio::capturing() const { return impl_->wav != nullptr; }

void audio::open_capture() {
    // Undoes whatever was opened so far, context before device, and leaves both null so that the
    // service goes on silent with the reason in capture_error_.
    auto fail = [&](const std::string& why) {
        capture_error_ = why;
        if (impl_->context) {
            alcMakeContextCurrent(nullptr);
            alcDestroyContext(impl_->context);
            impl_->context = nullptr;
        }
        if (impl_->device) alcCloseDevice(impl_->device);
        impl_->device = nullptr;
    };
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return fail("OpenAL has no loopback device");
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    impl_->render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!open || !impl_->render) return fail("OpenAL has no loopback device");
    impl_->device = open(nullptr);
    if (!impl_->device) return fail("cannot open OpenAL's loopback device");
    // The mix format must match what header() declares. The list ends with 0.
    const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                            ALC_FREQUENCY, capture_rate, 0};
    impl_->context = alcCreateContext(impl_->device, attrs);
    if (!impl_->context) return fail("OpenAL refused 44.1 kHz 16-bit stereo");
    impl_->wav = std::fopen(options_.capture_path.c_str(), "wb");
    if (!impl_->wav) return fail("cannot write " + options_.capture_path);
    impl_->bind();
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    device_name_ = "capture:" + options_.capture_path;
    impl_->capture_start = now();
    impl_->header();
}

// The target is computed from the whole elapsed time, so fractions do not pile up. At 1/64 s per
// update, 689.0625 frames are due: the file holds 689, then 1378, and exactly 44100 after a
// second, where adding 689 each time would give 44096. If the clock stands still or goes back,
// nothing is written.
void audio::render_capture() {
    if (!impl_->wav) return;
    auto target = uint64_t(std::max(0.0, (now() - impl_->capture_start) * capture_rate));
    if (target <= impl_->frames_written) return;
    uint64_t n = target - impl_->frames_written;
    constexpr uint64_t step = 4096;
    impl_->chunk.resize(step * 2);
    impl_->bind();
    // Long gaps are mixed in pieces that fit the chunk: 10000 frames go as 4096, 4096 and 1808.
    while (n > 0) {
        uint64_t k = std::min(n, step);
        impl_->render(impl_->device, impl_->chunk.data(), ALCsizei(k));
        std::fwrite(impl_->chunk.data(), sizeof(int16_t), size_t(k * 2), impl_->wav);
        impl_->frames_written += k;
        n -= k;
    }
}

double audio::now() const { return game_ ? game_->time() : 0.0; }

// Runs before any OpenAL call, so the history is the same with or without a device. Past 512
// entries the oldest drops out, while plays_total_ keeps counting.
void audio::record(const audio_clip& clip, vec3 position, bool spatial, bool one_shot, float volume) {
    ++plays_total_;
    history_.push_back(played{clip ? clip->name : std::string(), position, spatial, one_shot, volume, now()});
    if (history_.size() > history_limit) history_.pop_front();
}

// A voice with a source asks OpenAL for its state. One without goes by the clock: a 1.5 s clip
// started at 10 counts as playing until just before 11.5, a loop until it is stopped.
bool audio::voice_playing(const voice& v) const {
    if (!v.playing || !v.clip) return false;
    if (v.source) {
        impl_->bind();
        ALint state = 0;
        alGetSourcei(v.source, AL_SOURCE_STATE, &state);
        return state == AL_PLAYING;
    }
    // Silent: a voice sounds for the length of its clip in game time.
    return v.loop || now() - v.started < v.clip->seconds();
}

void audio::place_voice(voice& v, float volume, bool spatial, vec3 position) {
    if (!v.source) return;
    impl_->bind();
    alSourcef(v.source, AL_GAIN, std::max(volume, 0.f));
    // A sound that is not spatial sits at zero relative to the listener, so it follows the
    // listener and gets no fall-off.
    alSourcei(v.source, AL_SOURCE_RELATIVE, spatial ? AL_FALSE : AL_TRUE);
    float p[3] = {0, 0, 0};
    if (spatial) to_al(position, p);
    alSourcefv(v.source, AL_POSITION, p);
}

// The bookkeeping is set before the context check because silent voices depend on it. A source is
// created on the voice's first play and kept for later ones; if that fails, the voice is timed as
// a silent one.
void audio::start_voice(voice& v, const audio_clip& clip, bool loop, float volume, bool spatial, vec3 position) {
    v.clip = clip;
    v.loop = loop;
    v.playing = true;
    v.started = now();
    if (!impl_->context) return;
    impl_->bind();
    if (!v.source) {
        alGenSources(1, &v.source);
        if (alGetError() != AL_NO_ERROR) {
            v.source = 0;
            return;
        }
        alSourcef(v.source, AL_REFERENCE_DISTANCE, options_.reference_distance);
        alSourcef(v.source, AL_MAX_DISTANCE, options_.max_distance);
    }
    // The buffer of a playing source cannot be changed, and a reused voice may still be sounding.
    alSourceStop(v.source);
    alSourcei(v.source, AL_BUFFER, ALint(impl_->buffer_for(clip)));
    alSourcei(v.source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    // Gain and position are set before the start, so the first samples are already mixed with
    // them.
    place_voice(v, volume, spatial, position);
    alSourcePlay(v.source);
}

// Prefers an idle voice, then grows the pool up to its limit, then takes over the one started
// earliest. The reference is good only until the pool grows again, so use it at once.
audio::voice& audio::free_one_shot() {
    auto it = std::find_if(one_shots_.begin(), one_shots_.end(), [&](const voice& v) { return !voice_playing(v); });
    if (it != one_shots_.end()) return *it;
    if (one_shots_.size() < options_.max_one_shots) return one_shots_.emplace_back();
    // Every voice is busy: the oldest gives way, as a new sound matters more than a fading one.
    return *std::min_element(one_shots_.begin(), one_shots_.end(),
                             [](const voice& a, const voice& b) { return a.started < b.started; });
}

float audio::heard(float volume, bool spatial, vec3 position) const {
    float g = std::max(volume, 0.f) * master_;
    if (!spatial) return g;
    float ref = options_.reference_distance;
    float d = std::clamp(glm::distance(position, listener_position_), ref, std::max(ref, options_.max_distance));
    // With a reference of 4 and a maximum of 80, distance 2 gives full gain, 8 gives 4/8 = 0.5,
    // and 200 is held at 80 and gives 0.05. A reference of 0 means no fall-off and avoids dividing
    // by zero.
    return ref > 0 ? g * ref / (ref + (d - ref)) : g;
}

void audio::play_at(const audio_clip& clip, vec3 position, float volume) {
    if (!clip || clip->pcm.empty()) return;
    record(clip, position, true, true, volume);
    // The tap gets the final gain, but the voice below gets the plain volume, as OpenAL applies
    // distance and master volume itself.
    if (tap_) tap_->played(clip, heard(volume, true, position), false, -1);
    start_voice(free_one_shot(), clip, false, volume, true, position);
}

void audio::play_interface(const audio_clip& clip, float volume) {
    if (!clip || clip->pcm.empty()) return;
    record(clip, vec3{0}, false, true, volume);
    if (tap_) tap_->played(clip, heard(volume, false, vec3{0}), false, -1);
    start_voice(free_one_shot(), clip, false, volume, false, vec3{0});
}

size_t audio::one_shots_playing() const {
    return size_t(std::count_if(one_shots_.begin(), one_shots_.end(), [&](const voice& v) { return voice_playing(v); }));
}

void audio::set_listener(vec3 position, quat rotation) {
    // Stored even without a context, since heard() measures distance from here.
    listener_position_ = position;
    listener_rotation_ = rotation;
    if (!impl_->context) return;
    impl_->bind();
    float p[3];
    to_al(position, p);
    alListenerfv(AL_POSITION, p);
    float at[3], up[3];
    to_al(rotation * vec3{0, 0, 1}, at);
    to_al(rotation * vec3{0, 1, 0}, up);
    float orientation[6] = {at[0], at[1], at[2], up[0], up[1], up[2]};
    alListenerfv(AL_ORIENTATION, orientation);
}

void audio::set_master_volume(float v) {
    // Kept for heard(); in OpenAL it is the listener's gain, which scales every source of the
    // context.
    master_ = std::clamp(v, 0.f, 1.f);
    if (!impl_->context) return;
    impl_->bind();
    alListenerf(AL_GAIN, master_);
}

// An id is an index into channels_, which never shrinks, so ids stay valid. A closed slot is
// handed out again, along with any source it already has.
int audio::open_channel() {
    for (size_t i = 0; i < channels_.size(); ++i)
        if (!channels_[i].in_use) {
            channels_[i].in_use = true;
            return int(i);
        }
    channels_.emplace_back();
    channels_.back().in_use = true;
    return int(channels_.size() - 1);
}

void audio::close_channel(int id) {
    if (id < 0 || size_t(id) >= channels_.size()) return;
    // Stopping first lets the tap hear of it while the id still belongs to this owner.
    channel_stop(id);
    channels_[size_t(id)].in_use = false;
    channels_[size_t(id)].clip.reset();
}

// Playing on a busy channel replaces its sound. The tap then gets a second played() with the same
// id and no stopped() in between.
void audio::channel_play(int id, const audio_clip& clip, bool loop, float volume, bool spatial, vec3 position) {
    if (id < 0 || size_t(id) >= channels_.size() || !clip || clip->pcm.empty()) return;
    record(clip, position, spatial, false, volume);
    if (tap_) tap_->played(clip, heard(volume, spatial, position), loop, id);
    start_voice(channels_[size_t(id)], clip, loop, volume, spatial, position);
}

void audio::channel_stop(int id) {
    if (id < 0 || size_t(id) >= channels_.size()) return;
    voice& v = channels_[size_t(id)];
    // The playing flag stays set when a channel's clip runs out by itself, so the tap is still
    // told at the next stop, but not again at a repeated one.
    if (tap_ && v.playing) tap_->stopped(id);
    v.playing = false;
    if (v.source) {
        impl_->bind();
        alSourceStop(v.source);
    }
}

// Changes a sound already started. The tap is not told, so the gain it knows is that of the start.
void audio::channel_set(int id, float volume, bool spatial, vec3 position) {
    if (id < 0 || size_t(id) >= channels_.size()) return;
    place_voice(channels_[size_t(id)], volume, spatial, position);
}

bool audio::channel_playing(int id) const {
    if (id < 0 || size_t(id) >= channels_.size()) return false;
    return voice_playing(channels_[size_t(id)]);
}

void audio::update() {
    // Mixing comes first because a loopback device advances only when rendered: a one-shot that
    // ends within this stretch is then retired in the same call.
    render_capture();
    for (auto& v : one_shots_)
        if (v.playing && !voice_playing(v)) {
            v.playing = false;
            v.clip.reset();
        }
}

}  // namespace engine
