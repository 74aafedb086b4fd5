/*
 * Shows the recording service's entries in two menu panels and hands files and folders to the
 * device to open. Awake and start install callbacks through which the service opens either panel,
 * and on_destroy clears them. Showing a view also records the paths that playlast() and playrow()
 * use later, so those follow what was last listed rather than asking the service again.
 */
#include "support/videosui.h"

#include <cmath>
#include <ctime>

#include "recording/recording.h"
#include "ui/elements.h"

namespace torvane {

namespace {

engine::recording_service& recorder(engine::game& g) {
    return engine::recording_service::of(g);
}

std::string folderof(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

void videosui::awake() {
    bind();
}

void videosui::start() {
    // The service may have been replaced between the menu's building and its first frame.
    bind();
}

// Assigning replaces the earlier callbacks, so binding twice is harmless. They capture `this`,
// which is why on_destroy() must clear them.
void videosui::bind() {
    auto& r = recorder(owner_game());
    r.sharing_view = [this] { showsharing(); };
    r.main_view = [this] { showmain(); };
}

void videosui::on_destroy() {
    // The menu goes; the service must not call into its panels afterwards.
    auto& r = recorder(owner_game());
    r.sharing_view = nullptr;
    r.main_view = nullptr;
}

// Takes seconds since the Unix epoch and prints them in the device's local time zone.
std::string videosui::datetext(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M", &tm);
    return b;
}

std::string videosui::lengthtext(double seconds) {
    // Rounds before splitting, so 59.6 gives "1:00" and not "0:60". Negative lengths count as
    // zero, and minutes do not roll over into hours: 3700 gives "61:40".
    long s = std::lround(std::max(0.0, seconds));
    return std::to_string(s / 60) + ":" + (s % 60 < 10 ? "0" : "") + std::to_string(s % 60);
}

void videosui::showsharing() {
    auto& r = recorder(owner_game());
    last_ = r.last_recording();
    auto all = r.recordings();
    engine::recording_entry entry;
    // Looks for the recording the service names as its last; when it names none, the first entry
    // listed is taken.
    for (auto& e : all)
        if (e.path == last_ || last_.empty()) {
            entry = e;
            break;
        }
    if (entry.path.empty()) return;  // nothing finished to offer
    // Matters when the service named none: playlast() then plays the entry on show.
    last_ = entry.path;
    if (sharingtext) sharingtext->value = datetext(entry.date) + "   " + lengthtext(entry.seconds);
    if (mainpanel) mainpanel->set_active(false);
    if (sharingpanel) sharingpanel->set_active(true);
}

void videosui::showmain() {
    auto all = recorder(owner_game()).recordings();
    // The rows are a fixed set of slots. With three rows and five recordings, the first three are
    // listed while the count still says five; spare rows are hidden and their paths emptied, so
    // playrow() does nothing for them.
    for (size_t i = 0; i < rows.size(); ++i) {
        row& w = rows[i];
        const bool shown = i < all.size();
        if (w.root) w.root->set_active(shown);
        w.path = shown ? all[i].path : std::string();
        if (!shown) continue;
        if (w.datetext) w.datetext->value = datetext(all[i].date);
        if (w.lengthtext) w.lengthtext->value = lengthtext(all[i].seconds);
    }
    if (counttext)
        counttext->value =
            all.empty() ? "NO RECORDINGS YET: SWITCH REC ON AND PLAY A DUEL"
                        : std::to_string(all.size()) + (all.size() == 1 ? " RECORDING" : " RECORDINGS");
    if (sharingpanel) sharingpanel->set_active(false);
    if (mainpanel) mainpanel->set_active(true);
}

bool videosui::shown() const {
    return (sharingpanel && sharingpanel->active_self()) || (mainpanel && mainpanel->active_self());
}

void videosui::close() {
    if (sharingpanel) sharingpanel->set_active(false);
    if (mainpanel) mainpanel->set_active(false);
}

void videosui::play(const std::string& path) {
    if (!path.empty()) owner_game().device().open_url("file://" + path);
}

void videosui::playrow(size_t index) {
    if (index < rows.size()) play(rows[index].path);
}

void videosui::playlast() {
    play(last_);
}

void videosui::openfolder() {
    auto& r = recorder(owner_game());
    std::string f = r.folder();
    // Falls back to the folder of the recording last offered when the service gives none; with
    // neither, nothing is opened.
    if (f.empty() && !last_.empty()) f = folderof(last_);
    if (!f.empty()) owner_game().device().open_url("file://" + f);
}

}  // namespace torvane
