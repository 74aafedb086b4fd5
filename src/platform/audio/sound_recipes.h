// The game's sound recipes: every effect and every music loop, rendered from the synthesis toolkit
// by name. The sound table (assets/catalogue/sounds.json) maps the game's sound ids to these names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "audio/synth.h"

namespace engine {

// Every recipe name: the effects first, then the music loops ("music_...").
const std::vector<std::string>& sound_recipe_names();
bool has_sound_recipe(std::string_view name);
// Renders a recipe; an unknown name gives an empty clip.
synth::pcm render_sound_recipe(std::string_view name);
// Rendered once per process and shared by every game in it (a client and its bot, tests).
const synth::pcm& cached_sound_recipe(std::string_view name);

}  // namespace engine
