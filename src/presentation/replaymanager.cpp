/*
 * Keeps a ring of pictures per view id and plays a window of one ring into a panel.
 * `createscreenshot` opens a list; after that a capture takes a texture from `nextpicture` and
 * hands it to `addscreenshot`, which advances the count. `registerknifeandplayer` marks the hit in
 * the lists and starts the delayed stop of the capture components. A playback holds its own
 * pointers to the textures, and their use counts keep a picture on show from being overwritten or
 * pooled.
 */
#include "presentation/replaymanager.h"

#include <algorithm>

#include "duel/manager.h"
#include "duel/player.h"
#include "presentation/replaysave.h"
#include "render/resources.h"
#include "services/network/network_view.h"
#include "ui/elements.h"

namespace torvane {

const std::shared_ptr<engine::texture>& replaymanager::picturelist::at(size_t i) const {
    // Until the ring has filled, the oldest picture is in slot 0. After 125 pictures in 120 slots
    // it is in slot 5, and at(119) wraps to slot 4, the newest.
    size_t oldest = count_ < ring_.size() ? 0 : count_ % ring_.size();
    return ring_[(oldest + i) % ring_.size()];
}

void replaymanager::awake() {
    claim_singleton<replaymanager>();
}

std::shared_ptr<engine::texture> replaymanager::frompool(int width, int height) {
    // Only a texture of exactly the wanted size is reused; otherwise a new one is made.
    for (size_t i = pool_.size(); i-- > 0;)
        if (pool_[i]->width == width && pool_[i]->height == height) {
            auto t = std::move(pool_[i]);
            pool_.erase(pool_.begin() + static_cast<std::ptrdiff_t>(i));
            return t;
        }
    return std::make_shared<engine::texture>(width, height);
}

void replaymanager::topool(std::shared_ptr<engine::texture> t) {
    // A picture a playback still shows stays with the playback.
    if (t && t.use_count() == 1) pool_.push_back(std::move(t));
}

void replaymanager::createscreenshot(int id, int width, int height) {
    auto [it, fresh] = screenshots.try_emplace(id);
    // A second call for the same id keeps the list as it is, pictures and size included.
    if (!fresh) return;
    it->second.ring_.reserve(maxscreenshots);
    for (size_t i = 0; i < maxscreenshots; ++i) it->second.ring_.push_back(frompool(width, height));
}

std::shared_ptr<engine::texture> replaymanager::nextpicture(int id) {
    auto it = screenshots.find(id);
    if (it == screenshots.end() || it->second.ring_.empty()) return nullptr;
    // The count does not move here; the slot advances only when `addscreenshot` takes the picture.
    // Any pointer held outside the ring makes the slot count as in use, not just a playback's.
    auto& slot = it->second.ring_[it->second.count_ % it->second.ring_.size()];
    // A playback holds a copy of the list: it keeps that picture, the ring takes a new one.
    if (slot.use_count() > 1) slot = std::make_shared<engine::texture>(slot->width, slot->height);
    return slot;
}

void replaymanager::addscreenshot(int id, std::shared_ptr<engine::texture> picture) {
    auto it = screenshots.find(id);
    if (it == screenshots.end() || !picture) return;
    auto& l = it->second;
    if (l.ring_.empty()) l.ring_.resize(maxscreenshots);
    auto& slot = l.ring_[l.count_ % l.ring_.size()];
    // A picture from `nextpicture` already sits in the slot, so only the count changes. Another
    // one replaces the slot's texture, which goes to the pool if nobody else holds it.
    if (slot != picture) {
        topool(std::move(slot));
        slot = std::move(picture);
    }
    ++l.count_;
}

void replaymanager::erasescreenshots(int id) {
    auto it = screenshots.find(id);
    if (it == screenshots.end()) return;
    for (auto& t : it->second.ring_) topool(std::move(t));
    screenshots.erase(it);
}

size_t replaymanager::count(int id) const {
    auto it = screenshots.find(id);
    return it == screenshots.end() ? 0 : it->second.size();
}

// The mark is the running total, not a slot number, so it keeps its meaning while capture goes on
// and the ring overwrites old pictures; `play` converts it.
void replaymanager::registerknifeandplayer(int id) {
    knifeid = id;
    // Each list notes where the hit falls in it, for the window a replay shows.
    for (auto& [lid, l] : screenshots) l.hit_ = static_cast<long long>(l.count_);
    start_routine("stopall", stopall());
}

void replaymanager::enlist(replaysave* s) {
    saves_.emplace_back(s);
}

void replaymanager::delist(replaysave* s) {
    // References whose component is already gone are cleared out along the way.
    std::erase_if(saves_, [s](const engine::ref<replaysave>& r) { return !r || r.get() == s; });
}

engine::routine replaymanager::stopall() {
    co_await engine::wait(stopdelay);
    // A component may have been destroyed during the wait, so each reference is checked before
    // use.
    for (auto& s : saves_)
        if (auto* save = s.get()) save->stopsave();
}

bool replaymanager::playwin(engine::ui::raw_image* panel) {
    return play("playwinnerreplay", knifeid, panel);
}

bool replaymanager::playlose(engine::ui::raw_image* panel) {
    return canplaylose() && play("playloserreplay", ownid(), panel);
}

bool replaymanager::canplaywin() const {
    return knifeid >= 0 && count(knifeid) > 0;
}

bool replaymanager::canplaylose() const {
    int id = ownid();
    return knifeid >= 0 && id >= 0 && count(id) > 0;
}

int replaymanager::ownid() {
    auto* m = manager::ins();
    player* me = m ? m->currentplayer() : nullptr;
    auto* v = me ? me->obj().get<services::network_view>() : nullptr;
    return v ? v->view_id() : -1;
}

bool replaymanager::play(const char* routine, int id, engine::ui::raw_image* panel) {
    auto it = screenshots.find(id);
    if (!panel || it == screenshots.end() || it->second.size() == 0) return false;
    const picturelist& l = it->second;
    // The window: up to `maxshown` pictures, `aftershown` of them after the hit, inside the list.
    const long long size = static_cast<long long>(l.size());
    const long long dropped = static_cast<long long>(l.count_) - size;  // gone from the ring
    // With 200 pictures added, 120 kept and the hit at 170, dropped is 80 and the hit lands at 90;
    // the window is then 76 to 95, 14 before the hit and 6 after. Without a mark the hit counts as
    // the end, which shows the newest pictures.
    long long hit = l.hit_ >= 0 ? l.hit_ - dropped : size;
    // A hit whose pictures have left the ring would be negative and is moved to the start.
    hit = std::clamp<long long>(hit, 0, size);
    long long last = std::min<long long>(size, hit + static_cast<long long>(aftershown));
    long long first = std::max<long long>(0, last - static_cast<long long>(maxshown));
    // An early hit leaves room, which later pictures fill: with 30 pictures and the hit at 3, the
    // window grows from 0-8 to 0-19.
    last = std::min<long long>(size, first + static_cast<long long>(maxshown));
    windowfirst_ = static_cast<size_t>(first);
    windowsize_ = static_cast<size_t>(last - first);
    std::vector<std::shared_ptr<engine::texture>> pictures;
    pictures.reserve(windowsize_);
    // Only pointers are copied, not pixels; the raised use counts make the ring replace these
    // textures instead of drawing over them.
    for (long long i = first; i < last; ++i) pictures.push_back(l.at(static_cast<size_t>(i)));
    // Both routines are stopped, since either kind of replay uses the same window and panel state.
    stop_routine("playwinnerreplay");
    stop_routine("playloserreplay");
    panel_ = engine::ref<engine::ui::raw_image>(panel);
    startedframe_ = owner_game().frame_count();
    start_routine(routine, playreplay(std::move(pictures), panel));
    return true;
}

void replaymanager::skip() {
    stop_routine("playwinnerreplay");
    stop_routine("playloserreplay");
    // A stopped routine does not reach its own cleanup, so the panel is cleared and hidden here.
    // The reference is empty if the panel has been destroyed.
    if (auto* v = panel_.get()) {
        v->set_texture(std::shared_ptr<engine::texture>{});
        v->obj().set_active(false);
    }
}

void replaymanager::update() {
    if (!playing() || owner_game().frame_count() == startedframe_) return;
    const engine::input_state& in = owner_game().input();
    bool pressed = false;
    for (int k = 0; k < static_cast<int>(engine::key::count) && !pressed; ++k)
        pressed = in.get_key_down(static_cast<engine::key>(k));
    for (int b = 0; b < 3 && !pressed; ++b) pressed = in.get_mouse_button_down(b);
    for (const auto& t : in.touches())
        if (t.phase == engine::touch_phase::began) pressed = true;
    for (auto b : {engine::pad_button::a, engine::pad_button::b, engine::pad_button::start})
        if (in.get_pad_down(b)) pressed = true;
    if (pressed) skip();
}

// The pictures are taken by value so that they live in the routine itself across its waits.
engine::routine replaymanager::playreplay(std::vector<std::shared_ptr<engine::texture>> pictures,
                                          engine::ui::raw_image* panel) {
    // The panel can go away between two steps, so after the first wait it is reached only through
    // this reference.
    engine::ref<engine::ui::raw_image> view(panel);
    shown_ = 0;
    panel->obj().set_active(true);
    // The cap is the clock's: frames slower than the game's catch-up limit still end it in time.
    const double end = owner_game().real_time() + maxwalltime;
    for (auto& p : pictures) {
        if (!view || owner_game().real_time() >= end) break;
        view->set_texture(p);
        ++shown_;
        // A full window lasts 20 * 10 = 200 fixed steps; the clock is tested at each step too, so
        // the cap can end a picture halfway.
        for (int i = 0; i < playbacksteps && owner_game().real_time() < end; ++i)
            co_await engine::next_fixed_step();
    }
    if (auto* v = view.get()) {
        v->set_texture(std::shared_ptr<engine::texture>{});
        v->obj().set_active(false);
    }
}

}  // namespace torvane
