// The game's sound effects: one table of clips indexed by sound id, played as interface sounds, at
// a place on this client only, or at a place on this client and on the opponent's. The menu's two
// switches ("sound", "music" in the local store, 1 = off) silence effects and music separately.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_listener.h"
#include "engine/game.h"
#include "engine/object.h"

namespace torvane {

class soundmanager : public engine::behaviour, public engine::singleton<soundmanager> {
public:
    // The sound table; the index is the sound id. Filled from assets/catalogue/sounds.json when
    // the scene does not author it.
    std::vector<engine::audio_clip> clips;

    // The menu's two toggles, set from the stored choice on the first frame (the menu assigns
    // them; each receives true for "on").
    std::function<void(bool)> soundswitch, musicswitch;

    void play(int id);
    void playoffline(const engine::object& place, int id);
    void playoffline(engine::vec3 place, int id);
    void playonline(const engine::object& place, int id);
    void playonline(engine::vec3 place, int id);
    // A sound the opponent's client played online: heard whatever this client's own setting.
    void playrelayed(engine::vec3 place, int id);

    void togglesound(bool value);
    void togglemusic(bool value);

    // The match manager of a duel scene hands its relay here on creation (it makes the network
    // call "playother"); the relay lapses with `owner`.
    void setrelay(engine::component& owner, std::function<void(engine::vec3, int)> fn);

    // The sound table and the music of a scene ("menu", "duel") as the asset file names them.
    static std::vector<engine::audio_clip> loadclips();
    static engine::audio_clip loadmusic(const std::string& scene);

    void awake() override;
    void start() override;

private:
    bool effectsoff() const;
    const engine::audio_clip* clip(int id) const;
    void findlistener();

    engine::ref<engine::audio_listener> listener;
    engine::ref<engine::component> relayowner_;
    std::function<void(engine::vec3, int)> relay_;
    bool duplicate_ = false;
};

}  // namespace torvane
