// The client's recording mode (--record FILE): a hidden window whose frames and sound become an MP4,
// either of one scene for a set time on a manual clock, or of a whole match that the client's own
// bot plays, on the real clock, from the versus screen to the result screen as any recording is.
#pragma once

#include <atomic>
#include <string>

namespace engine {
class game;
}

struct record_options {
    std::string path;
    int scene = -1;      // the scene to record; negative: a match
    double after = 5.0;  // a scene's length in game seconds
    int width = 1280, height = 720;
    double limit = 300;  // a match's longest run in seconds
    const std::atomic<bool>* stop = nullptr;
};

// Returns the process exit code: 0 with the file written, 1 when nothing could be recorded.
int run_record(engine::game& g, const record_options& options);
