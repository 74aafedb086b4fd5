// The picture replays of a duel scene: capture components on the duellists and thrown knives keep
// small pictures of what their cameras see, every second physics step, the newest 120 per object;
// a replay shows one object's pictures in a screen panel, one every 10 physics steps (a fifth of
// the speed). The winner sees the knife that decided the match, the loser their own duellist.
// A replay shows at most `maxwalltime` seconds: the pictures around the deciding hit (most of them
// before it), and ends sooner when the clock says the cap has passed (slow frames) or at any
// press (a key, a mouse button, a touch, a pad's A, B or Start) after the frame it started in.
//
// Each list is a ring of pictures allocated when the list starts (from a pool the lists give back
// to), so capturing allocates nothing; a playback shows a copy of the list taken when it starts.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"

namespace engine {
class texture;
namespace ui {
class raw_image;
}
}  // namespace engine

namespace torvane {

class replaysave;

class replaymanager : public engine::behaviour, public engine::singleton<replaymanager> {
  public:
    static constexpr size_t maxscreenshots = 120;
    static constexpr int playbacksteps = 10;
    // Capture goes on this long after the deciding hit.
    static constexpr double stopdelay = 2;
    // The longest a picture replay keeps the card covered, in seconds of the clock.
    static constexpr double maxwalltime = 4;
    // Pictures that fit the cap, and how many of them come after the hit.
    static constexpr size_t maxshown = 20;
    static constexpr size_t aftershown = 6;

    // One object's pictures, oldest first.
    class picturelist {
      public:
        size_t size() const { return count_ < ring_.size() ? count_ : ring_.size(); }
        const std::shared_ptr<engine::texture>& at(size_t i) const;

      private:
        friend class replaymanager;
        std::vector<std::shared_ptr<engine::texture>> ring_;
        size_t count_ = 0;  // pictures added so far
        long long hit_ = -1;  // pictures added when the deciding hit registered (-1: none)
    };

    std::unordered_map<int, picturelist> screenshots;
    int knifeid = -1;

    void createscreenshot(int id, int width, int height);
    // Where the next picture of `id` goes: a picture of the list's ring that no playback shows
    // (the oldest once the ring is full). Null without a list.
    std::shared_ptr<engine::texture> nextpicture(int id);
    // Appends a picture; beyond 120 the oldest goes. A picture from `nextpicture` takes its slot.
    void addscreenshot(int id, std::shared_ptr<engine::texture> picture);
    void erasescreenshots(int id);
    // The deciding knife; capture ends `stopdelay` seconds later (routine "stopall").
    void registerknifeandplayer(int knifeid);
    // Shows the deciding knife's pictures / the local duellist's pictures in `panel`; false when
    // there is nothing to show. Both need a deciding throw: without one (a match decided on the
    // clock) the duellist's pictures show no fall.
    bool playwin(engine::ui::raw_image* panel);
    bool playlose(engine::ui::raw_image* panel);
    // Whether playwin / playlose would have pictures to show.
    bool canplaywin() const;
    bool canplaylose() const;
    bool playing() const { return is_running("playwinnerreplay") || is_running("playloserreplay"); }
    // Ends a playing replay now and puts the panel away.
    void skip();
    // Where the playing replay's list starts and how many it shows (the window around the hit).
    size_t windowfirst() const { return windowfirst_; }
    size_t windowsize() const { return windowsize_; }
    // Pictures shown by the running or last playback.
    int shown() const { return shown_; }

    size_t count(int id) const;
    // Capture components report here so that "stopall" can reach them.
    void enlist(replaysave* s);
    void delist(replaysave* s);

    void awake() override;
    void update() override;

  private:
    engine::routine stopall();
    engine::routine playreplay(std::vector<std::shared_ptr<engine::texture>> pictures,
                               engine::ui::raw_image* panel);
    bool play(const char* routine, int id, engine::ui::raw_image* panel);
    // The local duellist's view id; -1 without one.
    static int ownid();
    std::shared_ptr<engine::texture> frompool(int width, int height);
    void topool(std::shared_ptr<engine::texture> t);

    std::vector<std::shared_ptr<engine::texture>> pool_;
    std::vector<engine::ref<replaysave>> saves_;
    int shown_ = 0;
    size_t windowfirst_ = 0, windowsize_ = 0;
    uint64_t startedframe_ = 0;
    engine::ref<engine::ui::raw_image> panel_;
};

}  // namespace torvane
