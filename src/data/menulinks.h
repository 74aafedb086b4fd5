// What the rules need of the menu scene, reached without depending on the menu's code: the menu
// controller fills these while its scene lives; the references lapse by themselves when the scene
// goes, which is how the rules learn that no menu exists.
#pragma once

#include <memory>

#include "engine/game.h"
#include "engine/object.h"

namespace torvane {

struct menulinks {
    engine::ref<engine::object> newsmenu;    // the news panel (opened after an update)
    engine::ref<engine::object> updatesign;  // the sign that a newer version exists

    // The links of game `g`, created empty on first use.
    static menulinks& of(engine::game& g) {
        if (auto* l = g.service<menulinks>()) return *l;
        return *g.set_service(std::make_unique<menulinks>());
    }
};

}  // namespace torvane
