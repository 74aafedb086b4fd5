// The menu's ranking panel: the global top 30 and the friends' list, each row with position, name,
// rating and tier badge, emblem and the knife last taken into a match (friends also with their
// picture), and above them the player's own name, rating, badge, emblem and the two positions. The
// rows are copied from the backend client, which keeps them between menu visits.
#pragma once

#include <vector>

#include "engine/game.h"
#include "engine/object.h"
#include "ui/elements.h"

namespace torvane {

class menuranking : public engine::behaviour, public engine::singleton<menuranking> {
  public:
    struct rankingclass {
        engine::ui::text* rankingtext = nullptr;
        engine::ui::image* ratingimage = nullptr;
        engine::ui::image* emblem = nullptr;
        engine::ui::text* nametext = nullptr;
        engine::ui::text* ratingtext = nullptr;
        engine::ui::image* lastusedknifeimage = nullptr;
        engine::ui::raw_image* profileimage = nullptr;
    };

    std::vector<rankingclass> ranks;    // 30 rows, row 0 at the top
    std::vector<rankingclass> friends;  // 30 rows
    engine::ui::text* playerrankingtext = nullptr;
    engine::ui::text* playerfriendsrankingtext = nullptr;
    engine::ui::image* playerratingimage = nullptr;
    engine::ui::image* playeremblem = nullptr;
    engine::ui::text* playernametext = nullptr;
    engine::ui::text* playerratingtext = nullptr;
    engine::ui::image* lastusedknifeimage = nullptr;

    void registerranking();
    void updateleaderboard();
    void updateranking(int position);
    void updatefriendsleaderboard();
    void updatefriendsranking(int position);
    void processlastusedknife();

    // The pictures of an emblem and of a knife; an index outside the catalogue shows entry 0.
    static engine::sprite emblemsprite(int emblem);
    static engine::sprite knifesprite(int knife);

    void awake() override;
    void start() override;

  private:
    void playerheader();
};

}  // namespace torvane
