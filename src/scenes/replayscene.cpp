#include "scenes/replayscene.h"

#include <string>

#include "duel/manager.h"
#include "duel/player.h"
#include "presentation/replaymanager.h"
#include "presentation/replayplayer.h"
#include "presentation/replayregister.h"
#include "render/components.h"
#include "scenes/duellist.h"
#include "scenes/models/duellistmodel.h"
#include "scenes/models/knifemodels.h"

namespace torvane {

engine::camera* buildcapturecamera(engine::game& g, engine::object* parent, engine::vec3 local,
                                   engine::vec3 target) {
    engine::object* o = g.create("capturecamera", parent);
    o->set_local_position(local);
    // Both points are in the parent's space, so their difference is the view direction: from {0,
    // 2, -4} to {0, 1, 0} it is {0, -1, 4}. Equal points would leave no direction to look in.
    o->set_local_rotation(engine::look_rotation(target - local));
    auto* c = o->add<engine::camera>();
    c->field_of_view = 55;
    c->near_clip = 0.05f;
    c->far_clip = 400;  // as far as the duellists' own view: the fogged land, not the sky, behind
    c->target_texture = std::make_shared<engine::render_texture>(replaypicturewidth, replaypictureheight);
    c->set_enabled(false);
    return c;
}

void buildreplays(engine::game& g, manager& m) {
    engine::object* set = g.create("replay");
    auto* reg = set->add<replayregister>();
    auto* rp = set->add<replayplayer>();
    set->add<replaymanager>();
    rp->slowmo = reg;
    for (size_t s = 0; s < 2; ++s) {
        rp->players[s] = m.players[s] ? &m.players[s]->obj() : nullptr;
        engine::object* stand = g.create("replayplayer" + std::to_string(s), set);
        engine::object* figure =
            buildduellist(g, "replayfigure" + std::to_string(s), stand, sidelook(static_cast<int>(s)));
        // The stand-in holds the knife its duellist held, as the duel's own body does.
        if (engine::object* hand = knifesocket(*figure)) {
            for (int k = 0; k < player::knifecount; ++k) {
                engine::object* t =
                    buildknife(g, k, "replayhandknife" + std::to_string(s) + "_" + std::to_string(k), hand);
                t->set_active(false);
                // Pushed in knife order, so the index is the knife number; without a hand socket
                // the list stays empty.
                rp->handknives[s].push_back(t);
            }
        }
        stand->set_active(false);
        rp->playertransforms[s] = stand;
    }

    engine::object* knife = g.create("replayknife", set);
    for (int k = 0; k < player::knifecount; ++k) {
        engine::object* model = g.create("replayknifemodel" + std::to_string(k), knife);
        auto* r = model->add<engine::mesh_renderer>();
        model->set_active(false);
        // Pushed before the empty-mesh check below, so knifemodels[k] stays knife k even when that
        // knife has no mesh.
        rp->knifemodels.push_back(model);
        engine::mesh_data mesh = knifemesh(k);
        if (mesh.positions.empty()) continue;
        r->set_mesh(std::move(mesh));
        knifefinish finish = knifefinishof(k);
        r->set_color(finish.maincolor);
        r->material().coat = finish.coat;
    }
    knife->set_active(false);
    rp->knifetransform = knife;

    engine::object* camobject = g.create("replaycamera", set);
    auto* cam = camobject->add<engine::camera>();
    cam->field_of_view = 55;
    cam->near_clip = 0.05f;
    cam->far_clip = 400;
    cam->depth = 5;  // over the duellists' own views while it plays
    cam->set_enabled(false);
    rp->cameratransform = camobject;
}

}  // namespace torvane
