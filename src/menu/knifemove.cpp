/*
 * Turns swipes, arrow keys and queued steps into one-knife moves, and redraws the row, the
 * materials and the two stat pages from the result. The shared state is the register's
 * currentknife: slots, spin, page content and arrows are all worked out from it, so it has to
 * change before any of them is refreshed. Input goes through step, which either calls moveknifes
 * or queues; update drains the queue once the incoming page's fade has cleared moving_. The knife
 * list belongs to the menu manager and ownership to the register, and either may be absent. awake
 * must run before the first material pass, because it records the original colours.
 */
#include "menu/knifemove.h"

#include <algorithm>
#include <string>

#include "data/keys.h"
#include "data/register_.h"
#include "engine/input.h"
#include "menu/menumanager.h"
#include "support/soundmanager.h"

namespace torvane {

namespace {

// Borrowed pointer into the menu manager's own list, fetched anew by each caller rather than kept;
// null while there is no manager.
std::vector<menumanager::knifeclass>* entries() {
    auto* m = menumanager::ins();
    return m ? &m->knifes : nullptr;
}

const register_::knifedata* profileknife(int i) {
    auto* r = register_::ins();
    return r ? r->knife(i) : nullptr;
}

// A knife without a profile entry counts as not owned, so callers need no check of their own.
bool owned(int i) {
    const auto* k = profileknife(i);
    return k && k->knifeowned;
}

bool unlocked(int i) {
    const auto* k = profileknife(i);
    return k && k->knifeunlocked;
}

// One decimal place; snprintf cuts an overlong value to fit the buffer and still terminates it.
std::string number(float v) {
    char b[16];
    std::snprintf(b, sizeof b, "%.1f", static_cast<double>(v));
    return b;
}

}  // namespace

void knifemove::awake() {
    // Has to come before any locked look is applied: a dimmed colour recorded here would become
    // the knife's "original" one.
    registermaterials();
    auto* r = register_::ins();
    auto* e = entries();
    if (r) {
        int stored = keys::currentknife.get(owner_game().store());
        // A stored choice outside the catalogue (an older or damaged store) starts at the first knife.
        const int count = e ? static_cast<int>(e->size()) : 0;
        r->currentknife = stored >= 0 && stored < count ? stored : 0;
    }
    statmenu[0].visible = true;
    statmenu[1].visible = false;
    placeknifes();
    showarrows();
}

// With 500 needed and a rating of 420 this gives "RATING 500 · 80 TO GO"; at 500 or more only the
// first part remains. The two escaped bytes are the UTF-8 middle dot.
std::string knifemove::lockcaption(int needed, int rating) {
    std::string s = "RATING " + std::to_string(needed);
    if (rating < needed) s += " \xC2\xB7 " + std::to_string(needed - rating) + " TO GO";
    return s;
}

void knifemove::showarrows() {
    auto* e = entries();
    const int c = centre(), count = e ? static_cast<int>(e->size()) : 0;
    if (previousarrow) previousarrow->set_active(c > 0);
    // With no list the count is 0, so this arrow stays hidden.
    if (nextarrow) nextarrow->set_active(c < count - 1);
}

bool knifemove::moving() const {
    return moving_;
}

void knifemove::step(int val) {
    auto* e = entries();
    if (!e || (val != 1 && val != -1)) return;
    // Where the row will stand once the waiting steps are taken; a step past either end is dropped.
    int at = centre();
    for (int q : queue_) at += q;
    if (at + val < 0 || at + val >= static_cast<int>(e->size())) return;
    // A non-empty queue makes a new step wait even when the row is at rest, which keeps steps in
    // the order they were asked for. Once the queue is full, further steps are ignored.
    if (!moving() && queue_.empty()) {
        moveknifes(val);
    } else if (queue_.size() < maxqueued) {
        queue_.push_back(val);
    }
}

void knifemove::registermaterials() {
    auto* e = entries();
    if (!e) return;
    spinrefs.assign(e->size(), {});
    moverefs.assign(e->size(), {});
    for (auto& k : *e) {
        // The three lists are rebuilt together and stay parallel: entry j of each belongs to
        // renderer j, which the material pass relies on.
        k.knifematerial.clear();
        k.knifematerialcolor.clear();
        k.clearcoatcolor.clear();
        for (auto* rend : k.kniferenderer) {
            auto& m = rend->material();
            k.knifematerial.push_back(&m);
            k.knifematerialcolor.push_back(m.get_color("_MainColor"));
            k.clearcoatcolor.push_back(m.get_float("_Coat"));
        }
    }
}

int knifemove::centre() const {
    auto* r = register_::ins();
    return r ? r->currentknife : 0;
}

// The centre knife stands in slot 1, its predecessor in slot 0, and knives beyond the ends share
// the end slots. With 5 slots and centre 4, knife 3 gets slot 0, knife 4 slot 1, knife 5 slot 2,
// knife 0 is clamped to 0 and knife 9 to 4. The 0 returned for no slots is not a usable index, so
// callers check for an empty list first.
int knifemove::slotof(int knife) const {
    auto* m = menumanager::ins();
    const int slots = m ? static_cast<int>(m->menuplacements.size()) : 0;
    if (slots == 0) return 0;
    return std::clamp(knife - centre() + 1, 0, slots - 1);
}

// Sets positions at once, without a slide; allknifesmove is the animated counterpart.
void knifemove::placeknifes() {
    auto* m = menumanager::ins();
    if (!m || m->menuplacements.empty()) return;
    for (size_t i = 0; i < m->knifes.size(); ++i) {
        auto* o = m->knifes[i].knifeobject;
        if (!o) continue;
        o->set_position(m->menuplacements[static_cast<size_t>(slotof(static_cast<int>(i)))]->position());
    }
}

void knifemove::allknifesmove() {
    auto* m = menumanager::ins();
    if (!m || m->menuplacements.empty()) return;
    for (size_t i = 0; i < m->knifes.size(); ++i) {
        auto* o = m->knifes[i].knifeobject;
        if (!o) continue;
        engine::vec3 to = m->menuplacements[static_cast<size_t>(slotof(static_cast<int>(i)))]->position();
        // Ends the knife's earlier slide so two tweens don't pull it to different slots. Stopping
        // by its own ref leaves the spin on the same object running.
        if (i < moverefs.size()) engine::current_tweens().stop(moverefs[i]);
        auto& t = engine::tweens::move(o, to, slottime);
        if (i < moverefs.size()) moverefs[i] = t.ref();
    }
}

void knifemove::allknifesprocessmaterials() {
    auto* e = entries();
    if (!e) return;
    for (size_t i = 0; i < e->size(); ++i) {
        auto& k = (*e)[i];
        const int n = static_cast<int>(i);
        const bool open = owned(n) || unlocked(n);
        for (size_t j = 0; j < k.knifematerial.size(); ++j) {
            auto* mat = k.knifematerial[j];
            // Both looks are computed from the recorded values, never from the material's present
            // ones, so repeated passes don't darken further: a channel of 0.5 gives 0.5 * 0.3 +
            // 0.05 = 0.2 each time, and an unlock restores 0.5.
            if (open) {
                mat->set_color("_MainColor", k.knifematerialcolor[j]);
                mat->set_float("_Coat", k.clearcoatcolor[j]);
            } else {
                // Dimmed, not blacked out: the knife's shape still stands over the stump.
                mat->set_color("_MainColor", lockedlook(k.knifematerialcolor[j]));
                mat->set_float("_Coat", 0);
            }
        }
        if (owned(n) && k.knifeobject) {
            // Reads the angles back first so that only the tilt changes and a running spin keeps
            // its turn.
            engine::vec3 a = k.knifeobject->local_euler_angles();
            k.knifeobject->set_local_euler_angles({a.x, a.y, ownedtilt});
        }
    }
}

void knifemove::allknifesrotate() {
    auto* e = entries();
    if (!e) return;
    const int c = centre();
    for (size_t i = 0; i < e->size(); ++i) {
        auto* o = (*e)[i].knifeobject;
        if (!o) continue;
        // The spin stops where it is; a slide to a new slot goes on.
        if (i < spinrefs.size()) engine::current_tweens().stop(spinrefs[i]);
        if (static_cast<int>(i) == c && owned(c)) {
            // Only the turn about the vertical is driven, so the upright tilt of an owned knife,
            // set after the spin starts, is kept while it turns.
            const float from = o->local_euler_angles().y;
            // The turn starts from the present angle, so a restarted spin doesn't jump. From 90 it
            // runs to 450, which is the same orientation as 90, so the loop has no visible seam.
            auto& t = engine::current_tweens()
                          .add_for_object(o, spintime, 360,
                                          [o, from](float f) {
                                              engine::vec3 a = o->local_euler_angles();
                                              o->set_local_euler_angles({a.x, from + 360 * f, a.z});
                                          })
                          .set_ease(engine::ease::linear)
                          .set_loop_restart(-1);
            if (i < spinrefs.size()) spinrefs[i] = t.ref();
        }
    }
}

bool knifemove::spinning(int i) const {
    return i >= 0 && i < static_cast<int>(spinrefs.size()) &&
           engine::current_tweens().is_live(spinrefs[static_cast<size_t>(i)]);
}

void knifemove::processknifes() {
    placeknifes();
    processlocksandstats(0);
    allknifesrotate();
    allknifesprocessmaterials();
    showarrows();
}

void knifemove::processcurrentlocksandstats() {
    processlocksandstats(shownpage());
}

void knifemove::processlocksandstats(int n) {
    auto* e = entries();
    const int c = centre();
    // Covers an empty list and a centre outside it, since the index is used unchecked below.
    if (!e || c < 0 || c >= static_cast<int>(e->size()) || n < 0 || n > 1) return;
    const auto& k = (*e)[static_cast<size_t>(c)];
    auto& page = statmenu[static_cast<size_t>(n)];
    const bool isunlocked = unlocked(c), isowned = owned(c);
    if (page.statimage && !k.statimage.empty()) page.statimage->sprite = k.statimage[0];
    if (page.unlockimage) page.unlockimage->set_enabled(!isunlocked);
    if (page.buyimage) page.buyimage->obj().set_active(isunlocked && !isowned);
    // Also revives the button that changestat switched off when this page last left.
    if (page.buybutton) page.buybutton->interactable = isunlocked && !isowned;
    if (const auto* d = profileknife(c)) {
        if (page.nametext) page.nametext->set(d->knifename);
        // The reload figure is scaled from shoottime: 0.8 * 3 / 2.15 is about 1.12 and shows as
        // "1.1 S".
        if (page.stattext)
            page.stattext->set("MOBILITY " + number(d->movetime) + "\nRELOAD " +
                               number(d->shoottime * 3 / 2.15f) + " S");
    }
    if (page.ownedtext) page.ownedtext->set_enabled(isowned);
    if (page.unlocktext) {
        auto* r = register_::ins();
        page.unlocktext->set(lockcaption(k.rating, r ? r->rating : 0));
        page.unlocktext->set_enabled(!isunlocked);
    }
    if (!isunlocked && page.unlockimage) page.unlockimage->sprite = k.unlockimage;
    // The price and buy sprites below matter only while the buy image can appear, and it was
    // hidden above for an owned knife.
    if (isowned) return;
    if (page.pricetext) page.pricetext->set(std::to_string(k.price));
    if (page.buyimage && k.buyimage.size() >= 2) {
        page.buyimage->sprite = k.buyimage[0];
        if (page.buybutton) {
            page.buybutton->normal_sprite = k.buyimage[0];
            page.buybutton->pressed_sprite = k.buyimage[1];
        }
    }
}

// A refused step returns before moving_ is set, so it can't leave the row waiting for a fade that
// never started.
void knifemove::moveknifes(int val) {
    auto* e = entries();
    auto* r = register_::ins();
    if (!e || !r) return;
    const int next = r->currentknife + val;
    if (next < 0 || next >= static_cast<int>(e->size())) return;
    if (auto* s = soundmanager::ins()) s->play(soundmove);
    // The area keeps taking swipes while the row moves; they wait in the queue.
    moving_ = true;
    // Everything after this reads centre(), so the new index must be in place first.
    r->currentknife = next;
    // The sign flips because the pages travel against the step: going to the next knife sends the
    // old page left.
    changestat(-val);
    allknifesrotate();
    allknifesmove();
    allknifesprocessmaterials();
    showarrows();
}

void knifemove::changestat(int val) {
    // Read before the flags flip, so s is the leaving page and 1 - s the arriving one.
    const int s = shownpage();
    statmenu[0].visible = !statmenu[0].visible;
    statmenu[1].visible = !statmenu[1].visible;
    auto& out = statmenu[static_cast<size_t>(s)];
    auto& in = statmenu[static_cast<size_t>(1 - s)];
    // The leaving page's button goes dead at once: a press on a page that is fading out must not
    // buy the knife that has just left the centre.
    if (out.buybutton) out.buybutton->interactable = false;
    if (out.rect) {
        auto* r = out.rect;
        engine::tweens::stop(r);
        // For a step to the next knife val is -1: the old page goes from -300 to -500, while the
        // new one starts at -100 and slides to -300.
        engine::ui::move_anchored(r, {static_cast<float>(val) * pagetravel + pagerest, 0}, pagetime);
        engine::tweens::scale(&r->obj(), {0, 0, 0}, pagetime);
    }
    if (out.group) engine::ui::fade(out.group, 0, pagetime);
    // Fills the arriving page before it fades in; currentknife already names the new knife.
    processlocksandstats(1 - s);
    if (in.rect) {
        auto* r = in.rect;
        engine::tweens::stop(r);
        r->anchored_position = {pagerest - static_cast<float>(val) * pagetravel, 0};
        engine::ui::move_anchored(r, {pagerest, 0}, pagetime);
        engine::tweens::scale(&r->obj(), {1, 1, 1}, pagetime);
    }
    if (in.group) {
        // The fade may outlast this component, so the callback holds a checked reference instead
        // of a bare this.
        engine::ref<knifemove> self(this);
        engine::ui::fade(in.group, 1, pagetime).on_complete([self] {
            if (self) self->canbepressedagain();
        });
    } else {
        // Without a group there is no fade to wait for, so the move ends at once and moving_ is
        // not left set.
        canbepressedagain();
    }
}

// Only clears the flag; a waiting step is taken by the next update that finds the row at rest.
void knifemove::canbepressedagain() {
    moving_ = false;
}

void knifemove::update() {
    auto* m = menumanager::ins();
    const bool covered = m && m->anypanelopen();
    // A panel over the row drops the steps still waiting: they were asked of a row now hidden.
    if (covered) queue_.clear();
    if (!moving()) {
        // Queued steps go before a held swipe, so the swipe repeats only once the queue is empty.
        if (!queue_.empty()) {
            const int val = queue_.front();
            queue_.pop_front();
            moveknifes(val);
        } else if (swipedirection_ != 0 && swipecounted_) {
            // A swipe held past the threshold goes on, one knife each time the row comes to rest.
            step(swipedirection_);
        }
    }
    // On the desktop the arrow keys step through the row as a swipe does, while nothing covers it.
    const auto& in = owner_game().input();
    // If both keys go down in the same frame, right wins.
    const int k = in.get_key_down(engine::key::right) ? 1 : in.get_key_down(engine::key::left) ? -1 : 0;
    if (k != 0 && !covered) step(k);
}

void knifemove::on_pointer_down(const engine::ui::pointer_event& e) {
    startpos = e.position;
    swipedirection_ = 0;
    swipecounted_ = false;
}

void knifemove::on_begin_drag(const engine::ui::pointer_event& e) {
    // The event that starts the drag is measured too, so a fast swipe can count on it.
    on_drag(e);
}

void knifemove::on_drag(const engine::ui::pointer_event& e) {
    // Dragging left is positive and asks for the next knife. With the default sensitivity of 30, a
    // press at x 400 dragged to 365 gives 35 and one step; exactly 30 gives none.
    const float d = startpos.x - e.position.x;
    swipedirection_ = d > sensitivity ? 1 : d < -sensitivity ? -1 : 0;
    // Each swipe asks for one step the moment it passes the threshold, even while a move runs.
    if (swipedirection_ != 0 && !swipecounted_) {
        // Stays set until the pointer is lifted or pressed again, so wavering around the threshold
        // asks for no second step here. Dragging back past the other side still changes the
        // direction that update repeats.
        swipecounted_ = true;
        step(swipedirection_);
    }
}

void knifemove::on_pointer_up(const engine::ui::pointer_event& e) {
    (void)e;
    // Ends the repeating; steps already queued are still carried out.
    swipedirection_ = 0;
    swipecounted_ = false;
}

}  // namespace torvane
