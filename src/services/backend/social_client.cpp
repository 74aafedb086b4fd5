/*
 * Keeps one player's sign-in with the social network and runs its HTTP requests on background
 * threads. Public calls copy what a request needs into a job; the job talks to the server and
 * returns a completion, which poll() runs to store the result in the members and call back. Since
 * jobs do not touch the members themselves, these need no lock as long as calls and poll() stay on
 * one thread. The worker has two threads by default, so answers to separate calls may arrive in
 * another order than they were asked.
 */
#include "services/backend/social_client.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "services/backend/http_worker.h"

namespace services {

using json = nlohmann::json;

namespace {

// The Graph error's message, or the transport's failure.
std::string error_text(const http_answer& a) {
    if (a.status == 0) return a.error.empty() ? "no answer" : a.error;
    json body = json::parse(a.body, nullptr, false);
    if (body.is_object() && body.contains("error") && body["error"].is_object() &&
        body["error"].contains("message") && body["error"]["message"].is_string())
        return body["error"]["message"].get<std::string>();
    return "HTTP " + std::to_string(a.status);
}

// Only the token text is required; an absent user id, expiry or permission list becomes empty or
// 0. Unparsable input arrives as a discarded value and gives nullopt.
std::optional<access_token> read_token(const json& j) {
    if (!j.is_object() || !j.contains("access_token") || !j["access_token"].is_string()) return std::nullopt;
    access_token t;
    t.token_string = j["access_token"].get<std::string>();
    t.user_id = j.value("user_id", std::string());
    t.expiration_time = j.value("expires_at", int64_t{0});
    if (j.contains("permissions") && j["permissions"].is_array())
        for (const auto& p : j["permissions"])
            if (p.is_string()) t.permissions.push_back(p.get<std::string>());
    return t;
}

}  // namespace

// Trailing slashes are stripped so that joining a path such as "/me" yields one slash.
social_client::social_client(std::string base_url, std::string app_id, std::string token_file)
    : base_url_(std::move(base_url)), app_id_(std::move(app_id)), token_file_(std::move(token_file)) {
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
    worker_ = std::make_unique<http_worker>();
}

// Defaulted here because http_worker is incomplete in the header. worker_ is the last member and
// so is destroyed first: its threads are joined while the other members still exist.
social_client::~social_client() = default;

// The token file is read at once on the caller's thread; the job then checks the app id and, only
// if that succeeds, tries the kept token.
void social_client::init(std::function<void()> on_init_complete) {
    std::optional<access_token> kept;
    if (!token_file_.empty()) {
        std::ifstream in(token_file_);
        if (in) kept = read_token(json::parse(in, nullptr, false));
    }
    std::string url = base_url_ + "/app?app_id=" + app_id_;
    std::string me = base_url_ + "/me";
    worker_->submit([this, url, me, kept, done = std::move(on_init_complete)](http_session& http) -> http_worker::completion {
        bool ok = http.get(url).status == 200;
        std::optional<access_token> restored;
        if (ok && kept) {
            // A kept token counts only while the network still honours it.
            if (http.get(me, {{"Authorization", "Bearer " + kept->token_string}}).status == 200) restored = kept;
        }
        return [this, ok, restored, done] {
            initialized_ = ok;
            // A failed app check leaves token_ and the token file alone, so a later init can still
            // restore the sign-in.
            if (ok) {
                token_ = restored;
                if (!restored && !token_file_.empty()) { std::error_code ec; std::filesystem::remove(token_file_, ec); }
            }
            if (done) done();
        };
    });
}

void social_client::activate_app() {
    std::string url = base_url_ + "/app/activate", body = json{{"app_id", app_id_}}.dump();
    // The outcome is ignored; the empty completion still counts as pending until poll() has passed
    // over it.
    worker_->submit([url, body](http_session& http) -> http_worker::completion {
        http.post_json(url, body);
        return nullptr;
    });
}

void social_client::log_in_with_read_permissions(const std::vector<std::string>& permissions,
                                                 std::function<void(const social_login_result&)> on_done) {
    // Answered through the queue, so on_done does not run inside this call.
    if (!panel_) {
        worker_->complete_later([on_done] {
            if (on_done) on_done({false, false, "no sign-in panel"});
        });
        return;
    }
    // One answer per sign-in, however the panel behaves.
    auto answered = std::make_shared<bool>(false);
    // Copies of the reply function share the answered flag through the pointer, so a second answer
    // from any copy is dropped.
    panel_([this, permissions, on_done, answered](std::optional<social_credentials> c) {
        if (*answered) return;
        *answered = true;
        if (!c) {
            worker_->complete_later([on_done] {
                if (on_done) on_done({false, true, {}});
            });
            return;
        }
        json login{{"name", c->name}, {"password", c->password}, {"app_id", app_id_}, {"permissions", permissions}};
        std::string signup_url = base_url_ + "/signup", login_url = base_url_ + "/login";
        json signup{{"name", c->name}, {"password", c->password}};
        bool create = c->create_account;
        worker_->submit([this, create, signup_url, login_url, signup = signup.dump(), login = login.dump(),
                         on_done](http_session& http) -> http_worker::completion {
            // Sign-up and log-in share one job, so the log-in is sent only after the sign-up has
            // returned 200.
            if (create) {
                http_answer s = http.post_json(signup_url, signup);
                if (s.status != 200)
                    return [on_done, e = error_text(s)] { if (on_done) on_done({false, false, e}); };
            }
            http_answer a = http.post_json(login_url, login);
            std::optional<access_token> t;
            if (a.status == 200) t = read_token(json::parse(a.body, nullptr, false));
            // A 200 without a usable token ends up here too and, with no error message in the
            // body, reads "HTTP 200".
            if (!t) return [on_done, e = error_text(a)] { if (on_done) on_done({false, false, e.empty() ? "bad answer" : e}); };
            return [this, on_done, t] {
                token_ = t;
                save_token();
                if (on_done) on_done({true, false, {}});
            };
        });
    });
}

// Purely local: the network is not told, and requests already queued still carry their copy of the
// token.
void social_client::log_out() {
    token_.reset();
    if (!token_file_.empty()) { std::error_code ec; std::filesystem::remove(token_file_, ec); }
}

void social_client::save_token() const {
    if (token_file_.empty() || !token_) return;
    json j{{"access_token", token_->token_string},
           {"user_id", token_->user_id},
           {"expires_at", token_->expiration_time},
           {"permissions", token_->permissions}};
    // Written under a temporary name and then renamed, so an earlier token file stays in place
    // until the new one replaces it.
    std::string tmp = token_file_ + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << j.dump();
        if (!out) return;
    }
    // The token opens the player's social account: only the player may read it.
    std::error_code ec;
    std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    std::filesystem::rename(tmp, token_file_, ec);
}

void social_client::graph_request(const std::string& path, std::function<void(const std::string&)> on_result,
                                  std::function<void(const std::string&)> on_error) {
    std::string url = base_url_ + "/" + path;
    std::vector<std::pair<std::string, std::string>> headers;
    // Taken when the call is made, so a later log-in or log-out does not alter this request;
    // without a token it goes out unauthenticated.
    if (token_) headers.emplace_back("Authorization", "Bearer " + token_->token_string);
    // The cap of 1u << 20 is 1048576 bytes, a quarter of the session's default; a longer answer
    // goes to on_error.
    worker_->submit([url, headers, on_result, on_error](http_session& http) -> http_worker::completion {
        // A graph answer is a short JSON text or a profile picture of a few kilobytes.
        http_answer a = http.get(url, headers, 1u << 20);
        if (a.status != 200) return [on_error, e = error_text(a)] { if (on_error) on_error(e); };
        return [on_result, body = std::move(a.body)] { if (on_result) on_result(body); };
    });
}

void social_client::picture(const std::string& user_id, int width, int height,
                            std::function<void(const std::string&)> on_result,
                            std::function<void(const std::string&)> on_error) {
    graph_request(user_id + "/picture?width=" + std::to_string(width) + "&height=" + std::to_string(height),
                  std::move(on_result), std::move(on_error));
}

int social_client::poll() { return worker_->poll(); }
int social_client::pending() const { return worker_->pending(); }
bool social_client::wait(std::chrono::milliseconds timeout) { return worker_->wait(timeout); }

}  // namespace services
