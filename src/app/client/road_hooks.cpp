/*
 * Attaches observers to a running game: one logs scene loads and match results, one can delay a
 * scene load, and one keeps a text file of what is on the screen. They run as callbacks on scene
 * load or on the game's frames. The screen file's path and watch list pass from the environment
 * into a shared screen_map, whose write() rebuilds the whole text each time.
 */
#include "road_hooks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "duel/manager.h"
#include "engine/game.h"
#include "physics/collider.h"
#include "render/components.h"
#include "support/log.h"
#include "ui/controls.h"
#include "ui/elements.h"
#include "ui/ui_system.h"

namespace app {

namespace {

// Returns 0 for an unset, empty or malformed variable, and otherwise pulls the number into the
// range: with 0 to 5000, "9000" gives 5000 and "50ms" gives 0.
long env_number(const char* name, long lo, long hi) {
    const char* v = std::getenv(name);
    if (!v || !*v) return 0;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (!end || *end) return 0;
    return n < lo ? lo : (n > hi ? hi : n);
}

// Empty pieces are dropped and spaces kept: "a,,b," gives "a" and "b". A null text gives an empty
// list.
std::vector<std::string> split(const char* text) {
    std::vector<std::string> out;
    std::string part;
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c == ',') {
            if (!part.empty()) out.push_back(part);
            part.clear();
        } else {
            part += *c;
        }
    }
    if (!part.empty()) out.push_back(part);
    return out;
}

// The product of the canvas groups' alphas up to the canvas: a fading panel is not yet there.
float shown_alpha(const engine::object& o) {
    // Nested groups multiply, so 0.5 inside 0.5 gives 0.25. The canvas's own group is counted
    // before the loop stops there.
    float a = 1;
    for (const engine::object* p = &o; p; p = p->parent()) {
        if (auto* g = p->get<engine::ui::canvas_group>(); g && g->enabled()) a *= g->alpha;
        if (p->get<engine::ui::canvas>()) break;
    }
    return a;
}

bool under(const engine::object* o, const engine::object& top) {
    for (; o; o = o->parent())
        if (o == &top) return true;
    return false;
}

// The camera the screen shows on top: the last of those drawing to the screen.
engine::camera* screen_camera(engine::game& g) {
    engine::camera* best = nullptr;
    for (auto* c : g.find_all_of_type<engine::camera>()) {
        if (!c->active_and_enabled() || c->target_texture) continue;
        if (!best || c->depth >= best->depth) best = c;
    }
    return best;
}

struct screen_map {
    std::string path;
    std::vector<std::string> watch;
    std::chrono::steady_clock::time_point next{};
    long frame = 0, written = 0;

    void write(engine::game& g) {
        engine::game::scope s(g);
        const int h = g.device().screen_height;
        auto rect = [h](engine::ui::rect_transform& r, std::ostream& out) {
            auto c = r.screen_corners();
            float x0 = std::min({c[0].x, c[1].x, c[2].x, c[3].x}), x1 = std::max({c[0].x, c[1].x, c[2].x, c[3].x});
            float y0 = std::min({c[0].y, c[1].y, c[2].y, c[3].y}), y1 = std::max({c[0].y, c[1].y, c[2].y, c[3].y});
            char b[96];
            // Screen y grows upward and the file's downward, so the top is h - y1: at height 720,
            // y from 100 to 140 gives top 580 and height 40.
            std::snprintf(b, sizeof b, " %.0f %.0f %.0f %.0f", x0, h - y1, x1 - x0, y1 - y0);
            out << b;
        };
        std::ostringstream out;
        out << "frame " << frame << "\nwritten " << ++written << "\nscene " << g.scene_index() << "\nsize "
            << g.device().screen_width << " " << h << "\n";
        if (auto* m = torvane::manager::ins()) out << "outcome " << (m->outcome().empty() ? "-" : m->outcome()) << "\n";
        auto& ui = engine::ui::ui_system::of(g);
        for (auto* b : g.find_all_of_type<engine::ui::button>()) {
            engine::object& o = b->obj();
            auto* r = o.get<engine::ui::rect_transform>();
            if (!r || !b->active_and_enabled() || !b->is_interactable() || shown_alpha(o) < 0.99f) continue;
            auto c = r->screen_corners();
            engine::vec2 mid = (c[0] + c[2]) * 0.5f;
            // Covered by another panel: a click there would not reach it.
            auto* top = ui.raycast(mid);
            // The hit may be a child of the button, such as its label, so any object below the
            // button counts.
            if (!top || !under(&top->obj(), o)) continue;
            out << "button " << o.name();
            rect(*r, out);
            out << "\n";
        }
        engine::camera* cam = nullptr;
        bool looked = false;
        for (const auto& name : watch) {
            engine::object* o = g.find(name);
            if (!o) continue;
            if (auto* r = o->get<engine::ui::rect_transform>()) {
                out << "rect " << name;
                rect(*r, out);
                if (auto* t = o->get<engine::ui::text>()) out << " " << t->value;
                out << "\n";
                continue;
            }
            // The camera is looked up once per write, and just when a watched object needs it;
            // looked keeps a null result from being searched for again.
            if (!looked) cam = screen_camera(g), looked = true;
            if (!cam) continue;
            engine::vec3 at = o->position();
            if (auto* col = o->get<engine::collider>()) at = o->transform_point(col->center());
            engine::vec3 p = cam->world_to_screen_point(at);
            // A point without positive depth isn't in front of the camera, so it gets no line.
            if (p.z <= 0) continue;
            char b[128];
            std::snprintf(b, sizeof b, "point %s %.1f %.1f %.2f\n", name.c_str(), p.x, h - p.y, p.z);
            out << b;
        }
        const std::string tmp = path + ".tmp";
        {
            // The block closes the stream before the rename, so the text is flushed by then.
            std::ofstream f(tmp, std::ios::trunc);
            f << out.str();
            if (!f) return;
        }
        std::error_code ec;
        // The error_code form doesn't throw; a failed rename is ignored and the next write tries
        // again.
        std::filesystem::rename(tmp, path, ec);
    }
};

}  // namespace

void log_progress(engine::game& g) {
    g.add_scene_loaded_callback([](int index) { torvane::log::post("Game; Scene " + std::to_string(index) + " loaded"); });
    // Shared, because the callback outlives this function and needs the last outcome on the next
    // frame.
    auto last = std::make_shared<std::string>();
    g.add_frame_pump([&g, last] {
        engine::game::scope s(g);
        auto* m = torvane::manager::ins();
        const std::string now = m ? m->outcome() : std::string{};
        // Logs on a change to a non-empty outcome: "won" held for many frames gives one line, and
        // an empty outcome in between lets the next "won" be logged.
        if (now != *last && !now.empty()) torvane::log::post("Game; Match over: " + now);
        *last = now;
    });
}

void install_road_hooks(engine::game& g) {
    if (long ms = env_number("TORVANE_STALL_AFTER_LOAD_MS", 0, 5000); ms > 0) {
        g.add_scene_loaded_callback([ms](int) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    }
    if (const char* file = std::getenv("TORVANE_SCREEN_MAP"); file && *file) {
        auto map = std::make_shared<screen_map>();
        map->path = file;
        map->watch = split(std::getenv("TORVANE_SCREEN_MAP_WATCH"));
        g.add_frame_pump([&g, map] {
            // Counted on each call, while the file changes at most every 100 ms, so frame can run
            // ahead of written.
            ++map->frame;
            auto now = std::chrono::steady_clock::now();
            if (now < map->next) return;
            map->next = now + std::chrono::milliseconds(100);
            map->write(g);
        });
    }
}

}  // namespace app
