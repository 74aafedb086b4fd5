// The level data of a duel map, read from assets/levels/<map>.json: the static geometry, the border
// triggers, the wind, the match length, and for each side its base yaw, its three paths (whose ends
// are its four positions) and, on maps with elevators, its platform's stops.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/math.h"

namespace torvane {

struct leveldata {
    struct block {
        std::string name;  // unique in the scene: a knife that sticks is found by it
        std::string kind;  // "box", "ramp", "plank", "wall", "cover", "ground"
        engine::vec3 center{0};
        engine::vec3 size{1};
        engine::vec3 rotation{0};  // Euler degrees
        engine::vec4 color{0.6f, 0.6f, 0.6f, 1};
    };
    struct elevatorstops {
        engine::vec3 upper{0}, lower{0};
        engine::vec3 size{1.6f, 0.2f, 1.6f};
    };
    struct side {
        float yaw = 0;
        std::vector<std::vector<engine::vec3>> paths;  // three
        std::optional<elevatorstops> elevator;
    };
    struct winddata {
        engine::vec2 winddirection{0, 3};
        float windmultiplier = 1;
    };

    std::string name;
    double matchlength = 120;
    std::optional<winddata> wind;
    std::vector<block> geometry;
    std::vector<block> borders;
    std::vector<side> sides;  // two
};

// Parses level JSON text; on failure returns nothing and says why in `error`.
std::optional<leveldata> parselevel(const std::string& text, std::string& error);
// One block of a level file's "geometry" or "borders"; throws a std::exception naming the fault.
leveldata::block readblock(const nlohmann::json& j);
// Reads assets/levels/<file>; cached per process (level files do not change while running).
const leveldata* loadlevel(const std::string& file, std::string& error);

}  // namespace torvane
