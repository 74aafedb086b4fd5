#include "scenes/duellistview.h"

#include "anim/animator.h"
#include "audio/audio_listener.h"
#include "duel/animation.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "render/components.h"

namespace torvane {

void duellistview::update() {
    if (local_ >= 0) return;
    auto* m = manager::ins();
    auto* p = obj().get<player>();
    if (!m || m->playerid < 0 || !p) return;
    decide(p->own());
}

void duellistview::decide(bool own) {
    local_ = own ? 1 : 0;
    if (camera) camera->set_enabled(own);
    if (ears) ears->set_enabled(own);
    if (arms) arms->set_active(own);
    if (body) body->set_active(!own);
    // The own duellist's throws and reloads play on the arms the camera sees; the body is not
    // drawn here.
    if (own && arms)
        if (auto* a = obj().get<animation>())
            if (auto* armsanim = arms->get<engine::animator>()) {
                a->anim = armsanim;
                if (!a->lastclip.empty()) armsanim->play(a->lastclip);
            }
}

void duellistview::late_update() {
    if (local_ != 1) return;
    // After a death the look camera turns to the death model: the arms go with the play model.
    bool inplay = !playmodel || playmodel->active_self();
    if (arms && arms->active_self() != inplay) arms->set_active(inplay);
    // The knife in the hand is hidden while it flies and shown again at the reload.
    if (fpsknife && fpsknifeview) {
        bool shown = fpsknife->active_self();
        if (fpsknifeview->active_self() != shown) fpsknifeview->set_active(shown);
    }
}

}  // namespace torvane
