/*
 * Drives one audio channel from a component's life cycle. The channel is opened in awake and held
 * until on_destroy, which clears the service pointer so that later calls do nothing. Starting
 * needs a service, an enabled source and a clip, while volume and position changes go to the
 * channel through set_volume and late_update.
 */
#include "audio/audio_source.h"

#include <algorithm>

#include "engine/game.h"

namespace engine {

void audio_source::awake() {
    audio_ = &audio::of(owner_game());
    channel_ = audio_->open_channel();
}

void audio_source::start() {
    first_frame_done_ = true;
    if (play_on_awake) play();
}

void audio_source::on_enable() {
    // At creation the fields are not set yet; start() takes the first play.
    if (first_frame_done_ && play_on_awake) play();
}

void audio_source::on_disable() {
    if (audio_) audio_->channel_stop(channel_);
}

void audio_source::on_destroy() {
    // The fade's callback captures this source, so its tweens end before the channel is closed and
    // the fields are reset.
    tweens::stop(this);
    if (audio_) audio_->close_channel(channel_);
    audio_ = nullptr;
    channel_ = -1;
}

void audio_source::play() {
    if (!audio_ || !active_and_enabled() || !clip) return;
    audio_->channel_play(channel_, clip, loop, volume_, spatial, obj().position());
}

void audio_source::stop() {
    if (audio_) audio_->channel_stop(channel_);
}

bool audio_source::is_playing() const { return audio_ && audio_->channel_playing(channel_); }

void audio_source::set_volume(float v) {
    volume_ = std::clamp(v, 0.f, 1.f);
    if (audio_) audio_->channel_set(channel_, volume_, spatial, obj().position());
}

tween& audio_source::fade_volume(float to, float seconds) {
    return tweens::value(this, volume_, to, seconds, [this](float v) { set_volume(v); });
}

void audio_source::late_update() {
    if (audio_ && spatial) audio_->channel_set(channel_, volume_, spatial, obj().position());
}

}  // namespace engine
