#include "titlebackend/server.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <utility>

#include "titlebackend/crypto.h"
#include "titlebackend/server_impl.h"
#include "titlebackend/postgres_storage.h"
#include "titlebackend/sqlite_storage.h"
#include "titlebackend/validation.h"

namespace titlebackend {

namespace {

constexpr size_t max_statistic_name = 64;
constexpr size_t max_statistics_per_update = 50;
constexpr int64_t max_results = 100;
// The longest operation name a request may carry: above every name the backend knows, so an
// unknown one still reads as NotFound, and far below what could cost anything to look up.
constexpr size_t max_operation_name = 64;

json error_body(error_code code, const std::string& message) {
    const error_info& e = info(code);
    return json{{"code", e.http_status},
                {"status", e.status},
                {"error", e.name},
                {"errorCode", e.number},
                {"errorMessage", message}};
}

void send_error(http_response& res, error_code code, const std::string& message) {
    res.status = info(code).http_status;
    res.set_content(error_body(code, message).dump(), "application/json");
}

void send_data(http_response& res, json data) {
    res.status = 200;
    json body{{"code", 200}, {"status", "OK"}, {"data", std::move(data)}};
    res.set_content(body.dump(), "application/json");
}

std::string iso_time(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The rate limiter's key of a player.
std::string limit_key(int64_t player_id) {
    std::string key(1, 'p');
    key += std::to_string(player_id);
    return key;
}

using handler = json (*)(server::impl&, const player&, const json&);

int64_t steady_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// A window read on a socket thread slower than this sends the following ones to the workers for
// the pause: the other connections of that thread waited as long.
constexpr int64_t boards_inline_slow_ms = 3;
constexpr int64_t boards_inline_pause_ms = 5000;
// With shared state a session this node remembers is looked up again after this long, so one that
// a login on another node retired stops working here too.
constexpr int64_t shared_session_recheck_ms = 5000;
// A board read; with shared boards it takes the caller's rate-limit token in its own round trip
// to Redis (`token` is then non-null and counted by the caller if the read never sent it).
// `quick`: it runs on a socket thread, so it must not wait for a board to load.
using board_handler = json (*)(server::impl&, const player&, const json&, shared_state::token_take* token,
                               bool quick);

// ---- logins ----------------------------------------------------------------------------------

void check_title(const server::impl& s, const json& body) {
    auto title = optional_string(body, "TitleId", 64);
    if (!title || *title != s.config.title_id)
        throw api_error(error_code::invalid_title_id, "the request must carry this title's TitleId");
}

// The failure limiter's key of a client address.
std::string address_key(const std::string& peer) {
    return "a" + peer;
}

// A failed login counts against the address it came from; too many, and that address waits.
void check_failures(server::impl& s, const std::string& peer) {
    if (int64_t wait = s.failures.wait(address_key(peer), s.now_ms())) throw rate_limited{wait};
}

[[noreturn]] void fail_login(server::impl& s, const std::string& peer, error_code code,
                             const std::string& why) {
    s.failures.take(address_key(peer), s.now_ms());
    throw api_error(code, why);
}

// Finds or creates the player of an identity, opens its session and answers as the logins do.
json login(server::impl& s, const std::string& peer, const std::string& custom_id, int64_t social_user_id,
           bool friends_granted, const json& body) {
    bool create = bool_field(body, "CreateAccount", false);
    const json* params = field(body, "InfoRequestParameters");
    if (params && !params->is_object())
        throw api_error(error_code::invalid_params, "InfoRequestParameters must be an object");
    const char* not_found =
        custom_id.empty() ? "no account is linked to this social user" : "no account has this custom id";
    int64_t now = s.now_ms();
    // Every limit is settled before anything is written: a refused login leaves no session behind.
    // Logins count against the account they open, like every later call of that player.
    auto existing = custom_id.empty() ? s.store->player_by_social_user(social_user_id)
                                      : s.store->player_by_custom_id(custom_id);
    if (existing) {
        if (int64_t wait = s.limiter.take(limit_key(existing->id), now)) throw rate_limited{wait};
    } else {
        if (!create) fail_login(s, peer, error_code::account_not_found, not_found);
        if (int64_t wait = s.creations.take(address_key(peer), now)) throw rate_limited{wait};
    }
    std::string ticket = new_secret();
    digest h = hash_secret(ticket);
    int64_t expires = now + s.config.ticket_lifetime_seconds * 1000;
    auto outcome = s.store->login(custom_id, social_user_id, friends_granted, create, new_playfab_id,
                                  now / 1000, h, expires,
                                  static_cast<size_t>(std::max(0, s.config.sessions_per_player)));
    if (!outcome) fail_login(s, peer, error_code::account_not_found, not_found);
    const player& p = outcome->who;
    if (!existing) s.limiter.take(limit_key(p.id), now);  // a new account's first request
    s.forget_sessions(outcome->retired);
    s.remember_session(h, session{p.id, expires});
    // Expired tickets and tokens are only ever refused, never read; clearing them now and then is enough.
    int64_t last = s.last_purge_ms.load();
    if (now - last > 60000 && s.last_purge_ms.compare_exchange_strong(last, now)) s.store->purge_expired(now);

    json data{{"SessionTicket", ticket}, {"PlayFabId", p.playfab_id}, {"NewlyCreated", outcome->created}};
    if (params) {
        json payload = json::object();
        if (bool_field(*params, "GetUserAccountInfo", false)) {
            json title_info{{"Created", iso_time(p.created_at)}};
            if (!p.display_name.empty()) title_info["DisplayName"] = p.display_name;
            json account{
                {"PlayFabId", p.playfab_id}, {"Created", iso_time(p.created_at)}, {"TitleInfo", title_info}};
            if (p.social_user_id) {
                json fb{{"FacebookId", std::to_string(*p.social_user_id)}};
                if (auto u = s.store->social_user_by_id(*p.social_user_id)) fb["FullName"] = u->name;
                account["FacebookInfo"] = fb;
            }
            payload["AccountInfo"] = account;
        }
        if (bool_field(*params, "GetPlayerStatistics", false)) {
            json stats = json::array();
            for (const auto& st : outcome->statistics)
                stats.push_back({{"StatisticName", st.name}, {"Value", st.value}, {"Version", 0}});
            payload["PlayerStatistics"] = stats;
        }
        if (bool_field(*params, "GetUserData", false)) {
            payload["UserData"] = json::object();
            payload["UserDataVersion"] = 0;
        }
        data["InfoResultPayload"] = payload;
    }
    return data;
}

json login_with_custom_id(server::impl& s, const std::string& peer, const json& body) {
    check_title(s, body);
    std::string custom_id = string_field(body, "CustomId", 100);
    if (custom_id.empty() || !valid_utf8(custom_id))
        throw api_error(error_code::invalid_params, "CustomId must be a non-empty text");
    check_failures(s, peer);
    return login(s, peer, custom_id, 0, false, body);
}

json login_with_facebook(server::impl& s, const std::string& peer, const json& body) {
    check_title(s, body);
    std::string token = string_field(body, "AccessToken", 256);
    check_failures(s, peer);
    auto v = s.verify_social_token(token);
    if (!v) fail_login(s, peer, error_code::invalid_facebook_token, "the access token is not valid");
    return login(s, peer, std::string(), v->user_id, v->user_friends, body);
}

// ---- account ---------------------------------------------------------------------------------

json link_facebook_account(server::impl& s, const player& me, const json& body) {
    std::string token = string_field(body, "AccessToken", 256);
    auto v = s.verify_social_token(token);
    if (!v) throw api_error(error_code::invalid_facebook_token, "the access token is not valid");
    switch (s.store->link_social_user(me.id, v->user_id, v->user_friends)) {
        case link_result::linked:
        case link_result::already_linked:
            return json::object();
        case link_result::claimed_by_other:
            throw api_error(error_code::linked_account_already_claimed,
                            "this social account is already linked to another player");
        case link_result::player_has_other:
            break;
    }
    throw api_error(error_code::account_already_linked,
                    "this player is already linked to another social account");
}

json update_user_title_display_name(server::impl& s, const player& me, const json& body) {
    std::string raw = string_field(body, "DisplayName", 1024);
    std::string why;
    auto name = clean_name(raw, why);
    if (!name) throw api_error(error_code::invalid_params, why);
    if (!s.store->set_display_name(me.id, *name, fold_name(*name)))
        throw api_error(error_code::name_not_available, "another player has this name");
    if (s.shared) s.shared->forget_card(me.id);
    return json{{"DisplayName", *name}};
}

// ---- statistics and title data ---------------------------------------------------------------

// The updates a save asks for, checked.
std::vector<statistic_update> read_statistic_updates(const json& body) {
    const json* list = field(body, "Statistics");
    if (!list || !list->is_array() || list->empty() || list->size() > max_statistics_per_update)
        throw api_error(error_code::invalid_params, "Statistics must be a list of 1 to 50 entries");
    std::vector<statistic_update> updates;
    std::set<std::string> seen;
    for (const auto& entry : *list) {
        if (!entry.is_object())
            throw api_error(error_code::invalid_params, "each statistic must be an object");
        std::string name = string_field(entry, "StatisticName", max_statistic_name);
        if (!valid_statistic_name(name))
            throw api_error(error_code::invalid_params,
                            "a statistic name must be printable text of 1 to 64 bytes");
        if (!seen.insert(name).second)
            throw api_error(error_code::invalid_params, "statistic " + name + " is listed twice");
        const json* value = field(entry, "Value");
        if (!value || !value->is_number_integer())
            throw api_error(error_code::invalid_params, "the Value of " + name + " must be a whole number");
        bool in_range = value->is_number_unsigned()
                            ? value->get<uint64_t>() <= INT32_MAX
                            : value->get<int64_t>() >= INT32_MIN && value->get<int64_t>() <= INT32_MAX;
        if (!in_range)
            throw api_error(error_code::invalid_params, "the Value of " + name + " must fit 32 bits");
        updates.push_back({name, static_cast<int32_t>(value->get<int64_t>())});
    }
    return updates;
}

// Keeps the ranked statistics' boards in step with what a save changed.
std::function<void(const statistic&)> rank_changes(server::impl& s, int64_t player_id) {
    return [&s, player_id](const statistic& changed) {
        auto it = s.ranks.find(changed.name);
        if (it != s.ranks.end()) it->second->set(player_id, changed.value, changed.seq);
    };
}

json update_player_statistics(server::impl& s, const player& me, const json& body) {
    std::vector<statistic_update> updates = read_statistic_updates(body);
    server::impl::name_claim names = s.claim_statistic_names(updates);
    try {
        s.store->update_statistics(me.id, updates, rank_changes(s, me.id),
                                   static_cast<size_t>(std::max(0, s.config.statistics_per_player)));
    } catch (const statistic_limit_reached& e) {
        throw api_error(error_code::statistic_count_limit_exceeded, e.what());
    }
    names.settle(true);
    return json::object();
}

json get_title_data(server::impl& s, const player&, const json& body) {
    auto all = s.store->title_data();
    json data = json::object();
    const json* keys = field(body, "Keys");
    if (keys && !keys->is_array())
        throw api_error(error_code::invalid_params, "Keys must be a list of texts");
    if (keys && !keys->empty()) {
        for (const auto& k : *keys) {
            if (!k.is_string()) throw api_error(error_code::invalid_params, "Keys must be a list of texts");
            auto it = all.find(k.get<std::string>());
            if (it != all.end()) data[it->first] = it->second;
        }
    } else {
        for (const auto& [k, v] : all) data[k] = v;
    }
    return json{{"Data", data}};
}

// ---- leaderboards ----------------------------------------------------------------------------

struct board_request {
    std::string statistic;
    leaderboard* index = nullptr;
    int64_t start = 0;
    int64_t count = 10;
    bool show_display_name = false;
    bool show_statistics = false;
};

board_request read_board_request(server::impl& s, const json& body, bool with_start) {
    board_request r;
    r.statistic = string_field(body, "StatisticName", max_statistic_name);
    auto it = s.ranks.find(r.statistic);
    if (it == s.ranks.end())
        throw api_error(error_code::statistic_not_found, "no leaderboard for " + r.statistic);
    r.index = it->second.get();
    if (with_start) r.start = int_field(body, "StartPosition", 0, 0, INT32_MAX);
    r.count = int_field(body, "MaxResultsCount", 10, 1, max_results);
    if (const json* pc = field(body, "ProfileConstraints")) {
        if (!pc->is_object())
            throw api_error(error_code::invalid_params, "ProfileConstraints must be an object");
        r.show_display_name = bool_field(*pc, "ShowDisplayName", false);
        r.show_statistics = bool_field(*pc, "ShowStatistics", false);
    }
    return r;
}

// `stats`: the entry's statistics when they were read with the others', else they are read here.
json board_entry(server::impl& s, const board_request& r, const ranked& e, const std::optional<player>& p,
                 const std::vector<statistic>* stats = nullptr) {
    json entry{
        {"PlayFabId", p ? p->playfab_id : std::string()}, {"StatValue", e.value}, {"Position", e.position}};
    json profile{{"PlayerId", entry["PlayFabId"]}, {"TitleId", s.config.title_id}};
    if (p && !p->display_name.empty()) {
        entry["DisplayName"] = p->display_name;
        if (r.show_display_name) profile["DisplayName"] = p->display_name;
    }
    if (r.show_statistics) {
        json list = json::array();
        for (const auto& st : stats ? *stats : s.store->statistics_of(e.player_id))
            list.push_back({{"Name", st.name}, {"Value", st.value}, {"Version", 0}});
        profile["Statistics"] = list;
    }
    entry["Profile"] = profile;
    return entry;
}

json board_entry(server::impl& s, const board_request& r, const ranked& e) {
    return board_entry(s, r, e, s.store->player_by_id(e.player_id));
}

// The entries of a shared board's page, with the players it read; statistics, when asked for, in
// one storage call for the page.
void add_shown_entries(server::impl& s, const board_request& r, const redis_board::shown& got, json& list) {
    std::map<int64_t, std::vector<statistic>> stats;
    if (r.show_statistics) {
        std::vector<int64_t> ids;
        for (const auto& e : got.page.entries) ids.push_back(e.player_id);
        stats = s.store->statistics_of_players(ids);
    }
    static const std::vector<statistic> none;
    for (size_t i = 0; i < got.page.entries.size(); ++i) {
        const ranked& e = got.page.entries[i];
        auto it = stats.find(e.player_id);
        list.push_back(board_entry(s, r, e, got.players[i], it == stats.end() ? &none : &it->second));
    }
}

// The entries of a page of a board kept in this process: its players, and their statistics when
// asked for, each read in one storage call for the page.
void add_entries(server::impl& s, const board_request& r, const std::vector<ranked>& page, json& list) {
    std::vector<int64_t> ids;
    for (const auto& e : page) ids.push_back(e.player_id);
    std::map<int64_t, player> players;
    for (auto& p : s.store->players_by_ids(ids)) players.emplace(p.id, std::move(p));
    std::map<int64_t, std::vector<statistic>> stats;
    if (r.show_statistics) stats = s.store->statistics_of_players(ids);
    static const std::vector<statistic> none;
    for (const auto& e : page) {
        auto p = players.find(e.player_id);
        auto st = stats.find(e.player_id);
        list.push_back(board_entry(s, r, e, p == players.end() ? std::nullopt : std::optional<player>(p->second),
                                   st == stats.end() ? &none : &st->second));
    }
}

// The window of `count` positions around `position` on a board of `total`, kept inside the board.
int64_t window_start(int64_t position, int64_t count, int64_t total) {
    return std::max<int64_t>(0, std::min(position - count / 2, total - count));
}

json get_leaderboard(server::impl& s, const player&, const json& body, shared_state::token_take* token,
                     bool) {
    board_request r = read_board_request(s, body, true);
    json list = json::array();
    if (auto* shared = dynamic_cast<redis_board*>(r.index)) {
        add_shown_entries(s, r, shared->range_shown(r.start, r.count, token), list);
    } else {
        add_entries(s, r, r.index->range(r.start, r.count), list);
    }
    return json{{"Leaderboard", list}, {"Version", 0}};
}

json get_leaderboard_around_player(server::impl& s, const player& me, const json& body,
                                   shared_state::token_take* token, bool quick) {
    board_request r = read_board_request(s, body, false);
    json list = json::array();
    leaderboard::window w;
    if (auto* shared = dynamic_cast<redis_board*>(r.index)) {
        auto got = shared->around_shown(me.id, r.count, token, quick);
        add_shown_entries(s, r, got, list);
        w = std::move(got.page);
    } else {
        w = r.index->around(me.id, r.count);
        for (const auto& e : w.entries) list.push_back(board_entry(s, r, e));
    }
    // A player without the statistic stands after everyone who has it, with the value 0.
    if (!w.mine && static_cast<int64_t>(list.size()) < r.count)
        list.push_back(board_entry(s, r, ranked{me.id, 0, 0, w.size}));
    return json{{"Leaderboard", list}, {"Version", 0}};
}

// The player and the friends who play this title and allowed friends to be read, ranked.
std::vector<ranked> friend_board(server::impl& s, const player& me, const board_request& r, const json& body,
                                 std::optional<ranked>& mine) {
    std::vector<int64_t> ids{me.id};
    if (bool_field(body, "IncludeFacebookFriends", true) && me.social_user_id && me.friends_granted)
        for (const auto& f : s.store->friend_players(*me.social_user_id))
            if (f.friends_granted) ids.push_back(f.id);  // friendship shows only where both allowed it
    std::vector<ranked> board;
    for (int64_t id : ids)
        if (auto e = r.index->find(id)) board.push_back(*e);
    std::sort(board.begin(), board.end(),
              [](const ranked& a, const ranked& b) { return a.position < b.position; });
    for (size_t i = 0; i < board.size(); ++i) {
        board[i].position = static_cast<int64_t>(i);
        if (board[i].player_id == me.id) mine = board[i];
    }
    return board;
}

json get_friend_leaderboard(server::impl& s, const player& me, const json& body) {
    board_request r = read_board_request(s, body, true);
    std::optional<ranked> mine;
    auto board = friend_board(s, me, r, body, mine);
    json list = json::array();
    for (int64_t i = r.start; i < static_cast<int64_t>(board.size()) && i < r.start + r.count; ++i)
        list.push_back(board_entry(s, r, board[static_cast<size_t>(i)]));
    return json{{"Leaderboard", list}, {"Version", 0}};
}

json get_friend_leaderboard_around_player(server::impl& s, const player& me, const json& body) {
    board_request r = read_board_request(s, body, false);
    std::optional<ranked> mine;
    auto board = friend_board(s, me, r, body, mine);
    if (!mine) board.push_back(ranked{me.id, 0, 0, static_cast<int64_t>(board.size())});
    int64_t position = mine ? mine->position : static_cast<int64_t>(board.size()) - 1;
    int64_t start = window_start(position, r.count, static_cast<int64_t>(board.size()));
    json list = json::array();
    for (int64_t i = start; i < static_cast<int64_t>(board.size()) && i < start + r.count; ++i)
        list.push_back(board_entry(s, r, board[static_cast<size_t>(i)]));
    return json{{"Leaderboard", list}, {"Version", 0}};
}

json get_friends_list(server::impl& s, const player& me, const json& body) {
    json list = json::array();
    if (bool_field(body, "IncludeFacebookFriends", true) && me.social_user_id && me.friends_granted) {
        for (const auto& f : s.store->friend_players(*me.social_user_id)) {
            if (!f.friends_granted) continue;
            json entry{{"FriendPlayFabId", f.playfab_id}};
            if (!f.display_name.empty()) entry["TitleDisplayName"] = f.display_name;
            json fb{{"FacebookId", std::to_string(*f.social_user_id)}};
            if (auto u = s.store->social_user_by_id(*f.social_user_id)) fb["FullName"] = u->name;
            entry["FacebookInfo"] = fb;
            list.push_back(entry);
        }
    }
    return json{{"Friends", list}};
}

struct operation {
    handler run;
    bool needs_profile;  // false: the handler reads nothing of the caller but the id
    board_handler board = nullptr;  // instead of `run`
};

const std::map<std::string, operation>& operations() {
    static const std::map<std::string, operation> table{
        {"LinkFacebookAccount", {link_facebook_account, true}},
        {"UpdateUserTitleDisplayName", {update_user_title_display_name, true}},
        {"UpdatePlayerStatistics", {update_player_statistics, false}},
        {"GetTitleData", {get_title_data, false}},
        {"GetLeaderboard", {nullptr, false, get_leaderboard}},
        {"GetLeaderboardAroundPlayer", {nullptr, false, get_leaderboard_around_player}},
        {"GetFriendLeaderboard", {get_friend_leaderboard, true}},
        {"GetFriendLeaderboardAroundPlayer", {get_friend_leaderboard_around_player, true}},
        {"GetFriendsList", {get_friends_list, true}},
    };
    return table;
}

void default_log(const char* level, const std::string& message) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::fprintf(stderr, "ts=%lld.%03lld level=%s part=titlebackend msg=\"%s\"\n",
                 static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000), level,
                 message.c_str());
}

}  // namespace

// ---- field readers ---------------------------------------------------------------------------

const json* field(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string string_field(const json& body, const char* name, size_t max_bytes) {
    auto v = optional_string(body, name, max_bytes);
    if (!v) throw api_error(error_code::invalid_params, std::string(name) + " is required");
    return *v;
}

std::optional<std::string> optional_string(const json& body, const char* name, size_t max_bytes) {
    const json* v = field(body, name);
    if (!v) return std::nullopt;
    if (!v->is_string()) throw api_error(error_code::invalid_params, std::string(name) + " must be a text");
    const auto& s = v->get_ref<const std::string&>();
    if (s.size() > max_bytes)
        throw api_error(error_code::invalid_params,
                        std::string(name) + " is longer than " + std::to_string(max_bytes) + " bytes");
    return s;
}

bool bool_field(const json& body, const char* name, bool fallback) {
    const json* v = field(body, name);
    if (!v) return fallback;
    if (!v->is_boolean())
        throw api_error(error_code::invalid_params, std::string(name) + " must be true or false");
    return v->get<bool>();
}

int64_t int_field(const json& body, const char* name, int64_t fallback, int64_t least, int64_t most) {
    const json* v = field(body, name);
    if (!v) return fallback;
    if (!v->is_number_integer() ||
        (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(most)) ||
        v->get<int64_t>() < least || v->get<int64_t>() > most)
        throw api_error(error_code::invalid_params, std::string(name) + " must be a whole number from " +
                                                        std::to_string(least) + " to " +
                                                        std::to_string(most));
    return v->get<int64_t>();
}

// ---- the server ------------------------------------------------------------------------------

void server_config::fast_password_hashing() {
    password_opslimit = crypto_pwhash_OPSLIMIT_MIN;
    password_memlimit = crypto_pwhash_MEMLIMIT_MIN;
}

std::string database_path(const std::string& data_dir) {
    return (std::filesystem::path(data_dir) / "backend.sqlite").string();
}

std::unique_ptr<storage> open_storage(const server_config& config) {
    if (!config.database_url.empty()) {
        // Only a URI: a bare libpq keyword string would let a typo connect to some default server.
        const std::string& u = config.database_url;
        if (u.rfind("postgresql://", 0) != 0 && u.rfind("postgres://", 0) != 0)
            throw std::runtime_error("--database takes a postgresql:// URL");
        return std::make_unique<postgres_storage>(u);
    }
    std::filesystem::create_directories(config.data_dir);
    return std::make_unique<sqlite_storage>(database_path(config.data_dir), sqlite_options{config.sqlite_synchronous});
}

server::impl::impl(server_config c, std::unique_ptr<storage> s)
    : config(std::move(c)),
      store(std::move(s)),
      limiter(config.rate_per_second, config.rate_burst),
      creations(config.accounts_per_second, config.accounts_burst),
      failures(config.failures_per_second, config.failures_burst) {
    crypto_init();
    if (!config.clock_ms)
        config.clock_ms = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    if (!config.log) config.log = default_log;
    if (config.io_threads <= 0) config.io_threads = default_socket_threads();
    if (config.password_opslimit == 0) config.password_opslimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    if (config.password_memlimit == 0) config.password_memlimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    hash_turns =
        std::make_unique<std::counting_semaphore<1024>>(std::clamp(config.password_hashes_at_once, 1, 1024));
    dummy_password_hash = hash_password(new_secret(), config.password_opslimit, config.password_memlimit);
    if (!store) store = open_storage(config);
    if (!config.redis_url.empty()) {
        shared = std::make_unique<shared_state>(
            config.redis_url, config.redis_password, config.title_id,
            static_cast<size_t>(std::max(1, 2 * config.threads + config.io_threads)), config.log);
        auto bucket = [this](const char* kind) {
            return [this, kind](const std::string& key, double rate, double burst, int64_t now, bool count) {
                return shared->take_token(std::string(kind) + ":" + key, rate, burst, now, count);
            };
        };
        store->allow_unordered_changes();  // shared boards keep the newest seq whatever the order
        limiter.share(bucket("player"));
        creations.share(bucket("create"));
        failures.share(bucket("fail"));
    }
    for (const auto& name : config.ranked_statistics) {
        if (shared)
            ranks[name] = std::make_unique<redis_board>(*shared, *store, name);
        else
            ranks[name] = std::make_unique<rank_index>();
    }

    auto* embedded_store = dynamic_cast<sqlite_storage*>(store.get());
    const route_path operations_path =
        route_path::with_run("/Client/", route_path::run::letters, max_operation_name);
    http.post(operations_path, [this, embedded_store](const http_request& req, http_response& res) {
        const std::string op = req.matches[1];
        try {
            json body = json::parse(req.body, nullptr, false);
            if (body.is_discarded() || !body.is_object())
                throw api_error(error_code::invalid_request, "the body must be one JSON object");
            if (op == "LoginWithCustomID") return send_data(res, login_with_custom_id(*this, req.peer, body));
            if (op == "LoginWithFacebook") return send_data(res, login_with_facebook(*this, req.peer, body));
            auto it = operations().find(op);
            if (it == operations().end()) throw api_error(error_code::not_found, "no operation " + op);

            std::string ticket = req.get_header_value("X-Authorization");
            std::optional<session> sess;
            if (!ticket.empty() && ticket.size() <= 256) sess = find_session(hash_secret(ticket));
            if (!sess || sess->expires_at_ms <= now_ms())
                throw api_error(error_code::not_authenticated, ticket.empty()
                                                                   ? "X-Authorization is missing"
                                                                   : "the session ticket is not valid");
            const operation& entry = it->second;
            const std::string key = limit_key(sess->player_id);
            // A shared board read carries the token in its own round trip; the answer is made only
            // once the token is settled.
            std::optional<shared_state::token_take> token;
            if (shared && entry.board && config.rate_per_second > 0)
                token = shared_state::token_take{"player:" + key, config.rate_per_second, config.rate_burst,
                                                 now_ms()};
            auto settle = [&] {
                if (!token) return;
                int64_t wait = !token->sent  ? limiter.take(key, token->now_ms)
                               : token->wait ? *token->wait
                                             : limiter.take_local(key, token->now_ms);
                token.reset();
                if (wait) throw rate_limited{wait};
            };
            if (!token)
                if (int64_t wait = limiter.take(key, now_ms())) throw rate_limited{wait};
            if (op == "UpdatePlayerStatistics" && embedded_store && req.can_defer) {
                // On a socket thread the save waits for its group commit without holding the
                // thread: the committer answers, and meanwhile the thread reads more saves, which
                // then commit together.
                std::vector<statistic_update> updates = read_statistic_updates(body);
                auto names = std::make_shared<name_claim>(claim_statistic_names(updates));
                save_later(*embedded_store, sess->player_id, std::move(updates), std::move(names), req.defer());
                return;
            }
            // On a socket thread a board read that failed or took long sends the next ones to the
            // workers for a while, so a Redis or storage in trouble holds up one request, not every
            // connection of that thread.
            const bool quick = req.can_defer && entry.board && shared;
            const int64_t started_ms = quick ? steady_now_ms() : 0;
            auto hold_off_inline = [&] { boards_inline_from_ms = steady_now_ms() + boards_inline_pause_ms; };
            json data;
            try {
                std::optional<player> me;
                if (entry.needs_profile) {
                    me = store->player_by_id(sess->player_id);
                    if (!me) throw api_error(error_code::not_authenticated, "the session's player is gone");
                } else {
                    me.emplace();
                    me->id = sess->player_id;
                }
                data = entry.board ? entry.board(*this, *me, body, token ? &*token : nullptr, quick)
                                   : entry.run(*this, *me, body);
            } catch (const api_error&) {
                settle();  // a refused request reads as refused, whatever else went wrong
                throw;
            } catch (...) {
                if (quick) hold_off_inline();
                settle();
                throw;
            }
            if (quick && steady_now_ms() - started_ms > boards_inline_slow_ms) hold_off_inline();
            settle();
            send_data(res, std::move(data));
        } catch (const api_error& e) {
            send_error(res, e.code(), e.what());
        } catch (const rate_limited& limited) {
            res.set_header("Retry-After", std::to_string((limited.wait_ms + 999) / 1000));
            send_error(res, error_code::rate_limit_exceeded,
                       "too many requests; retry after " + std::to_string(limited.wait_ms) + " ms");
        } catch (const redis::error& e) {
            // The shared state is out of reach for now; storage is untouched, so the client may retry.
            log("error", op + " failed: " + e.what());
            res.set_header("Retry-After", "1");
            send_error(res, error_code::service_busy, "the service is busy; retry shortly");
        } catch (const std::exception& e) {
            log("error", op + " failed: " + e.what());
            send_error(res, error_code::internal_error, "the request could not be completed");
        }
    });

    http.get("/zolgettime/gettime.php", [this](const http_request&, http_response& res) {
        res.set_content(std::to_string(now_ms() / 1000), "text/plain");
    });

    // The store pages the game's settings point at by default, so the embedded setup has no dead link.
    const route_path store_path = route_path::with_word("/store/", {"android", "ios"});
    http.get(store_path, [](const http_request& req, http_response& res) {
        res.set_content("<!doctype html><title>Torvane</title><h1>Torvane</h1><p>Store page (" +
                            std::string(req.matches[1]) + ")</p>",
                        "text/html");
    });

    add_social_routes();

    // On the embedded database a login, a save or a player's place is a little memory and page-cache
    // work, and a hand-over to a worker and back cost more than that work (two more thread wake-ups
    // a request): they are answered on the socket thread that read them. Lists of many players
    // (boards from a position, friends) take far longer than the hand-over and go to the workers,
    // where many run at once. A database server or shared boards are a network round trip away,
    // which would hold up the socket thread: there only the answers from memory are made in place,
    // and with shared boards a player's window too, one Redis round trip of some tens of
    // microseconds; the hand-over would cost a third of the answer's processor time. That window
    // goes to the workers while its board is not loaded, and for a few seconds after one took long.
    // The social stand-in's password hashes queue for a turn: the stand-in has workers of its own,
    // so a crowd of sign-ups never holds up the backend's calls.
    const bool embedded = dynamic_cast<sqlite_storage*>(store.get()) != nullptr;
    http.set_slow([](const http_request& req) { return req.path.rfind("/social/", 0) == 0; });
    http.set_inline([this, embedded, shared_boards = shared != nullptr](const http_request& req) {
        if (req.path == "/zolgettime/gettime.php") return true;
        if (shared_boards)
            return req.path == "/Client/GetLeaderboardAroundPlayer" &&
                   steady_now_ms() >= boards_inline_from_ms;
        if (req.path == "/Client/GetLeaderboardAroundPlayer" ||
            req.path == "/Client/GetFriendLeaderboardAroundPlayer")
            return true;
        return embedded && req.path != "/Client/GetLeaderboard" &&
               req.path != "/Client/GetFriendLeaderboard" && req.path != "/Client/GetFriendsList";
    });

    // Answers the library makes by itself (oversized body, unknown path) still get a readable body.
    http.set_error_handler([](const http_request& req, http_response& res) {
        if (!res.body.empty()) return;
        bool api = req.path.rfind("/Client/", 0) == 0;
        if (res.status == 413) {
            if (api) return send_error(res, error_code::request_too_large, "the request body is too large");
            res.set_content(R"({"error":{"message":"request body too large","type":"TooLarge","code":413}})",
                            "application/json");
        } else if (res.status == 500) {
            send_error(res, error_code::internal_error, "the request could not be completed");
        } else if (res.status == 503) {
            res.set_header("Retry-After", "1");
            send_error(res, error_code::service_busy, "the server is stopping");
        } else if (api) {
            int status = res.status;
            send_error(res, status == 404 ? error_code::not_found : error_code::invalid_request,
                       "bad request");
            res.status = status;
        }
    });
}

server::impl::name_claim& server::impl::name_claim::operator=(name_claim&& o) noexcept {
    if (this != &o) {
        settle(false);
        owner_ = std::exchange(o.owner_, nullptr);
        names_ = std::move(o.names_);
        shared_id_ = std::move(o.shared_id_);
        shared_ = o.shared_;
    }
    return *this;
}

void server::impl::name_claim::settle(bool committed) {
    impl* s = std::exchange(owner_, nullptr);
    if (!s) return;
    {
        std::lock_guard<std::mutex> lock(s->statistic_names_mutex);
        for (const auto& n : names_) {
            auto it = s->claimed_statistic_names.find(n);
            if (it != s->claimed_statistic_names.end() && --it->second <= 0) s->claimed_statistic_names.erase(it);
            if (committed) s->statistic_names.insert(n);
        }
    }
    if (shared_ && s->shared) s->shared->settle_statistic_names(names_, shared_id_, committed);
}

server::impl::name_claim server::impl::claim_statistic_names(const std::vector<statistic_update>& updates) {
    if (config.statistics_per_title <= 0) return {};
    const auto limit = static_cast<size_t>(config.statistics_per_title);
    std::lock_guard<std::mutex> lock(statistic_names_mutex);
    std::vector<std::string> unheld;
    size_t fresh = 0;  // neither held nor claimed by another save
    for (const auto& u : updates) {
        if (statistic_names.count(u.name)) continue;
        unheld.push_back(u.name);
        fresh += claimed_statistic_names.count(u.name) == 0;
    }
    if (unheld.empty()) return {};
    // Names this node has not seen may be held or claimed through another node: the title's count
    // is shared.
    std::optional<bool> claimed;
    std::string claim_id;
    if (shared) {
        claim_id = new_secret().substr(0, 16);
        claimed = shared->claim_statistic_names(unheld, limit, claim_id, now_ms(), *store);
    }
    if (claimed ? !*claimed : statistic_names.size() + claimed_statistic_names.size() + fresh > limit)
        throw api_error(error_code::statistic_count_limit_exceeded,
                        "the title holds at most " + std::to_string(config.statistics_per_title) +
                            " statistic names");
    for (const auto& n : unheld) ++claimed_statistic_names[n];
    return name_claim(this, std::move(unheld), std::move(claim_id), claimed.has_value());
}

void server::impl::save_later(sqlite_storage& sqlite, int64_t player_id, std::vector<statistic_update> updates,
                              std::shared_ptr<name_claim> names, http_later later) {
    // The answer to a save that commits is made here, on the socket thread: the committer, which
    // every save waits for in turn, only hands it over.
    http_response done;
    send_data(done, json::object());
    auto answer = [this, later, names, done = std::move(done)](std::exception_ptr error) mutable {
        names->settle(!error);
        if (!error) return later.answer(std::move(done));
        http_response res;
        try {
            std::rethrow_exception(error);
        } catch (const statistic_limit_reached& e) {
            send_error(res, error_code::statistic_count_limit_exceeded, e.what());
        } catch (const std::exception& e) {
            log("error", std::string("UpdatePlayerStatistics failed: ") + e.what());
            send_error(res, error_code::internal_error, "the request could not be completed");
        }
        later.answer(std::move(res));
    };
    try {
        sqlite.update_statistics_later(player_id, std::move(updates), rank_changes(*this, player_id),
                                       static_cast<size_t>(std::max(0, config.statistics_per_player)), answer);
    } catch (...) {
        answer(std::current_exception());  // never queued: the request must still get its answer
    }
}

std::optional<session> server::impl::find_session(const digest& ticket_hash) {
    std::string key(ticket_hash.begin(), ticket_hash.end());
    {
        std::lock_guard<std::mutex> lock(session_mutex);
        auto it = session_cache.find(key);
        // Another node may have retired it since: with shared state a remembered session is asked
        // after again now and then.
        if (it != session_cache.end() &&
            (!shared || steady_now_ms() - it->second.cached_at_ms < shared_session_recheck_ms))
            return it->second.what;
    }
    std::optional<session> found;
    if (shared) found = shared->get_session(ticket_hash);
    if (!found) {
        found = store->find_session(ticket_hash);
        if (found && shared) shared->put_session(ticket_hash, *found, now_ms());
    }
    if (found) {
        cache_session(ticket_hash, *found);
    } else if (shared) {
        std::lock_guard<std::mutex> lock(session_mutex);
        session_cache.erase(key);  // retired through another node
    }
    return found;
}

void server::impl::forget_sessions(const std::vector<digest>& ticket_hashes) {
    if (ticket_hashes.empty()) return;
    {
        std::lock_guard<std::mutex> lock(session_mutex);
        for (const auto& h : ticket_hashes) session_cache.erase(std::string(h.begin(), h.end()));
    }
    if (shared) shared->forget_sessions(ticket_hashes);
}

void server::impl::remember_session(const digest& ticket_hash, const session& s) {
    if (shared) shared->put_session(ticket_hash, s, now_ms());
    cache_session(ticket_hash, s);
}

void server::impl::cache_session(const digest& ticket_hash, const session& s) {
    std::lock_guard<std::mutex> lock(session_mutex);
    if (session_cache.size() >= 200000) session_cache.clear();  // storage still has them all
    session_cache[std::string(ticket_hash.begin(), ticket_hash.end())] = cached_session{s, steady_now_ms()};
}

bool server::impl::check_password_bounded(const std::string* hash, const std::string& password,
                                          bool& matches) {
    if (!hash_turns->try_acquire_for(std::chrono::milliseconds(std::max(0, config.password_wait_ms))))
        return false;
    bool ok = check_password(hash ? *hash : dummy_password_hash, password);
    hash_turns->release();
    matches = ok && hash;
    return true;
}

std::optional<std::string> server::impl::hash_password_bounded(const std::string& password) {
    if (!hash_turns->try_acquire_for(std::chrono::milliseconds(std::max(0, config.password_wait_ms))))
        return std::nullopt;
    std::string h;
    try {
        h = hash_password(password, config.password_opslimit, config.password_memlimit);
    } catch (...) {
        hash_turns->release();
        throw;
    }
    hash_turns->release();
    return h;
}

bool server::impl::start() {
    if (config.statistics_per_title > 0) {
        auto names = store->statistic_names(static_cast<size_t>(config.statistics_per_title) + 1);
        std::lock_guard<std::mutex> lock(statistic_names_mutex);
        statistic_names.insert(names.begin(), names.end());
    }
    for (auto& [name, index] : ranks) {
        if (shared) {
            try {
                static_cast<redis_board*>(index.get())->ensure_loaded();
            } catch (const redis::error& e) {
                log("warn", "leaderboard " + name + " not loaded yet: " + e.what());  // the first read tries again
            }
            continue;
        }
        leaderboard* idx = index.get();
        store->for_each_statistic(
            name, [idx](int64_t player_id, const statistic& st) { idx->set(player_id, st.value, st.seq); });
    }
    http_front_options o;
    o.bind = config.bind;
    o.port = config.port;
    o.threads = config.threads;
    o.io_threads = config.io_threads;
    o.body_limit = config.body_limit;
    o.per_address_connections = config.per_address_connections;
    o.max_connections = config.max_connections;
    o.trusted_proxies = config.trusted_proxies;
    o.request_seconds = config.request_seconds;
    o.idle_seconds = config.keep_alive_seconds;
    o.log = config.log;
    if (!http.start(o)) return false;
    bound_port = http.port();
    serving = true;
    log("info", "listening on " + config.bind + ":" + std::to_string(bound_port) + " title=" + config.title_id +
                    (shared ? " shared=" + shared->where() : ""));
    return true;
}

void server::impl::stop() {
    if (!serving) return;
    http.stop();
    // A save still waiting for its commit updates the boards when done: before they go.
    if (auto* sqlite = dynamic_cast<sqlite_storage*>(store.get())) sqlite->drain();
    serving = false;
    log("info", "stopped");
}

server::server(server_config config, std::unique_ptr<storage> store)
    : impl_(std::make_unique<impl>(std::move(config), std::move(store))) {}
server::~server() {
    impl_->stop();
}
bool server::start() {
    return impl_->start();
}
void server::stop() {
    impl_->stop();
}
int server::port() const {
    return impl_->bound_port;
}
storage& server::store() {
    return *impl_->store;
}
const server_config& server::config() const {
    return impl_->config;
}

}  // namespace titlebackend
