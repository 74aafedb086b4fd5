/*
 * Turns three JSON texts into the lists of knives, rating tiers and emblems, and refuses the whole
 * set at the first fault. loadcatalogue reads the files and passes their text to parsecatalogue,
 * which runs one parser per list; a parser takes its array from list and checks the entries
 * through a reader. Success travels up as a bool, while one error string, shared by reference at
 * every level, carries the message. Entries keep their file order, and that position becomes the
 * index used elsewhere.
 */
#include "data/catalogue.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "data/helper.h"
#include "engine/assets.h"

namespace torvane {

namespace {

using json = nlohmann::json;

// Binary mode keeps the bytes as they are on disk. An empty file still succeeds here; list then
// refuses its text as invalid JSON.
bool readfile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

// Small typed readers that name the entry and field at fault.
struct reader {
    const char* file;
    // Borrowed from the caller, so a reader must not outlive that string. Only fail writes to it.
    std::string& error;

    // The result is false in every case, so a caller can report and leave in one return. Entries
    // count from 0: "knives.json: entry 2: price is not an integer" means the third knife.
    bool fail(size_t i, const char* field, const char* what) {
        error = std::string(file) + ": entry " + std::to_string(i) + ": " + field + " " + what;
        return false;
    }
    // An absent optional field leaves `out` untouched, so the value the caller put there acts as
    // the default. A JSON null counts as present and fails the type test.
    bool str(const json& e, size_t i, const char* field, std::string& out, bool required = true) {
        auto it = e.find(field);
        if (it == e.end()) return required ? fail(i, field, "missing") : true;
        if (!it->is_string()) return fail(i, field, "is not a string");
        out = it->get<std::string>();
        return true;
    }
    bool integer(const json& e, size_t i, const char* field, int& out, bool required = true) {
        auto it = e.find(field);
        if (it == e.end()) return required ? fail(i, field, "missing") : true;
        if (!it->is_number_integer()) return fail(i, field, "is not an integer");
        // Read as 64 bits first so the range can be tested before narrowing: 3000000000 is
        // reported as out of range instead of being cut to another int.
        auto v = it->get<int64_t>();
        if (v < INT32_MIN || v > INT32_MAX) return fail(i, field, "is out of range");
        out = static_cast<int>(v);
        return true;
    }
    bool number(const json& e, size_t i, const char* field, float& out) {
        auto it = e.find(field);
        if (it == e.end()) return true;  // the knife's defaults stand
        // Whole numbers pass too, so both 10 and 10.0 are accepted, unlike integer, which refuses
        // 10.0.
        if (!it->is_number()) return fail(i, field, "is not a number");
        out = it->get<float>();
        return true;
    }
    bool boolean(const json& e, size_t i, const char* field, bool& out) {
        auto it = e.find(field);
        if (it == e.end()) return true;
        if (!it->is_boolean()) return fail(i, field, "is not a boolean");
        out = it->get<bool>();
        return true;
    }
};

bool list(const char* file, const std::string& text, const char* member, json& out, std::string& error) {
    // With exceptions turned off, bad syntax gives a discarded value, which the next test turns
    // into an ordinary error.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        error = std::string(file) + ": not valid JSON";
        return false;
    }
    // The order matters: doc[member] throws on an array or a plain number, and on an object
    // lacking the member it would insert a null.
    if (!doc.is_object() || !doc.contains(member) || !doc[member].is_array()) {
        error = std::string(file) + ": expected an object with an array \"" + member + "\"";
        return false;
    }
    out = doc[member];
    return true;
}

bool parseknifes(const std::string& text, std::vector<register_::knifedata>& out, std::string& error) {
    json arr;
    if (!list("knives.json", text, "knives", arr, error)) return false;
    // Checked before the loop because the cast to knifetype and the later look at out[0] both
    // depend on exactly this many entries.
    if (arr.size() != helper::knifecount) {
        error = "knives.json: expected " + std::to_string(helper::knifecount) + " knives, found " +
                std::to_string(arr.size());
        return false;
    }
    reader r{"knives.json", error};
    for (size_t i = 0; i < arr.size(); ++i) {
        const json& e = arr[i];
        if (!e.is_object()) return r.fail(i, "entry", "is not an object");
        register_::knifedata k;
        std::string type, icon;
        if (!r.str(e, i, "knifetype", type)) return false;
        // Position and name must agree: entry 2 has to carry the name of DropPoint1. Reordering
        // the file therefore fails here instead of silently shifting statistics and ownership bits
        // to other knives.
        if (type != helper::knifetypename(static_cast<helper::knifetype>(i)))
            return r.fail(i, "knifetype", "does not match the knife's index");
        // The chain stops at the first failure, so a later field cannot overwrite its message.
        // Price and rating are required; an absent movetime or shoottime keeps the 10 or 2.15 set
        // in knifedata.
        if (!r.str(e, i, "knifename", k.knifename) || !r.str(e, i, "knifeicon", icon) ||
            !r.integer(e, i, "knifenumber", k.knifenumber, false) ||
            !r.number(e, i, "movetime", k.movetime) || !r.number(e, i, "shoottime", k.shoottime) ||
            !r.integer(e, i, "price", k.price) || !r.integer(e, i, "rating", k.rating) ||
            !r.boolean(e, i, "knifeowned", k.knifeowned) ||
            !r.boolean(e, i, "knifeunlocked", k.knifeunlocked))
            return false;
        // The move cool-down is 60 / movetime seconds, 6 at the default of 10, so 0 would divide
        // by zero.
        if (!(k.movetime > 0)) return r.fail(i, "movetime", "must be above 0");
        if (!(k.shoottime > 0)) return r.fail(i, "shoottime", "must be above 0");
        if (k.price < 0) return r.fail(i, "price", "must not be negative");
        k.knifeicon = engine::sprite{icon};
        out.push_back(std::move(k));
    }
    // Entry 0 is what a new player fights with, and the ownership numbers rely on it being set.
    if (!out[0].knifeowned || !out[0].knifeunlocked) {
        error = "knives.json: knife 0 must be owned and unlocked";
        return false;
    }
    return true;
}

bool parseratingtiers(const std::string& text, std::vector<register_::ratingdata>& out, std::string& error) {
    json arr;
    if (!list("ratingtiers.json", text, "ratingtiers", arr, error)) return false;
    if (arr.empty()) {
        error = "ratingtiers.json: at least one tier is needed";
        return false;
    }
    reader r{"ratingtiers.json", error};
    for (size_t i = 0; i < arr.size(); ++i) {
        const json& e = arr[i];
        if (!e.is_object()) return r.fail(i, "entry", "is not an object");
        register_::ratingdata t;
        std::string sprite;
        if (!r.str(e, i, "ratingname", t.ratingname) || !r.str(e, i, "ratingsprite", sprite) ||
            !r.integer(e, i, "ratingpoint", t.ratingpoint) || !r.integer(e, i, "goldgain", t.goldgain, false))
            return false;
        // Tier points are upper bounds and must strictly rise. With 100 followed by 250, a rating
        // of 100 falls in the second tier; a repeated 100 would make a tier no rating can reach.
        if (!out.empty() && t.ratingpoint <= out.back().ratingpoint)
            return r.fail(i, "ratingpoint", "must be above the previous tier's");
        t.ratingsprite = engine::sprite{sprite};
        out.push_back(std::move(t));
    }
    return true;
}

bool parseemblems(const std::string& text, std::vector<register_::emblemdata>& out, std::string& error) {
    json arr;
    if (!list("emblems.json", text, "emblems", arr, error)) return false;
    // The upper limit is what one 32-bit ownership number can hold; the lower one makes sure index
    // 28, the last a milestone writes, exists.
    if (arr.size() < helper::minemblems || arr.size() > helper::maxpacked) {
        error = "emblems.json: expected " + std::to_string(helper::minemblems) + " to " +
                std::to_string(helper::maxpacked) + " emblems, found " + std::to_string(arr.size());
        return false;
    }
    reader r{"emblems.json", error};
    for (size_t i = 0; i < arr.size(); ++i) {
        const json& e = arr[i];
        if (!e.is_object()) return r.fail(i, "entry", "is not an object");
        register_::emblemdata m;
        std::string sprite, requirement;
        if (!r.str(e, i, "emblemsprite", sprite) ||
            !r.str(e, i, "unlockrequirementimage", requirement, false) ||
            !r.boolean(e, i, "emblemopen", m.emblemopen) || !r.integer(e, i, "unlocktype", m.unlocktype) ||
            !r.integer(e, i, "unlockrating", m.unlockrating, false) ||
            !r.integer(e, i, "unlockknife", m.unlockknife, false))
            return false;
        if (m.unlocktype < 0 || m.unlocktype > 2) return r.fail(i, "unlocktype", "must be 0, 1 or 2");
        // Only type 1 uses the knife index, so other types may carry any integer there.
        if (m.unlocktype == 1 && (m.unlockknife < 0 || m.unlockknife >= helper::knifecount))
            return r.fail(i, "unlockknife", "is not a knife index");
        m.emblemsprite = engine::sprite{sprite};
        m.unlockrequirementimage = engine::sprite{requirement};
        // Emblem 0 is always available; every other one waits for its rule or a cloud load.
        m.islocked = i != 0;
        out.push_back(std::move(m));
    }
    return true;
}

}  // namespace

std::string assetsdir() { return engine::assets_dir(); }

bool parsecatalogue(const std::string& knivesjson, const std::string& ratingtiersjson,
                    const std::string& emblemsjson, catalogue& out, std::string& error) {
    // The parsers append, so they need empty lists. Filling a local one also leaves `out`
    // unchanged on failure and makes a repeated call replace entries, not double them.
    catalogue c;
    if (!parseknifes(knivesjson, c.knifes, error) ||
        !parseratingtiers(ratingtiersjson, c.ratingtiers, error) ||
        !parseemblems(emblemsjson, c.emblems, error))
        return false;
    out = std::move(c);
    return true;
}

bool loadcatalogue(const std::string& dir, catalogue& out, std::string& error) {
    std::string knives, tiers, emblems;
    const std::string base = dir + "/catalogue/";
    // All three files are read before any is parsed, so a missing emblems.json is reported even
    // when knives.json is malformed.
    if (!readfile(base + "knives.json", knives, error) ||
        !readfile(base + "ratingtiers.json", tiers, error) ||
        !readfile(base + "emblems.json", emblems, error))
        return false;
    return parsecatalogue(knives, tiers, emblems, out, error);
}

}  // namespace torvane
