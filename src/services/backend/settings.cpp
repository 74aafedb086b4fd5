/*
 * Turns a JSON file into a settings value and writes changed key bindings back to it. Loading
 * starts from the defaults, classifies what lies at the path, reads it whole, then overlays each
 * key of the right type. Problems do not stop the load: they gather in one string, joined by "; ",
 * while the defaults stay in place. Saving reads the file again instead of using the loaded
 * settings, swaps in the new "bindings" and renames a finished copy over the old file.
 */
#include "services/backend/settings.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace services {

namespace {

// A missing key returns silently, so `into` keeps its default. A wrong type, null included, also
// keeps the default but adds a message.
void read(const nlohmann::json& object, const char* key, std::string& into, std::string& errors) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if (it->is_string()) {
        into = it->get<std::string>();
    } else {
        errors += std::string(errors.empty() ? "" : "; ") + key + " must be a text";
    }
}

// Whole numbers are converted, so 6 gives 6.0. Zero passes; -1 is reported and leaves the default.
void read(const nlohmann::json& object, const char* key, double& into, std::string& errors) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if (it->is_number() && std::isfinite(it->get<double>()) && it->get<double>() >= 0) {
        into = it->get<double>();
    } else {
        errors += std::string(errors.empty() ? "" : "; ") + key + " must be a number of seconds";
    }
}

// Only JSON true and false count: 1 or "true" is reported and the default stays.
void read(const nlohmann::json& object, const char* key, bool& into, std::string& errors) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if (it->is_boolean()) {
        into = it->get<bool>();
    } else {
        errors += std::string(errors.empty() ? "" : "; ") + key + " must be true or false";
    }
}

}  // namespace

void settings::point_at(const std::string& host_and_port) {
    backend_base = "http://" + host_and_port;
    social_base = backend_base + "/social";
    time_base = backend_base;
}

settings load_settings(const std::string& path, std::string* error, settings_file* found) {
    settings s;
    std::string errors;
    settings_file what = settings_file::absent;
    std::string text;
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        auto status = fs::status(path, ec);
        // Tested before `ec`, because a missing file can set `ec` as well and would otherwise be
        // reported as unreadable.
        if (status.type() == fs::file_type::not_found) {
            what = settings_file::absent;
        } else if (ec) {
            what = settings_file::unreadable;
            errors = path + " cannot be read: " + ec.message();
        } else if (status.type() == fs::file_type::directory) {
            what = settings_file::unreadable;
            errors = path + " is a folder, not a settings file";
        } else if (status.type() != fs::file_type::regular) {
            // Opening a pipe or device could block or never reach an end. Links are followed, so a
            // link to a regular file is accepted.
            what = settings_file::unreadable;
            errors = path + " is not a regular file";
        } else {
            // Read whole before parsing: a read that fails is an error here, not an exception
            // thrown out of the parser's character source.
            std::ifstream in(path, std::ios::binary);
            // Remembered now, because after the loop the stream is in a failed state even when all
            // went well.
            bool opened = static_cast<bool>(in);
            char chunk[4096];
            while (in) {
                in.read(chunk, sizeof chunk);
                // The last, short read fails the stream yet still delivers bytes, so gcount()
                // decides how much to keep: 5000 bytes arrive as 4096 and then 904.
                text.append(chunk, static_cast<size_t>(in.gcount()));
            }
            if (!opened || in.bad()) {
                what = settings_file::unreadable;
                errors = path + " cannot be read: " + std::strerror(errno ? errno : EIO);
                text.clear();
            } else {
                what = settings_file::read;
            }
        }
    }
    if (what == settings_file::read) {
        // With exceptions off, malformed or empty text gives a discarded value, which the object
        // check below catches along with arrays and plain values.
        nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        if (!j.is_object()) {
            errors = path + " is not a JSON object";
        } else {
            read(j, "title_id", s.title_id, errors);
            read(j, "backend_base", s.backend_base, errors);
            read(j, "social_base", s.social_base, errors);
            read(j, "social_app_id", s.social_app_id, errors);
            read(j, "time_base", s.time_base, errors);
            read(j, "bot_level", s.bot_level, errors);
            read(j, "show_fps", s.show_fps, errors);
            // The match is exact, so "Hard" is reported and cleared to empty, the same as no level
            // given.
            if (s.bot_level != "" && s.bot_level != "easy" && s.bot_level != "normal" && s.bot_level != "hard") {
                errors += std::string(errors.empty() ? "" : "; ") + "bot_level must be easy, normal or hard";
                s.bot_level.clear();
            }
            // Each tuple pairs a key with the address of its field, so the copies made by the loop
            // still write into `s`. Both tuples need the same types to share one list.
            for (auto [group, a, into_a, b, into_b] :
                 {std::tuple{"advert_game_ids", "ios", &s.advert_game_id_ios, "android", &s.advert_game_id_android},
                  std::tuple{"store_pages", "android", &s.store_page_android, "ios", &s.store_page_ios}}) {
                auto it = j.find(group);
                if (it == j.end()) continue;
                if (!it->is_object()) {
                    errors += std::string(errors.empty() ? "" : "; ") + group + " must be an object";
                    continue;
                }
                read(*it, a, *into_a, errors);
                read(*it, b, *into_b, errors);
            }
            if (auto it = j.find("advert_standin"); it != j.end()) {
                if (it->is_object()) {
                    read(*it, "behaviour", s.advert_behaviour, errors);
                    read(*it, "ready_after", s.advert_ready_after, errors);
                    read(*it, "length", s.advert_length, errors);
                } else {
                    errors += std::string(errors.empty() ? "" : "; ") + "advert_standin must be an object";
                }
            }
            read(j, "reminder_return_seconds", s.reminder_return_seconds, errors);
            if (auto it = j.find("bindings"); it != j.end()) {
                auto fail = [&](const std::string& e) { errors += std::string(errors.empty() ? "" : "; ") + e; };
                if (!it->is_object()) {
                    fail("bindings must be an object");
                } else {
                    // A handful of actions with a few keys each: a larger table is not a player's.
                    for (auto& [name, value] : it->items()) {
                        // Checked before storing, so a 17th action ends the loop while the 16
                        // already accepted remain. Refused actions do not count towards the 16.
                        if (s.bindings.size() >= 16 || name.size() > 32) {
                            fail("bindings: too many or too long names");
                            break;
                        }
                        std::vector<std::string> keys;
                        if (value.is_string()) keys.push_back(value.get<std::string>());
                        bool ok = value.is_string() || value.is_array();
                        if (value.is_array())
                            for (auto& k : value) {
                                // A ninth key, or one that is not a text, rejects the whole action
                                // instead of shortening its list.
                                if (!k.is_string() || keys.size() >= 8) {
                                    ok = false;
                                    break;
                                }
                                keys.push_back(k.get<std::string>());
                            }
                        // A refused action gets no entry at all, whereas an empty list is accepted
                        // and stored as empty.
                        if (ok)
                            s.bindings[name] = keys;
                        else
                            fail("bindings: " + name + " must be a key name or a list of a few");
                    }
                }
            }
        }
    }
    if (error) *error = errors;
    if (found) *found = what;
    // Set whatever was found, so bindings can later be saved to a file that does not exist yet.
    s.path = path;
    return s;
}

bool save_bindings(const std::string& path, const std::map<std::string, std::vector<std::string>>& bindings,
                   std::string* error) {
    auto fail = [&](const std::string& e) {
        if (error) *error = e;
        return false;
    };
    if (path.empty()) return fail("no settings file");
    namespace fs = std::filesystem;
    nlohmann::json j = nlohmann::json::object();
    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A failed open sets the fail state without end-of-file, so it stops here and is not taken
        // for an empty file.
        if (!in && !in.eof()) return fail(path + " cannot be read");
        j = nlohmann::json::parse(text, nullptr, false);
        // Refusing here keeps a file with a typing mistake from being replaced by one holding only
        // bindings.
        if (!j.is_object()) return fail(path + " is not a JSON object; not rewriting it");
    }
    // Made an object explicitly so that an empty map is written as {} and not null, which loading
    // would report. Actions absent from the map vanish from the file.
    nlohmann::json b = nlohmann::json::object();
    for (auto& [action, keys] : bindings) b[action] = keys;
    j["bindings"] = b;
    // Kept in the same folder so the rename need not cross file systems.
    const std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << j.dump(2) << "\n";
        // Buffered output may fail only when flushed, so the check has to follow this.
        out.flush();
        if (!out) {
            fs::remove(tmp, ec);
            return fail(tmp + " cannot be written");
        }
    }
    // Runs after the block above has closed the stream. Until it succeeds, the old file is
    // untouched.
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return fail(path + " cannot be replaced: " + ec.message());
    }
    return true;
}

}  // namespace services
