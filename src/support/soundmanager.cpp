/*
 * Plays sound effects by id from a table read from a JSON file, and keeps the sound and music
 * switches in the local store. Awake claims the single instance that outlives scene loads and
 * fills the table; start then passes the stored choices to the menu's callbacks. The play calls
 * made on this client read the effects switch from the store each time, so a change counts from
 * the next sound, and they look the id up through clip().
 */
#include "support/soundmanager.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "data/keys.h"
#include "engine/assets.h"
#include "support/fademusic.h"
#include "support/log.h"

namespace torvane {

namespace {
// The same folder as the other catalogues.
std::string tablepath() { return engine::assets_dir() + "/catalogue/sounds.json"; }

// A missing file and malformed text both give a null value (the false turns parse exceptions off).
// contains() is false on null, so the loaders need no error path of their own.
nlohmann::json readtable() {
    std::ifstream in(tablepath());
    if (!in) return {};
    auto j = nlohmann::json::parse(in, nullptr, false);
    return j.is_discarded() ? nlohmann::json{} : j;
}
}  // namespace

std::vector<engine::audio_clip> soundmanager::loadclips() {
    std::vector<engine::audio_clip> out;
    auto j = readtable();
    if (!j.contains("clips") || !j["clips"].is_array()) return out;
    for (auto& c : j["clips"]) {
        if (!c.is_object() || !c.contains("id") || !c["id"].is_number_integer()) continue;
        int id = c["id"].get<int>();
        // Bounds the table at 1001 slots, however large an id the file holds.
        if (id < 0 || id > 1000) continue;
        // Entries may come in any order: id 7 in an empty table makes eight slots, and slots left
        // unfilled are reported as missing by clip().
        if (out.size() <= size_t(id)) out.resize(size_t(id) + 1);
        if (c.contains("recipe") && c["recipe"].is_string())
            out[size_t(id)] = engine::recipe_clip(c["recipe"].get<std::string>());
    }
    return out;
}

engine::audio_clip soundmanager::loadmusic(const std::string& scene) {
    auto j = readtable();
    if (!j.contains("music") || !j["music"].is_object() || !j["music"].contains(scene)) return nullptr;
    auto& name = j["music"][scene];
    return name.is_string() ? engine::recipe_clip(name.get<std::string>()) : nullptr;
}

void soundmanager::awake() {
    if (!claim_singleton<soundmanager>()) {
        // Remembered so that start() on a rejected copy leaves the menu's switches alone.
        duplicate_ = true;
        engine::destroy(&obj());
        return;
    }
    obj().dont_destroy_on_load();
    if (clips.empty()) clips = loadclips();
}

void soundmanager::start() {
    if (duplicate_) return;
    if (soundswitch) soundswitch(keys::sound.get(owner_game().store()) == 0);
    if (musicswitch) musicswitch(keys::music.get(owner_game().store()) == 0);
}

bool soundmanager::effectsoff() const { return keys::sound.get(owner_game().store()) == 1; }

// The pointer leads into `clips`, so it must not be kept across a change to the table.
const engine::audio_clip* soundmanager::clip(int id) const {
    if (id < 0 || size_t(id) >= clips.size() || !clips[size_t(id)]) {
        // A caller's fault: an id the table does not hold. Say so rather than stay silent.
        log::post("Sound missing : " + std::to_string(id));
        return nullptr;
    }
    return &clips[size_t(id)];
}

void soundmanager::findlistener() {
    // In a duel the local duellist's listener is the enabled one (the other duellist's is off),
    // so the first enabled listener is the right one in every scene.
    auto& g = owner_game();
    for (auto* l : g.find_all_of_type<engine::audio_listener>())
        if (l->enabled()) {
            listener = l;
            return;
        }
    if (auto* l = g.find_of_type<engine::audio_listener>(true)) listener = l;
}

void soundmanager::play(int id) {
    if (effectsoff()) return;
    if (!listener) findlistener();
    log::post("Sound play : " + std::to_string(id));
    if (auto* c = clip(id)) engine::audio::of(owner_game()).play_interface(*c, 1.f);
}

void soundmanager::playoffline(const engine::object& place, int id) { playoffline(place.position(), id); }

void soundmanager::playoffline(engine::vec3 place, int id) {
    if (effectsoff()) return;
    if (auto* c = clip(id)) engine::audio::of(owner_game()).play_at(*c, place);
}

void soundmanager::playonline(const engine::object& place, int id) { playonline(place.position(), id); }

void soundmanager::playonline(engine::vec3 place, int id) {
    if (effectsoff()) return;
    if (auto* c = clip(id)) engine::audio::of(owner_game()).play_at(*c, place);
    // An id missing from this client's table is still relayed. The owner is tested first because
    // the callback must not run once its owner is gone.
    if (relay_ && relayowner_) relay_(place, id);
}

// Does not relay, so a sound received from the opponent is not sent back.
void soundmanager::playrelayed(engine::vec3 place, int id) {
    if (auto* c = clip(id)) engine::audio::of(owner_game()).play_at(*c, place);
}

void soundmanager::setrelay(engine::component& owner, std::function<void(engine::vec3, int)> fn) {
    relayowner_ = &owner;
    relay_ = std::move(fn);
}

void soundmanager::togglesound(bool value) {
    keys::sound.set(owner_game().store(), value ? 0 : 1);
    // The choice is stored first; otherwise play() would still read "off" and the confirming sound
    // would be lost.
    if (value) play(10);
}

void soundmanager::togglemusic(bool value) {
    // Stored before the fader is looked up, so the choice is kept even in a scene without one.
    keys::music.set(owner_game().store(), value ? 0 : 1);
    auto* fader = owner_game().find_of_type<fademusic>();
    if (!fader) return;  // used from the menu, which always has its music fader
    auto* source = fader->obj().get<engine::audio_source>();
    if (!source) return;
    source->set_enabled(value);
    if (value) source->play();
}

}  // namespace torvane
