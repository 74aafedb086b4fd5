// The authored catalogues (knives, rating tiers, emblems) read from assets/catalogue/*.json.
#pragma once

#include <string>
#include <vector>

#include "data/register_.h"

namespace torvane {

struct catalogue {
    std::vector<register_::knifedata> knifes;
    std::vector<register_::ratingdata> ratingtiers;
    std::vector<register_::emblemdata> emblems;
};

// The assets folder: TORVANE_ASSETS when set, else the installed one, else the build's (engine::assets_dir).
std::string assetsdir();

// Reads knives.json, ratingtiers.json and emblems.json under `<dir>/catalogue`. False, with a
// message naming the file and the fault, when a file is missing or does not have the expected shape;
// `out` is then left unchanged.
bool loadcatalogue(const std::string& dir, catalogue& out, std::string& error);

// The same checks on already parsed text (one document per file), for tools and tests.
bool parsecatalogue(const std::string& knivesjson, const std::string& ratingtiersjson,
                    const std::string& emblemsjson, catalogue& out, std::string& error);

}  // namespace torvane
