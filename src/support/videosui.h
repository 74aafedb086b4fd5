// The recordings' two views as panels of the menu: the sharing view, offered after a recorded duel
// (the last recording with its date and length: play it, open its folder), and the main view
// behind VIDEOS (the newest recordings, each playable, and the folder). Playing and opening go to
// the desktop's own player and file manager. The panels set the views on whatever recording service
// the game has when they wake and again when they start, so a recorder installed after the menu was
// built (the window's) reaches them too; every use looks the service up afresh.
#pragma once

#include <string>
#include <vector>

#include "engine/object.h"

namespace engine::ui {
class text;
}

namespace torvane {

class videosui : public engine::behaviour {
  public:
    struct row {
        engine::object* root = nullptr;
        engine::ui::text* datetext = nullptr;
        engine::ui::text* lengthtext = nullptr;
        std::string path;
    };

    engine::object* sharingpanel = nullptr;
    engine::ui::text* sharingtext = nullptr;
    engine::object* mainpanel = nullptr;
    engine::ui::text* counttext = nullptr;
    std::vector<row> rows;

    void showsharing();
    void showmain();
    void close();
    // Either view is up.
    bool shown() const;
    void play(const std::string& path);
    void playrow(size_t index);
    void playlast();
    void openfolder();

    // "2026-12-24 18:05" and "1:42".
    static std::string datetext(int64_t seconds);
    static std::string lengthtext(double seconds);

    void awake() override;
    void start() override;
    void on_destroy() override;

  private:
    // The two views of the game's current recording service lead to these panels.
    void bind();
    std::string last_;
};

}  // namespace torvane
