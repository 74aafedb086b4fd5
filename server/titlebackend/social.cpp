// The social sign-in stand-in: accounts with passwords, sign-in giving an access token with read
// permissions, friendships and generated profile pictures. Its answers follow the shape of a
// social graph API: objects on success, {"error": {message, type, code}} on failure.
#include <algorithm>

#include "titlebackend/crypto.h"
#include "titlebackend/picture.h"
#include "titlebackend/server_impl.h"
#include "titlebackend/validation.h"

namespace titlebackend {

namespace {

// The permissions login accepts by name. A new entry is accepted, stored with the token and listed
// in the reply without further change, but verify_social_token looks for user_friends alone, so
// another permission needs its own check there.
const char* const known_permissions[] = {"public_profile", "user_friends"};

// The HTTP status is repeated as the code inside the body. Handlers write "return
// graph_error(...)" to leave straight after answering, so that no later line fills the response
// again.
void graph_error(http_response& res, int status, const std::string& type, const std::string& message) {
    res.status = status;
    json body{{"error", {{"message", message}, {"type", type}, {"code", status}}}};
    res.set_content(body.dump(), "application/json");
}

void too_many(http_response& res, int64_t wait_ms, const std::string& message) {
    // Milliseconds are rounded up to whole seconds, so a client that obeys the header does not
    // come back early: 1 gives 1, 1000 gives 1 and 1001 gives 2.
    res.set_header("Retry-After", std::to_string((wait_ms + 999) / 1000));
    graph_error(res, 429, "TooManyRequests", message);
}

// Every hashing turn is taken: come back in a moment.
void busy(http_response& res) {
    res.set_header("Retry-After", "1");
    graph_error(res, 503, "ServiceUnavailable", "the service is busy, try again shortly");
}

void graph_ok(http_response& res, const json& body) {
    res.status = 200;
    res.set_content(body.dump(), "application/json");
}

std::string bearer(const http_request& req) {
    std::string auth = req.get_header_value("Authorization");
    // The search is pinned to position 0, so the scheme counts at the start of the header and with
    // exactly this spelling; its 7 characters are then cut off. A missing header or another scheme
    // falls through to the query parameter.
    if (auth.rfind("Bearer ", 0) == 0) return auth.substr(7);
    return req.get_param_value("access_token");
}

bool parse_body(const http_request& req, http_response& res, json& body) {
    // Parsing runs with exceptions off, so broken JSON comes back as a discarded value and is
    // answered here. On false the response is already written and the handler has to return at
    // once. Lists and bare values are refused too, because the handlers look fields up by name.
    body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        graph_error(res, 400, "InvalidRequest", "the body must be one JSON object");
        return false;
    }
    return true;
}

// Picture sizes arrive as query texts; anything that is not a small number takes the default.
int dimension(const http_request& req, const char* name) {
    std::string text = req.get_param_value(name);
    // Four digits at most keep the number within 0 to 9999, so stoi cannot overflow. "200" gives
    // 200, while "-5", "1.5" and "12345" give 50.
    if (text.empty() || text.size() > 4 || !std::all_of(text.begin(), text.end(), ::isdigit)) return 50;
    return std::stoi(text);
}

}  // namespace

// Turns a presented token into its user and the one permission the routes ask about. The store
// knows tokens by hash, so the text is hashed before the lookup, and overlong texts are dropped
// before that work. Unknown, expired and foreign-app tokens give the same empty result, so callers
// cannot tell them apart.
std::optional<verified_token> server::impl::verify_social_token(const std::string& token) {
    if (token.empty() || token.size() > 256) return std::nullopt;
    auto t = store->find_social_token(hash_secret(token));
    // A token whose expiry equals the present millisecond is already refused. purge_expired
    // deletes with the same comparison, so it removes no token that would still pass here.
    if (!t || t->expires_at_ms <= now_ms() || t->app_id != config.social_app_id) return std::nullopt;
    verified_token v{t->user_id, false};
    v.user_friends = std::find(t->scopes.begin(), t->scopes.end(), "user_friends") != t->scopes.end();
    return v;
}

void server::impl::add_social_routes() {
    // Whether the app id the client was built with is one this network knows.
    http.get("/social/app", [this](const http_request& req, http_response& res) {
        if (req.get_param_value("app_id") != config.social_app_id)
            return graph_error(res, 404, "UnknownApp", "no app with this id");
        graph_ok(res, {{"id", config.social_app_id}});
    });
    http.post("/social/app/activate", [this](const http_request& req, http_response& res) {
        json body;
        if (!parse_body(req, res, body)) return;
        // The contains check comes first because indexing a missing key of a mutable JSON object
        // would insert a null. An app_id of another type, such as a number, compares unequal and
        // also ends as 404.
        if (!body.contains("app_id") || body["app_id"] != config.social_app_id)
            return graph_error(res, 404, "UnknownApp", "no app with this id");
        graph_ok(res, {{"success", true}});
    });

    http.post("/social/signup", [this](const http_request& req, http_response& res) {
        json body;
        if (!parse_body(req, res, body)) return;
        try {
            std::string raw = string_field(body, "name", 256),
                        password = string_field(body, "password", 1024);
            std::string why;
            auto name = clean_name(raw, why);
            if (!name) return graph_error(res, 400, "InvalidName", why);
            // The length is counted in bytes, so a letter that takes two bytes in UTF-8 counts
            // twice.
            if (password.size() < 6 || password.size() > 128)
                return graph_error(res, 400, "InvalidPassword", "the password must have 6 to 128 bytes");
            // Uniqueness is decided on the folded key, while the cleaned name is what gets stored
            // and shown. Two names that fold alike are the same account name.
            std::string key = fold_name(*name);
            // A taken name costs no hash.
            if (store->social_user_by_name(key))
                return graph_error(res, 409, "NameTaken", "this name is taken");
            int64_t now = now_ms();
            // Both budgets live in one limiter, and the prefixes keep an address from sharing an
            // entry with a name. A result of zero means go ahead; the name's budget is touched
            // only when the address had room.
            int64_t wait = creations.take("s" + req.peer, now);
            if (!wait) wait = creations.take("n" + key, now);
            if (wait) return too_many(res, wait, "too many sign-ups");
            auto hash = hash_password_bounded(password);
            if (!hash) return busy(res);
            auto id = store->create_social_user(*name, key, *hash);
            // Two sign-ups can both pass the earlier name check while their passwords are being
            // hashed. The unique key in the table then decides, and the later one gets the same
            // answer as if the check had caught it.
            if (!id) return graph_error(res, 409, "NameTaken", "this name is taken");
            graph_ok(res, {{"id", std::to_string(*id)}, {"name", *name}});
        } catch (const api_error& e) {
            graph_error(res, 400, "InvalidRequest", e.what());
        }
    });

    http.post("/social/login", [this](const http_request& req, http_response& res) {
        json body;
        if (!parse_body(req, res, body)) return;
        try {
            std::string name = string_field(body, "name", 256),
                        password = string_field(body, "password", 1024);
            if (optional_string(body, "app_id", 128).value_or("") != config.social_app_id)
                return graph_error(res, 404, "UnknownApp", "no app with this id");
            // public_profile is granted whether or not it was asked for, and repeats are dropped:
            // a request for user_friends, public_profile, user_friends ends as public_profile,
            // user_friends.
            std::vector<std::string> scopes{"public_profile"};
            if (const json* perms = field(body, "permissions")) {
                if (!perms->is_array())
                    return graph_error(res, 400, "InvalidRequest", "permissions must be a list");
                for (const auto& p : *perms) {
                    auto known = std::find_if(std::begin(known_permissions), std::end(known_permissions),
                                              [&](const char* k) { return p.is_string() && p == k; });
                    // Named back only when it is a short text: serialising an element of any
                    // shape would recurse as deep as the client nested it.
                    if (known == std::end(known_permissions))
                        return graph_error(res, 400, "InvalidScope",
                                           p.is_string() && p.get_ref<const std::string&>().size() <= 64
                                               ? "unknown permission " + p.dump()
                                               : std::string("unknown permission"));
                    if (std::find(scopes.begin(), scopes.end(), *known) == scopes.end())
                        scopes.push_back(*known);
                }
            }
            // Guessing passwords costs the guesser a wait per account name and per address.
            std::string key = fold_name(name);
            int64_t now = now_ms();
            // Earlier failures are looked at first, and the attempt is charged to the limiter only
            // if neither the address nor the name has to wait. The failures themselves are
            // recorded further down, after a password has turned out wrong.
            int64_t wait = failures.wait("a" + req.peer, now);
            if (!wait) wait = failures.wait("n" + key, now);
            if (!wait) wait = limiter.take("s" + key, now);
            if (wait) return too_many(res, wait, "too many sign-in attempts");
            // A name without an account is checked against a stand-in hash, so an unknown name
            // answers as slowly as a wrong password and says nothing of which accounts exist.
            auto user = store->social_user_by_name(key);
            bool matches = false;
            // A false return means no hashing turn was free and says nothing about the password;
            // the verdict is in matches. The code below dereferences user as soon as matches is
            // true, so a null hash must never be reported as a match.
            if (!check_password_bounded(user ? &user->password_hash : nullptr, password, matches))
                return busy(res);
            if (!matches) {
                failures.take("a" + req.peer, now);
                failures.take("n" + key, now);
                return graph_error(res, 401, "InvalidCredentials", "the name or the password is wrong");
            }
            std::string token = new_secret();
            // The clock is read again because the password check may have taken a while; the
            // lifetime counts from here, not from the start of the request.
            int64_t expires = now_ms() + config.social_token_lifetime_seconds * 1000;
            // The store receives the hash, and the token itself goes out in this reply alone, so
            // it cannot be read back later. A negative cap becomes 0, which add_social_token takes
            // as no cap.
            store->add_social_token(hash_secret(token),
                                    social_token{user->id, config.social_app_id, scopes, expires},
                                    static_cast<size_t>(std::max(0, config.social_tokens_per_user)));
            graph_ok(res, {{"access_token", token},
                           {"user_id", std::to_string(user->id)},
                           {"name", user->name},
                           {"expires_at", expires / 1000},
                           {"permissions", scopes}});
        } catch (const api_error& e) {
            graph_error(res, 400, "InvalidRequest", e.what());
        }
    });

    http.get("/social/me", [this](const http_request& req, http_response& res) {
        auto v = verify_social_token(bearer(req));
        if (!v) return graph_error(res, 401, "OAuthException", "the access token is not valid");
        auto user = store->social_user_by_id(v->user_id);
        // A token can outlast the row it points to; that is answered like a bad token.
        if (!user) return graph_error(res, 401, "OAuthException", "the access token is not valid");
        graph_ok(res, {{"id", std::to_string(user->id)}, {"name", user->name}});
    });

    http.get("/social/me/friends", [this](const http_request& req, http_response& res) {
        auto v = verify_social_token(bearer(req));
        if (!v) return graph_error(res, 401, "OAuthException", "the access token is not valid");
        if (!v->user_friends) return graph_error(res, 403, "OAuthException", "user_friends was not granted");
        // Starting from an explicit array makes a user without friends answer with an empty list
        // instead of null.
        json list = json::array();
        for (const auto& f : store->social_friends(v->user_id))
            list.push_back({{"id", std::to_string(f.id)}, {"name", f.name}});
        graph_ok(res, {{"data", list}});
    });

    const route_path picture_path =
        route_path::with_run("/social/", route_path::run::digits, 18, "/picture").with_also("me");
    http.get(picture_path, [this](const http_request& req, http_response& res) {
        int64_t id = 0;
        // The caller's own picture needs a token, because the token is what says who "me" is. A
        // picture asked for by number is served without one.
        if (req.matches[1] == "me") {
            auto v = verify_social_token(bearer(req));
            if (!v) return graph_error(res, 401, "OAuthException", "the access token is not valid");
            id = v->user_id;
        } else {
            // A number of 18 digits, the figure given to the route, fits in int64, whose largest
            // value has 19.
            id = std::stoll(req.matches[1]);
        }
        if (!store->social_user_by_id(id)) return graph_error(res, 404, "NotFound", "no such user");
        // The picture is drawn from the text built out of the id, for example "user7", so renaming
        // an account would not change it.
        res.set_content(profile_picture_png("user" + std::to_string(id), dimension(req, "width"),
                                            dimension(req, "height")),
                        "image/png");
    });
}

}  // namespace titlebackend
