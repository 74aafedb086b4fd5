// The two scenes without an opponent: the tutorial (scene 3) and the practice range, which nothing
// in the game loads (`torvane --practice` opens it instead of the menu; its BACK control and the
// back key ask, then load the menu). Both are built from a range level in
// assets/levels/: the ground and props as in a map's level, the border triggers, the player's
// positions, the target signs, and for the tutorial its knife's flight values, for the practice
// range the wind and the standing dummies.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "data/helper.h"
#include "engine/game.h"
#include "scenes/levels.h"

namespace torvane {

inline constexpr int tutorialscene = 3;
inline constexpr int practicescene = 4;

struct rangelevel {
    struct signdata {
        std::string name;  // unique in the scene
        engine::vec3 at{0};
        float height = 1.4f;  // of the face's centre above the ground
        float radius = 0.75f;
    };
    struct dummydata {
        std::string name;
        engine::vec3 at{0};
        float yaw = 180;
    };
    struct knifedata {
        helper::knifetype knifeType = helper::knifetype::Bayonet1;
        float power = 4, gravity = 2, horizontalpower = 0, horizontaldrag = 0.001f, forwarddrag = 1;
        float rotatespeed = 2.5f;
    };

    // Name, geometry and borders; no sides (the map dressing reads it as it reads a map).
    leveldata blocks;
    std::vector<engine::vec3> places;  // eye points
    std::vector<signdata> signs;
    std::vector<dummydata> dummies;
    knifedata knife;
    std::optional<leveldata::winddata> wind;
};

// Parses a range level's JSON text; on failure returns nothing and says why in `error`.
std::optional<rangelevel> parserangelevel(const std::string& text, std::string& error);
// Reads assets/levels/<file>; cached per process.
const rangelevel* loadrangelevel(const std::string& file, std::string& error);

// Registers scene 3 (the tutorial, from tutorial.json) and the practice range (practice.json).
void register_range_scenes(engine::game& g);
void buildtutorialscene(engine::game& g, const rangelevel& level);
void buildpracticescene(engine::game& g, const rangelevel& level);

// The names of the tutorial's controls (tests press them through the UI system).
namespace tutorialnames {
constexpr const char* movearea = "movearea";
constexpr const char* moveleft = "tutorialmoveleft";
constexpr const char* moveright = "tutorialmoveright";
constexpr const char* shoot = "tutorialshoot";
constexpr const char* ok = "tutorialok";
constexpr const char* stay = "tutorialstay";
constexpr const char* leave = "tutorialleave";
constexpr const char* player = "tutorialplayer";
}  // namespace tutorialnames

// The practice range's way out (tests press them through the UI system).
namespace practicenames {
constexpr const char* back = "practiceback";
constexpr const char* stay = "practicestay";
constexpr const char* leave = "practiceleave";
// The HUD's score line, its round line, and the caption that answers each throw.
constexpr const char* score = "practicescoretext";
constexpr const char* round = "practiceroundtext";
constexpr const char* caption = "practicecaption";
}  // namespace practicenames

// The height above a standing figure's feet that the range measures its hits from (the chest).
inline constexpr float practicefigurecentre = 1.25f;

}  // namespace torvane
