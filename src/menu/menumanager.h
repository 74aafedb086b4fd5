// The controller of the menu scene: the player's name, gold, rating and emblem display (the gold
// also counting up when a chest pays), the banners of new knife levels, emblems and the quarry map,
// the play button with its knife check and the map choice, the name entry, the settings, the back
// key and the quit panel, the review prompt, the news panel and the store pages, the knife purchase,
// and the cover shown while the room service is not connected. One per menu scene.
#pragma once

#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "engine/sprite.h"
#include "render/components.h"
#include "ui/controls.h"
#include "ui/elements.h"

namespace torvane {

class mapmenu;
class knifemove;
class menuemblem;
class chestmanager;
class menuranking;
class videosui;

class menumanager : public engine::behaviour, public engine::singleton<menumanager> {
  public:
    static constexpr int quarrylevel = 2;
    static constexpr int quarryfee = 25;
    static constexpr int leftgamepenalty = -2;
    // Wins on this device after which the game asks for a review.
    static constexpr int reviewcounts[] = {6, 20, 40};
    // How long a quit waits for the last save's answer before the game ends anyway.
    static constexpr double quitsavewait = 3;

    // Sound ids of the table.
    static constexpr int soundback = 10, soundbuy = 16, soundknifelevel = 18;

    // One knife of the showcase, in knife-type order.
    struct knifeclass {
        std::string knifename;
        int knifeorder = 0;
        engine::object* knifeobject = nullptr;
        std::vector<engine::mesh_renderer*> kniferenderer;
        // Filled at start from each renderer's own material.
        std::vector<engine::material*> knifematerial;
        std::vector<engine::vec4> knifematerialcolor;
        std::vector<float> clearcoatcolor;
        std::vector<engine::sprite> statimage;
        std::vector<engine::sprite> buyimage;  // 0: the buy button, 1: the same pressed
        engine::sprite unlockimage;
        int price = 0;
        int rating = 0;
    };

    struct unlockedclass {
        engine::sprite unlocksprite;
    };

    std::vector<engine::object*> menuplacements;  // the showcase's slots, left to right
    engine::ui::text* goldtext = nullptr;
    engine::ui::image* ratingimage = nullptr;
    engine::ui::text* ratingtext = nullptr;
    engine::ui::text* playernametext = nullptr;
    torvane::knifemove* knifemove = nullptr;
    torvane::menuemblem* menuemblem = nullptr;
    engine::object* enternamemenu = nullptr;
    engine::ui::input_field* enternametext = nullptr;
    std::vector<knifeclass> knifes;
    engine::object* connectingscreen = nullptr;
    std::vector<unlockedclass> unlockedimages;  // index = knife level
    engine::ui::image* unlockedknifeimage = nullptr;
    engine::ui::image* unlockedemblemimage = nullptr;
    engine::ui::image* unlockedquarryimage = nullptr;
    engine::ui::image* youdontownthisknifeimage = nullptr;
    engine::object* updatesign = nullptr;
    engine::ui::text* nameerror = nullptr;
    engine::object* nameokbutton = nullptr;
    engine::object* playbutton = nullptr;
    engine::object* freevideoloadingpanel = nullptr;
    engine::object* loginpanel = nullptr;
    engine::ui::toggle* soundtoggle = nullptr;
    engine::ui::toggle* musictoggle = nullptr;
    engine::ui::slider* sensitivityslider = nullptr;
    engine::ui::button* facebookbutton = nullptr;
    engine::object* loggingprotectionpanel = nullptr;
    engine::object* facebookloginfriendspanel = nullptr;
    engine::object* blackbackground = nullptr;
    torvane::mapmenu* mapmenu = nullptr;
    engine::object* newsmenu = nullptr;
    engine::object* androidratingmenu = nullptr;
    engine::object* androidquitmenu = nullptr;
    engine::object* settingsmenuobject = nullptr;
    engine::object* controlsmenuobject = nullptr;  // the keys' page, over the settings
    engine::object* emblemmenuobject = nullptr;
    engine::object* rankingmenuobject = nullptr;
    torvane::menuranking* menuranking = nullptr;
    engine::object* mapmenuobject = nullptr;
    torvane::chestmanager* chestmanager = nullptr;
    // The recordings' panels (VIDEOS and the offer after a recorded duel), drawn over the menu.
    torvane::videosui* videos = nullptr;

    void updateui();
    void registerloadeddata();
    void registerunlockednotifier();
    void checkifuserleftgame();
    void processconnectingscreen();
    void increasegold(int value);
    void increasegoldwithanim(int value, float time);
    void setgold(int val);
    void updategold(int val);
    void updatename(const std::string& val);
    void setname();
    void acceptname();
    void loginwithfacebook();
    void loginasguest();
    void checkfacebookbutton();
    void playcheck();
    void play(int chosenlevel);
    void buy();
    void gotogamepage();
    void sensitivityoption(float value);
    void togglesound(bool value);
    void togglemusic(bool value);
    void quitgame();
    void openandroidreview();
    void alertyoudontownthisknife();

    // The gold the display shows while it counts up.
    int shownincreasevalue() const { return goldincreasevalue; }
    // The back key's step (escape on the desktop, the back button on phones): the panel on top
    // goes first (the recordings' panels, a chest opening, the social sign-in, the ranking, then
    // the menu's own panels in a fixed order); over a panel that cannot be closed, or with none
    // open, it asks to quit, the question drawn above every panel. A back press while the quit
    // panel is open leaves it open.
    void backkey();
    // Whether a panel or a cover lies over the menu (the showcase's keys wait then).
    bool anypanelopen() const;

    void awake() override;
    void start() override;
    void update() override;
    void on_destroy() override;

  private:
    int goldincreasevalue = 0;

    void reviewcheck();
    std::string storepage(bool android) const;
    engine::routine alertyoudontownthisknifeloop();
    engine::routine sceneloadedroutine(int index);
    engine::routine processemblemunlock(bool value, int knifeunlocked);
    engine::routine processknifeunlock(int knifeunlocked);
    engine::routine processquarryunlock();
    engine::routine quitroutine();
    engine::routine bannerroutine(engine::ui::image* img, bool sound, const engine::sprite* sprite);
};

}  // namespace torvane
