/*
 * Schedules the game's local reminders, one method per kind, all through schedule, which adds the
 * common title, colour and sound. Awake must settle the return delay before start uses it for the
 * call back; the two chest reminders wait for their own calls. Update logs the outcomes the
 * notification service hands over.
 */
#include "menu/pushnotification.h"

#include "data/helper.h"
#include "data/keys.h"
#include "notify/notifications.h"
#include "services/backend/settings.h"
#include "support/log.h"

namespace torvane {

const std::vector<std::string>& pushnotification::returntexts() {
    static const std::vector<std::string> texts{"Opponents are waiting. Join the fight.",
                                                "Battle your enemies now.", "Become the best there is."};
    return texts;
}

void pushnotification::awake() {
    if (!claim_singleton<pushnotification>()) {
        engine::destroy(&obj());
        return;
    }
    obj().dont_destroy_on_load();
    // A delay set beforehand is kept, 0 included. Without a settings service the default of a
    // fresh settings object is used.
    if (returnseconds < 0) {
        auto* s = owner_game().service<services::settings>();
        returnseconds = s ? s->reminder_return_seconds : services::settings{}.reminder_return_seconds;
    }
}

void pushnotification::start() {
    // Every run moves the call back further out: it is for a player who has stopped coming.
    sendpushafter4896hours();
}

void pushnotification::sendpush() {
    // From the ready time itself, which an opening sets and a cloud load may move.
    auto& s = owner_game().store();
    // With curtime 5000 and stamptime 3200 the delay is 1800 seconds. A ready time already past
    // gives a negative delay, which is handed on unchanged.
    schedule(freekind, double(keys::curtime.get(s)) - double(keys::stamptime.get(s)), freechesttext);
}

void pushnotification::sendpushfordailycombatchest() {
    schedule(combatkind, helper::remainingsecondstocollectchest(), combatchesttext);
}

void pushnotification::sendpushafter4896hours() {
    const auto& texts = returntexts();
    // The size is passed as the upper bound, so the index relies on range leaving that bound out:
    // 0 to 2 for three texts.
    const int pick = owner_game().random().range(0, static_cast<int>(texts.size()));
    schedule(returnkind, returnseconds, texts[static_cast<size_t>(pick)]);
}

void pushnotification::schedule(const char* kind, double delay, const std::string& text) {
    engine::notification n;
    n.title = title;
    n.text = text;
    n.color = {1, 1, 1, 1};
    n.sound = true;
    engine::notifications::of(owner_game()).schedule(kind, delay, n);
}

void pushnotification::update() {
    auto* n = owner_game().service<engine::notifications>();
    if (!n) return;
    for (auto& o : n->take_outcomes()) {
        if (o.delivered) {
            log::post("Reminder; Shown : " + o.shown.text);
        } else {
            log::post("Reminder; Not shown (" + o.why + ") : " + o.shown.text);
        }
    }
}

}  // namespace torvane
