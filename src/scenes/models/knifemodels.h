// The eighteen knives as procedural models: nine shapes built from blade and handle profiles, each
// in two finishes. Knife index i is model i / 2; the even index is the first tier (steel, matte),
// the odd the second (gold blade, black grip, a lacquered coat). A knife points along +Z with its
// edge down (-Y) and the grip centred on the origin, where the hand holds it.
#pragma once

#include <string>

#include "engine/game.h"
#include "engine/object.h"
#include "render/mesh_data.h"

namespace torvane {

inline constexpr int knifemodelcount = 9;
inline constexpr int knifecount = 18;

struct knifefinish {
    engine::vec4 maincolor{1, 1, 1, 1};  // the material's "_MainColor" (the vertex colours carry the parts)
    float coat = 0;                      // the material's "_Coat"
};

// The model names in index order: bayonet, drop point, M9, tomahawk, throwing knife, karambit,
// kukri, ballistic, butterfly.
const char* knifemodelname(int model);
// The mesh of a knife index (0..17), in the tier's colours; empty for an index outside the table.
engine::mesh_data knifemesh(int knife);
knifefinish knifefinishof(int knife);

// A knife object named `name` with one mesh child ("mesh") drawn by a mesh renderer. The mesh
// child is the knife's first mesh-rendering child, the one a hit hides.
engine::object* buildknife(engine::game& g, int knife, const std::string& name, engine::object* parent = nullptr);

}  // namespace torvane
