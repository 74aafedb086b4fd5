// The real gameplay recorder: what the window shows and what the player hears, encoded with
// FFmpeg's libraries into an MP4 file (H.264 through libx264 where the build has it, MPEG-4 part 2
// otherwise; AAC sound).
//
// The game's thread only copies the finished frame out of the graphics device (through pixel
// buffers, a frame late, so it does not wait for the read) into one of a few preallocated frame
// buffers, and hands sounds over as they start. A worker thread mixes the sound, converts and
// encodes. When the worker falls behind and no buffer is free, the frame is dropped and counted;
// the game never waits for the encoder.
//
// A recording is written as "<name>.part" and renamed to "<name>.mp4" once complete, so a file
// with the final name always plays. The folder keeps at most `max_files` recordings and
// `max_bytes` bytes; the oldest go first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "recording/recording.h"

namespace engine {

struct video_settings {
    // The videos folder; each recording gets a file named after its start time.
    std::string folder;
    // When set, the next recordings go to exactly this file (the command line's --record FILE).
    std::string file;
    int fps = 30;
    // Larger windows are scaled down to fit (the encoder's cost grows with the picture).
    int max_width = 1280, max_height = 720;
    size_t max_files = 20;
    uint64_t max_bytes = uint64_t(2) << 30;
    // Frame buffers between the game and the encoder.
    int buffers = 4;
};

struct video_stats {
    uint64_t frames_captured = 0;  // handed to the encoder
    uint64_t frames_dropped = 0;   // no free buffer: the encoder was behind
    uint64_t frames_encoded = 0;
    double capture_seconds = 0;  // game-thread time spent capturing, summed
    std::string codec;           // the video encoder of the last recording
    std::string error;           // why the last recording failed, if it did
};

class video_recorder : public recording_service, private audio_tap {
  public:
    video_recorder(game& g, video_settings s);
    ~video_recorder() override;
    video_recorder(const video_recorder&) = delete;
    video_recorder& operator=(const video_recorder&) = delete;

    // Installs a recorder as g's recording service; the views set on the service it replaces go
    // over to it.
    static video_recorder* install(game& g, video_settings s);

    bool start() override;
    void stop() override;
    bool is_recording() const override { return recording_; }
    std::string last_recording() const override;
    bool finishing() const override;
    std::vector<recording_entry> recordings() const override;
    std::string folder() const override { return settings_.folder; }
    // Blocks until the last recording's file is complete (tools and tests; the game polls).
    void wait_finished();

    video_stats stats() const;
    // The recordings in `folder`, newest first.
    static std::vector<recording_entry> list(const std::string& folder);

  private:
    struct frame_buffer {
        std::vector<uint8_t> rgb;  // BGRA, rows bottom to top
        int width = 0, height = 0;
    };
    struct item {
        enum kind { frame, sound, silence, end } what = frame;
        double time = 0;  // seconds into the recording
        int buffer = -1;  // frame: index into buffers_
        audio_clip clip;  // sound
        float gain = 1;
        bool loop = false;
        int channel = -1;
    };
    struct encoder;

    void played(const audio_clip& clip, float gain, bool loop, int channel) override;
    void stopped(int channel) override;
    void capture();
    void flush_pending(int index);
    void post(item it);
    void worker_main(std::string part, std::string final_path);
    void prune();
    double now() const;

    game& game_;
    video_settings settings_;
    bool recording_ = false;
    int render_pass_ = 0;
    double started_ = 0, next_frame_ = 0;
    int width_ = 0, height_ = 0;  // the encoded size

    // Read-back through two pixel buffers: a frame is read into one while the other, read a frame
    // earlier, is copied out.
    unsigned pbo_[2] = {0, 0};
    size_t pbo_size_[2] = {0, 0};
    struct pending {
        bool valid = false;
        double time = 0;
        int width = 0, height = 0;
    } pending_[2];
    int current_ = 0;

    std::vector<frame_buffer> buffers_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<item> queue_;
    std::vector<int> free_;
    std::unique_ptr<encoder> encoder_;  // the worker's while it runs
    std::thread worker_;
    std::atomic<bool> finishing_{false};
    std::string last_;
    video_stats stats_;
};

}  // namespace engine
