/*
 * Reads duel maps from JSON into leveldata and keeps each parsed map for the rest of the process.
 * Helpers throw on a bad value, parselevel catches everything and turns it into an error text, and
 * loadlevel adds the file name to that text. A caller gets either a complete, checked level or
 * nothing, so scene builders can rely on two sides with three non-empty paths each.
 */
#include "scenes/levels.h"

#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "data/catalogue.h"

namespace torvane {

namespace {

using json = nlohmann::json;

// Demands exactly three elements; a non-numeric one makes `get` throw as well. The message quotes
// the offending JSON, since the caller knows only the file.
engine::vec3 v3(const json& j) {
    if (!j.is_array() || j.size() != 3) throw std::runtime_error("expected [x, y, z], got " + j.dump());
    return {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
}

}  // namespace

// Name, center and size are mandatory. Color has three components and alpha is fixed at 1. Every
// size component must be positive, so [4, 0, 4] is refused. Kind is stored as written, without
// checking it against a list.
leveldata::block readblock(const json& j) {
    leveldata::block b;
    b.name = j.at("name").get<std::string>();
    b.kind = j.value("kind", "box");
    b.center = v3(j.at("center"));
    b.size = v3(j.at("size"));
    if (j.contains("rotation")) b.rotation = v3(j["rotation"]);
    if (j.contains("color")) {
        auto c = v3(j["color"]);
        b.color = {c, 1};
    }
    if (b.name.empty()) throw std::runtime_error("a block without a name");
    if (b.size.x <= 0 || b.size.y <= 0 || b.size.z <= 0)
        throw std::runtime_error("block " + b.name + " has no size");
    return b;
}

std::optional<leveldata> parselevel(const std::string& text, std::string& error) {
    try {
        json j = json::parse(text);
        leveldata l;
        l.name = j.value("name", "");
        l.matchlength = j.value("matchlength", 120.0);
        // A null wind counts as no wind, the same as leaving the key out.
        if (j.contains("wind") && !j["wind"].is_null()) {
            leveldata::winddata w;
            auto d = j["wind"].at("winddirection");
            w.winddirection = {d.at(0).get<float>(), d.at(1).get<float>()};
            w.windmultiplier = j["wind"].value("windmultiplier", 1.f);
            // The pair must be in ascending order: [3, 0] is refused, while [2, 2] passes.
            if (w.winddirection.x > w.winddirection.y) throw std::runtime_error("winddirection x above y");
            l.wind = w;
        }
        // One set covers geometry and borders together, so a border cannot reuse the name of a
        // block.
        std::set<std::string> names;
        for (auto& b : j.at("geometry")) {
            l.geometry.push_back(readblock(b));
            if (!names.insert(l.geometry.back().name).second)
                throw std::runtime_error("name " + l.geometry.back().name + " used twice");
        }
        if (j.contains("borders"))
            for (auto& b : j["borders"]) {
                l.borders.push_back(readblock(b));
                if (!names.insert(l.borders.back().name).second)
                    throw std::runtime_error("name " + l.borders.back().name + " used twice");
            }
        for (auto& s : j.at("sides")) {
            leveldata::side side;
            side.yaw = s.at("yaw").get<float>();
            for (auto& p : s.at("paths")) {
                std::vector<engine::vec3> path;
                for (auto& pt : p) path.push_back(v3(pt));
                if (path.empty()) throw std::runtime_error("an empty path");
                side.paths.push_back(std::move(path));
            }
            if (side.paths.size() != 3) throw std::runtime_error("a side needs three paths");
            if (s.contains("elevator")) {
                leveldata::elevatorstops e;
                e.upper = v3(s["elevator"].at("upper"));
                e.lower = v3(s["elevator"].at("lower"));
                if (s["elevator"].contains("size")) e.size = v3(s["elevator"]["size"]);
                // Reading paths[1] relies on the three-path check just above.
                if (side.paths[1].size() < 4)
                    throw std::runtime_error("an elevator side needs four points on its second path");
                side.elevator = e;
            }
            l.sides.push_back(std::move(side));
        }
        // buildduelscene indexes sides 0 and 1 without checking, so this count must hold.
        if (l.sides.size() != 2) throw std::runtime_error("a map has two sides");
        return l;
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

// The returned pointer belongs to the cache and stays valid until the process ends. Failures are
// not cached, so a later call reads the file again.
const leveldata* loadlevel(const std::string& file, std::string& error) {
    static std::map<std::string, std::unique_ptr<leveldata>> cache;
    auto it = cache.find(file);
    if (it != cache.end()) return it->second.get();
    std::ifstream in(assetsdir() + "/levels/" + file);
    if (!in) {
        error = "cannot read levels/" + file;
        return nullptr;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    auto l = parselevel(ss.str(), error);
    if (!l) {
        error = "levels/" + file + ": " + error;
        return nullptr;
    }
    // The slot is created only after a successful parse. Made earlier, a failure would leave a
    // null entry that the next call would return with no error text.
    auto& slot = cache[file];
    slot = std::make_unique<leveldata>(std::move(*l));
    return slot.get();
}

}  // namespace torvane
