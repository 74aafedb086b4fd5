// The eighteen knife templates, one per catalogue `knifename`. A template builds the thrown knife:
// network view, pose stream, body and collider (kinematic and off until the thrower's client
// switches them on), `knife` with the flight values of assets/catalogue/knifeflight.json, the trail
// and the knife camera.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/helper.h"
#include "engine/game.h"

namespace services {
class network;
}
namespace engine {
class camera;
}

namespace torvane {

class trail;

struct knifeflight {
    std::string knifename;
    helper::knifetype knifeType = helper::knifetype::Bayonet1;
    float power = 1, gravity = 1, horizontalpower = 0, horizontaldrag = 0.001f, forwarddrag = 1;
    float rotatespeed = 1;
    int bouncecount = 0;
    float bouncestrength = 0.5f;
    float damage = -1;
    int shootsoundid = 0;
    engine::vec3 halfextents{0.03f, 0.02f, 0.25f};  // the knife's collider box
    engine::vec4 trailcolor{1, 1, 1, 1};
};

// Reads the flight table; false with a message naming the fault when the text is not a table of
// complete, sane entries (`out` is then left unchanged).
bool parseknifeflights(const std::string& json, std::vector<knifeflight>& out, std::string& error);

// The table from the assets folder, read once. Empty (and logged) when the file is unusable.
const std::vector<knifeflight>& knifeflights();
const knifeflight* findknifeflight(std::string_view knifename);

// Builds one knife as the room service's instantiate does on every client.
engine::object* buildknife(engine::game& g, const knifeflight& flight, engine::vec3 position, engine::quat rotation,
                           int data);

// The glowing ribbon behind a flying knife, a child "trail" of `knife` in `colour`.
trail* addknifetrail(engine::game& g, engine::object* knife, engine::vec4 colour);
// The camera that follows a thrown knife: a child "knifecamera", off until the HUD routes it to the
// knife view.
engine::camera* addknifecamera(engine::game& g, engine::object* knife);

// Registers a template factory for every knife of the table.
void registerknifetemplates(services::network& n);

}  // namespace torvane
