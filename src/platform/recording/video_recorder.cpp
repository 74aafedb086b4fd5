/*
 * Records the game's picture and sound into an MP4 file. start() opens the encoders on the game's
 * thread and then hands them to a worker; from there on, timed items in one queue carry frames,
 * sound starts, sound stops and an end mark to it. mutex_ guards that queue and the list of free
 * frame buffers, while the pixels are copied without it because a buffer's index belongs to one
 * side at a time. stop() posts the end mark, and the worker then flushes both encoders, gives the
 * file its final name and trims the folder. Item times count from the start of the recording on
 * the game's clock, which keeps picture and sound together.
 */
#include "recording/video_recorder.h"

#include <epoxy/gl.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <sys/stat.h>

#include "render/renderer.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

// The output rate of the mix. Sound timestamps are counted in samples at this rate, so it is also
// the sound encoder's time base.
constexpr int audio_rate = 44100;

std::string averror(int code) {
    char b[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, b, sizeof b);
    return b;
}

// The largest even size of the same shape that fits the bounds.
void fit(int w, int h, int maxw, int maxh, int& outw, int& outh) {
    // The 1.0 in the minimum means a small window is never enlarged, and the max() calls keep a
    // zero size from dividing by zero.
    double s = std::min({1.0, double(maxw) / std::max(1, w), double(maxh) / std::max(1, h)});
    // Clearing the lowest bit makes the size even, which 4:2:0 video needs because its colour
    // planes are half as wide and high. A window of 1600 by 1000 in bounds of 1280 by 720 has
    // scale 0.72 and gives 1152 by 720; 801 by 601 gives 800 by 600.
    outw = std::max(2, int(w * s) & ~1);
    outh = std::max(2, int(h * s) & ~1);
}

}  // namespace

// Everything FFmpeg: used by start() to open the file and by the worker from then on.
struct video_recorder::encoder {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* venc = nullptr;
    AVCodecContext* aenc = nullptr;
    AVStream* vs = nullptr;
    AVStream* as = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* vframe = nullptr;
    AVFrame* aframe = nullptr;
    AVPacket* pkt = nullptr;
    int fps = 30;
    // Timestamp of the newest picture in units of 1/fps. Starting at -1 lets the first picture
    // have 0.
    int64_t last_pts = -1;
    // Also the timestamp of the next sound frame.
    int64_t audio_written = 0;  // samples handed to the encoder
    std::vector<float> mix;     // mixed samples waiting for a whole encoder frame
    struct voice {
        audio_clip clip;
        // Read position in the clip's samples, fractional because the clip's rate may differ from
        // the output's.
        double pos = 0;
        float gain = 1;
        bool loop = false;
        // A new sound replaces the voices on its channel only when this is not negative.
        int channel = -1;
    };
    std::vector<voice> voices;
    std::string codec, error;
    // Pictures that were both accepted by the encoder and written without error; finish() needs at
    // least one.
    uint64_t frames = 0;

    // Works on a half-opened encoder too, since open() returns at the first failure and leaves the
    // rest null. The output file is closed first because freeing the format context does not close
    // it; after finish() pb is already null.
    ~encoder() {
        if (fmt && fmt->pb) avio_closep(&fmt->pb);
        avformat_free_context(fmt);
        avcodec_free_context(&venc);
        avcodec_free_context(&aenc);
        sws_freeContext(sws);
        av_frame_free(&vframe);
        av_frame_free(&aframe);
        av_packet_free(&pkt);
    }

    // Returns false so that callers can fail and return in one statement. A code of 0 means there
    // is no FFmpeg error text to append.
    bool fail(const std::string& what, int code = 0) {
        error = code ? what + ": " + averror(code) : what;
        return false;
    }

    // Sets up both encoders and streams before it touches the disk, so a missing codec creates no
    // file. The header comes last because it is built from the streams' parameters. After a
    // failure the object is only good for reading `error` and being destroyed.
    bool open(const std::string& path, int w, int h, int rate) {
        fps = rate;
        // The format is named outright because the path ends in ".part", from which FFmpeg could
        // not tell the container.
        int r = avformat_alloc_output_context2(&fmt, nullptr, "mp4", path.c_str());
        if (r < 0 || !fmt) return fail("no MP4 muxer", r);
        const AVCodec* vc = avcodec_find_encoder_by_name("libx264");
        if (!vc) vc = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!vc || !ac) return fail("no video or sound encoder");
        codec = vc->name;

        vs = avformat_new_stream(fmt, nullptr);
        venc = avcodec_alloc_context3(vc);
        if (!vs || !venc) return fail("out of memory");
        venc->width = w;
        venc->height = h;
        venc->time_base = {1, fps};
        venc->framerate = {fps, 1};
        venc->pix_fmt = AV_PIX_FMT_YUV420P;
        // At most two seconds between key frames, 60 pictures at 30 fps, which bounds how far a
        // player must decode after a seek.
        venc->gop_size = fps * 2;
        // Without B-frames the packets leave the encoder in display order.
        venc->max_b_frames = 0;
        venc->thread_count = 2;
        // MP4 keeps the codec's setup data in the file header rather than in the stream. The flag
        // has to be set before avcodec_open2(), which produces that data.
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* opts = nullptr;
        if (codec == "libx264") {
            av_dict_set(&opts, "preset", "veryfast", 0);
            av_dict_set(&opts, "crf", "23", 0);
            av_dict_set(&opts, "tune", "animation", 0);
        } else {
            venc->bit_rate = 6'000'000;
        }
        r = avcodec_open2(venc, vc, &opts);
        // avcodec_open2() leaves the options it did not use in the dictionary, so it is freed on
        // success and failure alike.
        av_dict_free(&opts);
        if (r < 0) return fail(std::string("cannot open ") + vc->name, r);
        // Copied only after opening, when the encoder has filled in its setup data.
        avcodec_parameters_from_context(vs->codecpar, venc);
        vs->time_base = venc->time_base;

        as = avformat_new_stream(fmt, nullptr);
        aenc = avcodec_alloc_context3(ac);
        if (!as || !aenc) return fail("out of memory");
        aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        aenc->sample_rate = audio_rate;
        // One channel: the mixer makes a single mono signal, which is also why encode_audio()
        // fills data[0] alone.
        av_channel_layout_default(&aenc->ch_layout, 1);
        aenc->bit_rate = 96'000;
        aenc->time_base = {1, audio_rate};
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        r = avcodec_open2(aenc, ac, nullptr);
        if (r < 0) return fail("cannot open the AAC encoder", r);
        avcodec_parameters_from_context(as->codecpar, aenc);
        as->time_base = aenc->time_base;

        vframe = av_frame_alloc();
        aframe = av_frame_alloc();
        pkt = av_packet_alloc();
        if (!vframe || !aframe || !pkt) return fail("out of memory");
        vframe->format = venc->pix_fmt;
        vframe->width = w;
        vframe->height = h;
        if ((r = av_frame_get_buffer(vframe, 0)) < 0) return fail("frame", r);
        aframe->format = aenc->sample_fmt;
        aframe->sample_rate = audio_rate;
        av_channel_layout_copy(&aframe->ch_layout, &aenc->ch_layout);
        // A frame_size of 0 means the encoder takes frames of any length. mixto() picks its chunk
        // by the same rule, and the two must agree because encode_audio() copies that many samples
        // into this buffer.
        aframe->nb_samples = aenc->frame_size > 0 ? aenc->frame_size : 1024;
        if ((r = av_frame_get_buffer(aframe, 0)) < 0) return fail("sound frame", r);
        mix.reserve(size_t(audio_rate));

        if ((r = avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
            return fail("cannot write " + path, r);
        if ((r = avformat_write_header(fmt, nullptr)) < 0) return fail("MP4 header", r);
        return true;
    }

    // Writes out the packets the encoder has ready. EAGAIN (it wants more input) and EOF (it is
    // fully flushed) are the normal ends; other errors are kept in `error`, which makes finish()
    // report failure.
    bool drain(AVCodecContext* c, AVStream* s) {
        for (;;) {
            int r = avcodec_receive_packet(c, pkt);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return fail("encoding", r);
            // The muxer may have changed the stream's time base when the header was written, so
            // timestamps are converted rather than passed through.
            av_packet_rescale_ts(pkt, c->time_base, s->time_base);
            pkt->stream_index = s->index;
            // Takes over the packet's data and leaves pkt blank, so the one packet serves for the
            // whole recording.
            r = av_interleaved_write_frame(fmt, pkt);
            if (r < 0) return fail("writing", r);
        }
    }

    // Encodes the first n samples of `mix`, which must hold at least that many; n may not exceed
    // the size aframe was allocated with.
    void encode_audio(int n) {
        // The encoder may still hold a reference to the samples sent last time, and writing over
        // them would corrupt that frame.
        if (av_frame_make_writable(aframe) < 0) return;
        aframe->nb_samples = n;
        std::memcpy(aframe->data[0], mix.data(), size_t(n) * sizeof(float));
        aframe->pts = audio_written;
        audio_written += n;
        if (avcodec_send_frame(aenc, aframe) >= 0) drain(aenc, as);
        mix.erase(mix.begin(), mix.begin() + n);
    }

    // Mixes the voices up to `t` seconds and encodes every whole sound frame.
    void mixto(double t) {
        // Counting from the start of the recording keeps rounding errors from adding up. With
        // 1024-sample frames, t = 0.1 gives 4410 samples: four frames (4096) are encoded and 314
        // wait. At t = 0.2 the target is 8820, `have` is 4410, and 4410 more are mixed. A `t`
        // already passed adds nothing.
        const int64_t target = int64_t(std::llround(t * audio_rate));
        const int64_t have = audio_written + int64_t(mix.size());
        for (int64_t i = have; i < target; ++i) {
            float sum = 0;
            for (auto& v : voices) {
                const auto& pcm = v.clip->pcm;
                size_t at = size_t(v.pos);
                if (at < pcm.samples.size()) sum += pcm.samples[at] * v.gain;
                // Resamples by stepping: a 22050 Hz clip moves on 0.5 per output sample, so each
                // of its samples is used twice.
                v.pos += double(pcm.rate) / audio_rate;
                if (v.loop && v.pos >= double(pcm.samples.size())) v.pos = 0;
            }
            // Loud sounds together can exceed full scale, so the sum is cut to the range the
            // encoder expects.
            mix.push_back(std::clamp(sum, -1.f, 1.f));
            // Voices that have played out are dropped here; looping ones stay until their channel
            // is replaced or silenced.
            if (!voices.empty())
                std::erase_if(voices, [](const voice& v) {
                    return !v.loop && v.pos >= double(v.clip->pcm.samples.size());
                });
        }
        const int n = aenc->frame_size > 0 ? aenc->frame_size : 1024;
        while (int(mix.size()) >= n) encode_audio(n);
    }

    // Encodes one picture at `t` seconds. The sound is brought up to the same time first, so that
    // the two streams advance together in the file.
    void video(const uint8_t* bgra, int w, int h, double t) {
        mixto(t);
        // Reuses the converter while the sizes stay the same and builds a new one when the
        // window's size changes. The output size is fixed for the whole file.
        sws = sws_getCachedContext(sws, w, h, AV_PIX_FMT_BGRA, venc->width, venc->height, venc->pix_fmt,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws || av_frame_make_writable(vframe) < 0) return;
        // The rows come bottom to top: start at the last and walk backwards.
        const uint8_t* src[1] = {bgra + size_t(h - 1) * size_t(w) * 4};
        // For a picture 4 wide and 3 high a row is 16 bytes: reading starts at byte 32 and steps
        // by -16 through 32, 16 and 0.
        const int stride[1] = {-w * 4};
        sws_scale(sws, src, stride, 0, h, vframe->data, vframe->linesize);
        int64_t pts = std::llround(t * fps);
        // Timestamps must rise strictly. At 30 fps, t = 0.32 rounds to 10 and t = 0.34 to 10
        // again, so the second becomes 11.
        if (pts <= last_pts) pts = last_pts + 1;
        last_pts = pts;
        vframe->pts = pts;
        if (avcodec_send_frame(venc, vframe) >= 0 && drain(venc, vs)) ++frames;
    }

    // Ends the file at `t` seconds. Returns true only if the trailer was written, no earlier step
    // left an error and at least one picture got in.
    bool finish(double t) {
        mixto(t);
        // Fewer samples than a whole frame remain here. Only the last sound frame may be short, so
        // this cannot happen before the end.
        if (!mix.empty()) encode_audio(int(mix.size()));
        // A null frame tells an encoder that no more input comes; drain() then fetches what it
        // still held back.
        avcodec_send_frame(aenc, nullptr);
        drain(aenc, as);
        avcodec_send_frame(venc, nullptr);
        drain(venc, vs);
        // Completes the MP4's index, without which the file cannot be played.
        int r = av_write_trailer(fmt);
        avio_closep(&fmt->pb);
        return r >= 0 && error.empty() && frames > 0;
    }
};

video_recorder::video_recorder(game& g, video_settings s) : game_(g), settings_(std::move(s)) {
    // The frame rate is a divisor in capture() and in the encoder's time base, so it must not be
    // 0.
    settings_.fps = std::clamp(settings_.fps, 1, 120);
    // The encoders' statistics would go to standard error at every file's end.
    av_log_set_level(AV_LOG_WARNING);
    // With two buffers the game can fill one while the worker still encodes the other.
    settings_.buffers = std::max(2, settings_.buffers);
}

video_recorder::~video_recorder() {
    // The game may be half gone by now: end the file without touching it (stop() is the way to
    // end a recording while the game and its window live).
    if (recording_) {
        recording_ = false;
        item end;
        end.what = item::end;
        // Stands in for the clock, which belongs to the game: the time at which the next frame was
        // due.
        end.time = next_frame_;
        post(end);
    }
    // A std::thread destroyed while joinable ends the program, so this wait is needed even after
    // stop().
    wait_finished();
}

video_recorder* video_recorder::install(game& g, video_settings s) {
    auto r = std::make_unique<video_recorder>(g, std::move(s));
    // The game's views may already be set on the service this one replaces (a menu built first).
    if (auto* old = g.service<recording_service>()) {
        // Taken over before set_service() below puts the new recorder in the old one's place.
        r->sharing_view = old->sharing_view;
        r->main_view = old->main_view;
    }
    return static_cast<video_recorder*>(g.set_service<recording_service>(std::move(r)));
}

double video_recorder::now() const {
    return game_.time();
}

// Returns true at once if a recording is running. On failure it returns false with the reason in
// stats_.error and leaves no partial file.
bool video_recorder::start() {
    if (recording_) return true;
    auto* r = game_.service<renderer>();
    if (!r) {
        stats_.error = "no window to record";
        return false;
    }
    // A recording still being finished goes first: one file at a time.
    wait_finished();

    // Filesystem errors land here instead of throwing. A folder that cannot be made shows up when
    // the encoder opens its file.
    std::error_code ec;
    std::string final_path = settings_.file;
    if (final_path.empty()) {
        fs::create_directories(settings_.folder, ec);
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char name[64];
        std::strftime(name, sizeof name, "torvane-%Y%m%d-%H%M%S", &tm);
        fs::path p = fs::path(settings_.folder) / (std::string(name) + ".mp4");
        // Two recordings begun in the same second would share a name, so later ones get "-2", "-3"
        // and so on.
        for (int n = 2; fs::exists(p, ec); ++n)
            p = fs::path(settings_.folder) / (std::string(name) + "-" + std::to_string(n) + ".mp4");
        final_path = p.string();
    } else if (fs::path(final_path).has_parent_path()) {
        fs::create_directories(fs::path(final_path).parent_path(), ec);
    }
    // list() accepts only names ending in ".mp4", so an unfinished recording is neither offered
    // nor pruned.
    const std::string part = final_path + ".part";

    fit(r->screen_width(), r->screen_height(), settings_.max_width, settings_.max_height, width_, height_);
    auto enc = std::make_unique<encoder>();
    if (!enc->open(part, width_, height_, settings_.fps)) {
        std::lock_guard lock(mutex_);
        stats_.error = enc->error;
        // Closes the output file before it is removed.
        enc.reset();
        fs::remove(part, ec);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        stats_ = video_stats{};
        stats_.codec = enc->codec;
        queue_.clear();
        buffers_.assign(size_t(settings_.buffers), frame_buffer{});
        free_.clear();
        // Every buffer starts out free. An index is in this list, held by the game's thread, in
        // the queue or with the worker, and never in two of these places.
        for (int i = 0; i < settings_.buffers; ++i) free_.push_back(i);
        last_.clear();
    }
    // Stays true through the whole recording; finishing() hides it until recording_ falls, and the
    // worker clears it when the file is done.
    finishing_ = true;
    started_ = now();
    next_frame_ = 0;
    // Frames left in the pixel buffers by an earlier recording must not open this one.
    pending_[0].valid = pending_[1].valid = false;
    recording_ = true;
    // Must be in place before the thread starts, as worker_main() uses it immediately.
    encoder_ = std::move(enc);
    worker_ = std::thread([this, part, final_path] { worker_main(part, final_path); });
    // Frames and sounds are let in last, once the queue, the buffers and the worker are ready for
    // them.
    render_pass_ = game_.add_render_pass([this] { capture(); });
    audio::of(game_).set_tap(this);
    return true;
}

// Ends the recording without waiting for the file. The order matters: new input is shut off, the
// last frame is handed over, and only then does the end mark go in, because the worker ignores
// whatever follows it.
void video_recorder::stop() {
    if (!recording_) return;
    recording_ = false;
    game_.remove_render_pass(render_pass_);
    if (auto* a = game_.service<audio>(); a && a->tap() == this) a->set_tap(nullptr);
    // Without the window (closed first) its pixel buffers went with it.
    const bool device = game_.service<renderer>() != nullptr;
    // capture() switches current_ after each read, so the other index holds the newest frame, not
    // yet copied out.
    if (device) flush_pending(current_ ^ 1);
    item end;
    end.what = item::end;
    end.time = now() - started_;
    post(end);
    for (unsigned& p : pbo_) {
        if (p && device) glDeleteBuffers(1, &p);
        p = 0;
    }
    // The next recording gets new pixel buffers, and a size of 0 makes capture() allocate their
    // storage.
    pbo_size_[0] = pbo_size_[1] = 0;
}

// Call it only after stop(): the worker leaves its loop on an end mark alone, so during a
// recording this would block for good. start() needs it too, since assigning to a joinable
// std::thread ends the program.
void video_recorder::wait_finished() {
    if (worker_.joinable()) worker_.join();
    finishing_ = false;
}

bool video_recorder::finishing() const {
    return !recording_ && finishing_;
}

std::string video_recorder::last_recording() const {
    std::lock_guard lock(mutex_);
    return last_;
}

video_stats video_recorder::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

// Queues an item and wakes the worker. Only sounds may be discarded: frames are already limited by
// the number of buffers, a lost silence would leave a loop playing in the file, and a lost end
// mark would leave the worker waiting forever.
void video_recorder::post(item it) {
    {
        std::lock_guard lock(mutex_);
        // Sounds are small, but nothing a game does may grow the queue without bound.
        if (it.what == item::sound && queue_.size() > 4096) return;
        queue_.push_back(std::move(it));
    }
    // Notified after the lock is released, so the worker does not wake only to wait for the mutex.
    wake_.notify_one();
}

void video_recorder::played(const audio_clip& clip, float gain, bool loop, int channel) {
    if (!recording_ || !clip) return;
    item it;
    it.what = item::sound;
    it.time = now() - started_;
    it.clip = clip;
    it.gain = gain;
    it.loop = loop;
    it.channel = channel;
    post(std::move(it));
}

void video_recorder::stopped(int channel) {
    if (!recording_) return;
    item it;
    it.what = item::silence;
    it.time = now() - started_;
    it.channel = channel;
    post(std::move(it));
}

// Hands the frame in pixel buffer `index` to the encoder, if a frame buffer is free.
void video_recorder::flush_pending(int index) {
    pending& p = pending_[index];
    if (!p.valid || !pbo_[index]) return;
    // Cleared before a buffer is sought: a frame that finds none is dropped and not tried again.
    p.valid = false;
    int buffer = -1;
    {
        // Taking the index off the list gives this thread sole use of that buffer, so the large
        // copy below runs without the lock.
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            buffer = free_.back();
            free_.pop_back();
        } else {
            ++stats_.frames_dropped;
        }
    }
    if (buffer < 0) return;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo_[index]);
    const size_t bytes = size_t(p.width) * size_t(p.height) * 4;
    const void* data = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(bytes), GL_MAP_READ_BIT);
    frame_buffer& f = buffers_[size_t(buffer)];
    if (data) {
        f.rgb.resize(bytes);
        std::memcpy(f.rgb.data(), data, bytes);
        f.width = p.width;
        f.height = p.height;
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    // While a pack buffer is bound, any glReadPixels() writes into it instead of into memory.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (!data) {
        std::lock_guard lock(mutex_);
        // The mapping failed, so the unused buffer goes back; otherwise each failure would leave
        // one fewer for the rest of the recording.
        free_.push_back(buffer);
        return;
    }
    item it;
    it.what = item::frame;
    it.time = p.time;
    it.buffer = buffer;
    {
        std::lock_guard lock(mutex_);
        ++stats_.frames_captured;
    }
    post(std::move(it));
}

void video_recorder::capture() {
    auto* r = game_.service<renderer>();
    if (!recording_ || !r || !r->drawing) return;
    const double t = now() - started_;
    // The small tolerance keeps rounding from skipping a frame that is due now. At 30 fps a frame
    // due at 0.100 and taken at 0.105 puts the next at 0.133, on the regular beat; one taken at
    // 0.5 puts it at 0.517, so missed frames are not made up in a burst.
    if (t + 1e-6 < next_frame_) return;
    // The game thread's own work: waiting for the device to finish drawing the frame is not it.
    timespec begin{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
    // Behind by more than a frame (a slow frame): the next one is due a frame from now.
    next_frame_ = std::max(next_frame_ + 1.0 / settings_.fps, t + 0.5 / settings_.fps);

    const int w = r->screen_width(), h = r->screen_height();
    const size_t bytes = size_t(w) * size_t(h) * 4;
    const int cur = current_;
    unsigned& pbo = pbo_[cur];
    if (!pbo) glGenBuffers(1, &pbo);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
    // The storage is renewed only when the window's size changes. A frame waiting in the other
    // buffer is unaffected, as pending_ keeps its own size.
    if (pbo_size_[cur] != bytes) {
        glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(bytes), nullptr, GL_STREAM_READ);
        pbo_size_[cur] = bytes;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The device's own layout: read as it is stored, converted by the worker.
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    // With the pack buffer bound, the null pointer above meant offset 0 in that buffer, and the
    // read could go on without holding up this thread.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    pending_[cur] = {true, t, w, h};
    // The other buffer holds the frame read last time: by now it is ready to copy out.
    flush_pending(cur ^ 1);
    current_ = cur ^ 1;

    timespec end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    // The nanosecond part may be negative: from 1 s 900 ms to 2 s 100 ms is 1 - 0.8 = 0.2 s.
    const double spent = double(end.tv_sec - begin.tv_sec) + 1e-9 * double(end.tv_nsec - begin.tv_nsec);
    std::lock_guard lock(mutex_);
    stats_.capture_seconds += spent;
}

// The worker's whole life: it handles items in queue order until the end mark, then completes the
// file. encoder_ is its alone from start to reset.
void video_recorder::worker_main(std::string part, std::string final_path) {
    encoder& e = *encoder_;
    double last_time = 0;
    for (;;) {
        item it;
        {
            std::unique_lock lock(mutex_);
            // Testing the queue under the lock covers items posted before the wait began as well
            // as wakeups without cause.
            wake_.wait(lock, [this] { return !queue_.empty(); });
            it = std::move(queue_.front());
            queue_.pop_front();
        }
        // Frames are posted one capture late, so an item can be older than a sound queued before
        // it. The maximum keeps the end of the file from moving backwards.
        last_time = std::max(last_time, it.time);
        if (it.what == item::end) break;
        switch (it.what) {
            case item::frame: {
                frame_buffer& f = buffers_[size_t(it.buffer)];
                e.video(f.rgb.data(), f.width, f.height, it.time);
                // The buffer is returned only after video() has read its pixels; from here on the
                // game may overwrite it.
                std::lock_guard lock(mutex_);
                free_.push_back(it.buffer);
                stats_.frames_encoded = e.frames;
                break;
            }
            case item::sound:
                // The old voices are mixed up to this moment before the set changes, so the new
                // sound begins at its own time and not at the next frame.
                e.mixto(it.time);
                if (it.channel >= 0)
                    std::erase_if(e.voices, [&](const encoder::voice& v) { return v.channel == it.channel; });
                e.voices.push_back({it.clip, 0, it.gain, it.loop, it.channel});
                break;
            case item::silence:
                e.mixto(it.time);
                std::erase_if(e.voices, [&](const encoder::voice& v) { return v.channel == it.channel; });
                break;
            case item::end:
                break;
        }
    }
    const bool ok = e.finish(last_time);
    std::error_code ec;
    {
        std::lock_guard lock(mutex_);
        stats_.frames_encoded = e.frames;
        if (!e.error.empty()) stats_.error = e.error;
        // last_ is set only after the rename has succeeded, so last_recording() never names a file
        // that is incomplete.
        if (ok) {
            fs::rename(part, final_path, ec);
            if (!ec) last_ = final_path;
        }
    }
    encoder_.reset();
    if (!ok || ec) fs::remove(part, ec);
    // Runs after the rename so that the new recording counts. A recording sent to an explicit file
    // leaves the folder alone.
    if (ok && settings_.file.empty()) prune();
    // The file is complete (or gone): the game, which polls and never joins, may offer it now.
    finishing_ = false;
}

// Finds the ".mp4" files directly in the folder; one that cannot be read gives an empty list. A
// file FFmpeg cannot open is still listed, just without a length taken from it.
std::vector<recording_entry> video_recorder::list(const std::string& folder) {
    std::vector<recording_entry> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != ".mp4") continue;
        recording_entry r;
        r.path = it->path().string();
        r.bytes = it->file_size(ec);
        struct stat st {};
        if (::stat(r.path.c_str(), &st) == 0) r.date = int64_t(st.st_mtime);
        AVFormatContext* f = nullptr;
        if (avformat_open_input(&f, r.path.c_str(), nullptr, nullptr) == 0) {
            // Reading into the streams is slow, so it is done only when the header gives no
            // duration.
            if (f->duration <= 0) avformat_find_stream_info(f, nullptr);
            if (f->duration > 0) r.seconds = double(f->duration) / AV_TIME_BASE;
            avformat_close_input(&f);
        }
        out.push_back(std::move(r));
    }
    // prune() relies on this newest-first order. Equal dates are settled by path, which keeps the
    // result the same from call to call.
    std::sort(out.begin(), out.end(), [](const recording_entry& a, const recording_entry& b) {
        return a.date != b.date ? a.date > b.date : a.path > b.path;
    });
    return out;
}

std::vector<recording_entry> video_recorder::recordings() const {
    if (settings_.folder.empty()) return {};
    return list(settings_.folder);
}

void video_recorder::prune() {
    auto all = list(settings_.folder);
    uint64_t bytes = 0;
    std::error_code ec;
    for (size_t i = 0; i < all.size(); ++i) {
        // Sizes of removed files stay in the sum, so past the limit all older files go. With a
        // limit of 2 GB and sizes 1.5, 0.4, 0.3 and 0.1, the sums are 1.5, 1.9, 2.2 and 2.3: the
        // first two stay.
        bytes += all[i].bytes;
        // The newest always stays, whatever its size.
        if (i > 0 && (i >= settings_.max_files || bytes > settings_.max_bytes)) fs::remove(all[i].path, ec);
    }
}

}  // namespace engine
