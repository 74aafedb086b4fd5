// A social client that records each request and answers it when told, for tests.
#pragma once

#include <utility>
#include <vector>

#include "social_api.h"

namespace services {

// Stores the callbacks of start-ups, sign-ins and pictures in the order asked, and a test later
// answers one by its index, so the test picks the moment and the order of the answers. No method
// here removes entries, so indexes stay valid; one out of range throws from at(). Callbacks are
// copied before they run, since an answer may send a new request and make its vector reallocate.
class recording_social final : public social_api {
  public:
    // The answered mark lets a picture be answered once; inits and signins have no such mark and
    // may be answered again.
    struct picturerequest {
        std::string user_id;
        int width = 0, height = 0;
        std::function<void(const std::string&)> ok, fail;
        bool answered = false;
    };

    void init(std::function<void(bool)> done) override { inits.push_back(std::move(done)); }
    void activate_app() override { ++activations; }
    void set_credentials_panel(credentials_panel p) override { panel = std::move(p); }
    void log_in_with_read_permissions(const std::vector<std::string>& permissions,
                                      std::function<void(const social_login_result&)> done) override {
        askedpermissions = permissions;
        signins.push_back(std::move(done));
    }
    std::optional<access_token> current_access_token() const override { return token; }
    void log_out() override { token.reset(); }
    void picture(const std::string& user_id, int width, int height,
                 std::function<void(const std::string&)> ok,
                 std::function<void(const std::string&)> fail) override {
        pictures.push_back({user_id, width, height, std::move(ok), std::move(fail)});
    }

    // Finishes start-up request i.
    void initialize(size_t i, bool ok) {
        auto done = inits.at(i);
        if (done) done(ok);
    }
    // Answers sign-in i: with a token (signed in) or without (refused or cancelled).
    void signin(size_t i, std::optional<std::string> tokenstring, bool cancelled = false) {
        // The token is in place before the callback runs, so current_access_token() already gives
        // it there. A refusal leaves an earlier token as it was.
        if (tokenstring) token = access_token{*tokenstring, "user", {"public_profile", "user_friends"}, 0};
        auto done = signins.at(i);
        if (done) done({tokenstring.has_value(), cancelled, tokenstring ? "" : "refused"});
    }
    void answerpicture(size_t i, const std::string& bytes) {
        auto& p = pictures.at(i);
        if (p.answered) return;
        // Marked first, so that a callback answering the same picture again does nothing.
        p.answered = true;
        auto ok = p.ok;
        if (ok) ok(bytes);
    }
    void failpicture(size_t i, const std::string& why) {
        auto& p = pictures.at(i);
        if (p.answered) return;
        p.answered = true;
        auto fail = p.fail;
        if (fail) fail(why);
    }

    std::vector<std::function<void(bool)>> inits;
    std::vector<std::function<void(const social_login_result&)>> signins;
    std::vector<picturerequest> pictures;
    std::vector<std::string> askedpermissions;
    std::optional<access_token> token;
    credentials_panel panel;
    int activations = 0;
};

}  // namespace services
