#include "presentation/knifereplaysave.h"

#include "duel/knife.h"
#include "presentation/replaymanager.h"
#include "render/components.h"

namespace torvane {

bool knifereplaysave::capturing() const {
    auto* k = obj().get<knife>();
    return k && k->ismine();
}

void knifereplaysave::savescreenshot() {
    auto* k = obj().get<knife>();
    auto* m = manager_();
    // The deciding hit registers as the knife lands, so a landed knife that is not the registered
    // one missed or only wounded.
    if (k && k->targethit && m && m->knifeid != viewid()) {
        destroysave();
        return;
    }
    takepicture();
}

void knifereplaysave::destroysave() {
    stopsave();
    if (auto* m = manager_()) m->erasescreenshots(viewid());
    // A knife stuck in the map stays for the rest of the duel; its capture target need not.
    if (savecamera) savecamera->target_texture.reset();
    rendertexture.reset();
}

void knifereplaysave::on_destroy() {
    if (auto* m = manager_(); m && m->knifeid != viewid()) m->erasescreenshots(viewid());
    replaysave::on_destroy();
}

}  // namespace torvane
