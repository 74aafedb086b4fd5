// The knife showcase: the eighteen knives stand in a row of slots in the menu's 3D scene, the centre
// one being the knife taken into the next match. A swipe across the area brings the next or the
// previous knife to the centre; two stat pages take turns below the row, the new knife's page sliding
// in while the old one slides out. Each knife shows one of three looks: owned (its own colours,
// tilted upright, the centre one spinning), unlocked but not owned (its own colours, a buy button on
// its page) or locked (a black silhouette, its locked notice on the page).
#pragma once

#include <array>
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
    float sensitivity = 30;

    void processknifes();
    void processcurrentlocksandstats();
    void allknifesrotate();
    void moveknifes(int val);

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
    std::vector<engine::tween_ref> spinrefs, moverefs;  // per knife
    engine::vec2 startpos{0};

    void registermaterials();
    void placeknifes();
    void processlocksandstats(int statmenunumber);
    void allknifesmove();
    void allknifesprocessmaterials();
    void changestat(int val);
    void canbepressedagain();
    int centre() const;
    int slotof(int knife) const;
};

}  // namespace torvane
