// The player's profile: who the local player is, what is known of the current opponent, and the
// three catalogues every screen reads by index. One instance lives from the first scene to the end
// of the run; a copy brought in by a later scene load destroys its own object.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/object.h"
#include "engine/sprite.h"

namespace torvane {

class register_ : public engine::behaviour, public engine::singleton<register_> {
  public:
    struct knifedata {
        std::string knifename;  // the template the duel creates over the room service
        int knifenumber = 0;
        bool knifeunlocked = false;
        bool knifeowned = false;
        engine::sprite knifeicon;
        float movetime = 10;      // walking speed; move cool-down is 60 / movetime seconds
        float shoottime = 2.15f;  // pause after a throw; reload is shoottime * 3 / 2.15 seconds
        // The showcase's purchase price and the rating at which the knife unlocks. They are kept
        // with the knife so that the unlock rule works in every scene, not only where the menu's
        // knife list exists.
        int price = 0;
        int rating = 0;
    };

    struct ratingdata {
        std::string ratingname;
        engine::sprite ratingsprite;
        int ratingpoint = 0;  // upper bound: a rating below it is in this tier or a lower one
        int goldgain = 0;
    };

    // One emblem. Besides the picture, the profile keeps each emblem's unlock rule and its lock
    // state, so the ownership number sent with a cloud save is right in every scene (a result screen
    // in a map saves too); the menu's emblem panel shows and updates these entries.
    struct emblemdata {
        engine::sprite emblemsprite;
        bool emblemopen = false;
        engine::sprite unlockrequirementimage;
        int unlocktype = 0;  // 0 by rating, 1 by owning a knife, 2 milestone
        int unlockrating = 0;
        int unlockknife = 0;
        bool islocked = true;
    };

    static constexpr int maxrating = 100000;
    // The purse never goes below 0 nor wraps past the largest int.
    static constexpr int maxgold = std::numeric_limits<int>::max();
    static constexpr int quarryrating = 100;

    std::string name;
    int rating = 0;
    int gold = 0;
    int emblem = 0;
    int currentknife = 0;
    std::string opponentname;
    int opponentrating = 0;
    int opponentemblem = 0;
    int opponentknife = 0;
    int devicetype = 0;  // 1 on Android, 0 elsewhere
    std::vector<knifedata> knifes;
    std::vector<ratingdata> ratingtiers;
    std::vector<emblemdata> emblems;
    int currentlevel = 1;

    // Add a change (not a value) to the purse / the rating, limited to their bounds, store and save
    // it. A change of 0 does nothing.
    void setgold(int val);
    void setrating(int val);
    // The purse after a change of `val`, within 0 and `maxgold`.
    int goldafter(int val) const;
    void registerunlocks();
    void registerdevicetype();

    // The chosen knife's entry; null when `currentknife` is outside the catalogue.
    const knifedata* currentknifedata() const;
    const knifedata* knife(int index) const;

    // False when the catalogue files could not be read (see `catalogueerror`).
    bool catalogueloaded() const { return catalogueloaded_; }
    const std::string& catalogueerror() const { return catalogueerror_; }

    void awake() override;
    void start() override;

  private:
    bool catalogueloaded_ = false;
    std::string catalogueerror_;
};

}  // namespace torvane
