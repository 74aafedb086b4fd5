// The knife showcase: the eighteen knives stand in a row of slots in the menu's 3D scene, the centre
// one being the knife taken into the next match. A swipe across the area brings the next or the
// previous knife to the centre; two stat pages take turns below the row, the new knife's page sliding
// in while the old one slides out. Each knife shows one of three looks: owned (its own colours,
// tilted upright, the centre one spinning), unlocked but not owned (its own colours, a buy button on
// its page) or locked (its own shape in darkened colours, the page naming the rating it needs and how
// far the player still is from it). Every step asked for (an arrow key, a swipe) moves one knife: a
// step asked while a move runs waits its turn. Chevrons at the row's sides show which way it can go.
#pragma once

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "engine/tween.h"
#include "ui/controls.h"
#include "ui/elements.h"
#include "ui/events.h"

namespace torvane {

class knifemove : public engine::behaviour,
                  public engine::ui::pointer_down_handler,
                  public engine::ui::begin_drag_handler,
                  public engine::ui::drag_handler,
                  public engine::ui::pointer_up_handler {
  public:
    // Where the shown page rests, and how far a page travels as it leaves or comes.
    static constexpr float pagerest = -300, pagetravel = 200, pagetime = 0.5f;
    static constexpr float slottime = 0.5f;
    static constexpr float spintime = 10;
    static constexpr float ownedtilt = 98;
    static constexpr int soundmove = 10;
    // A locked knife keeps this share of its colours (and no coat), so it reads as a dim model.
    static constexpr float lockeddim = 0.3f;
    static constexpr float lockedfloor = 0.05f;
    // The most steps that wait behind a running move.
    static constexpr size_t maxqueued = 17;

    // A locked knife's colour from its own.
    static engine::vec4 lockedlook(engine::vec4 c) {
        return {c.r * lockeddim + lockedfloor, c.g * lockeddim + lockedfloor, c.b * lockeddim + lockedfloor, c.a};
    }
    // The locked notice's words: the rating needed, and the points still to go while short of it.
    static std::string lockcaption(int needed, int rating);

    struct statmenuclass {
        bool visible = false;
        engine::ui::rect_transform* rect = nullptr;
        engine::ui::canvas_group* group = nullptr;  // the page's alpha
        engine::ui::image* buyimage = nullptr;
        engine::ui::button* buybutton = nullptr;
        engine::ui::image* statimage = nullptr;
        engine::ui::image* unlockimage = nullptr;
        // The words drawn on the page: the knife's name and values, its price, its requirement.
        engine::ui::text* nametext = nullptr;
        engine::ui::text* stattext = nullptr;
        engine::ui::text* pricetext = nullptr;
        engine::ui::text* unlocktext = nullptr;
        engine::ui::text* ownedtext = nullptr;
    };

    std::array<statmenuclass, 2> statmenu;
    engine::ui::image* area = nullptr;
    // The chevrons at the row's sides: hidden when there is no knife that way.
    engine::object* previousarrow = nullptr;
    engine::object* nextarrow = nullptr;
    float sensitivity = 30;

    void processknifes();
    void processcurrentlocksandstats();
    void allknifesrotate();
    void moveknifes(int val);
    // Asks for one step (+1 next, -1 previous): taken now if no move runs, else after the ones queued.
    void step(int val);
    size_t queued() const { return queue_.size(); }

    // The page shown now (0 or 1).
    int shownpage() const { return statmenu[1].visible ? 1 : 0; }
    int swipedirection() const { return swipedirection_; }
    // Whether knife `i` is turning on its spin now.
    bool spinning(int i) const;

    void awake() override;
    void update() override;
    void on_pointer_down(const engine::ui::pointer_event& e) override;
    void on_begin_drag(const engine::ui::pointer_event& e) override;
    void on_drag(const engine::ui::pointer_event& e) override;
    void on_pointer_up(const engine::ui::pointer_event& e) override;

  private:
    int swipedirection_ = 0;
    bool swipecounted_ = false;
    bool moving_ = false;  // from a step until the new page is in  // the held swipe has asked for its step
    std::deque<int> queue_;
    std::vector<engine::tween_ref> spinrefs, moverefs;  // per knife
    engine::vec2 startpos{0};

    void registermaterials();
    void placeknifes();
    void processlocksandstats(int statmenunumber);
    void allknifesmove();
    void allknifesprocessmaterials();
    void changestat(int val);
    void canbepressedagain();
    void showarrows();
    bool moving() const;
    int centre() const;
    int slotof(int knife) const;
};

}  // namespace torvane
