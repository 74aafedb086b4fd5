// The backend client of the game: the only component that talks to the title backend and the
// social network. It logs the player in (social or device login, the first-run choice, the link of a
// device account to a social identity), settles the display name, loads the cloud save and the
// title data, writes every change of the profile back as one statistics update, and fetches the
// rankings with the friends' pictures. It survives scene loads; a later copy destroys itself.
//
// Every request that fails for want of an answer is sent again without limit, but paced: the wait
// doubles from a first pause up to a cap, and a Retry-After from the backend is honoured.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/object.h"
#include "engine/routine.h"
#include "services/social_api.h"
#include "services/title_backend_api.h"

namespace engine {
class texture;
}

namespace torvane {

class playfabmanager : public engine::behaviour, public engine::singleton<playfabmanager> {
  public:
    // One fetched ranking row.
    struct rankingclass {
        std::string name;
        std::shared_ptr<engine::texture> profileimage;  // friends' rows only, once loaded
        int rating = 0;
        int emblem = 0;
        int knife = 0;
    };

    // The waits between tries of one kind of request: `first` seconds, doubling per failure up to
    // `cap`; a Retry-After longer than that is waited out (up to `maxadvice`).
    struct retrypace {
        double first = 1, cap = 60;
        int failures = 0;
        static constexpr double maxadvice = 600;
        double next(double retryafter);
        void reset() { failures = 0; }
    };

    static constexpr int rankrows = 30;
    static constexpr int picturesize = 36;
    // Longest the old account's last save may take before a switch to another account goes on.
    static constexpr double switchsavewait = 30;

    std::vector<rankingclass> ranks =
        std::vector<rankingclass>(rankrows, rankingclass{"---", nullptr, 0, 0, 0});
    std::vector<rankingclass> friends;
    std::string playfabid;

    retrypace loginpace{3, 60};
    retrypace savepace{1, 60};
    retrypace namepace{3, 60};
    retrypace titledatapace{1, 60};
    retrypace leaderboardpace{1, 60}, rankingpace{1, 60}, friendsleaderboardpace{1, 60},
        friendsrankingpace{1, 60}, friendspicturepace{1, 60};

    // ---- login and identity ----
    void login();
    bool authorized() const;
    void authorizefacebook();
    void loginwithfacebook();
    void loginwithdeviceid();
    void loginasguestbutton();
    void linkfacebook();
    void processname(const std::string& value, const std::string& playfabid);
    // Sends the profile's name.
    void savename();
    // Sends a name the player typed; the profile takes it (in the backend's kept form) only once
    // the backend accepts it.
    void savename(const std::string& candidate);
    void opentutorial();
    // The device login's custom id: the device's id on phones; on a development host a 128-bit
    // random id drawn once and kept under "customid" (an id kept there earlier goes on being used),
    // and kept too in the data folder's "guest-id" file (on phones it holds the device's id), so that
    // a store that lost its keys still logs the guest into their own account rather than a new one.
    static std::string customid(engine::game& g);
    // The id in the data folder's "guest-id" file; empty when there is none.
    static std::string keptguestid(engine::game& g);

    // ---- cloud save and title data ----
    void save();
    // The update leaves now rather than at the next physics step (the game is about to end), as
    // soon as nothing holds it back.
    void saveatonce();
    void saveuserdata();
    static std::vector<services::statistic_update> buildstatistics();
    static void requestsave();
    void loaddata(const std::optional<std::vector<services::statistic_value>>& statistics);
    void loadtitledata();

    // ---- rankings ----
    void getleaderboard();
    void getranking();
    void getfriendsleaderboard();
    void getrankingamongfriends();
    void getfriendspicture();
    void setpicture(int index, const std::string& facebookid);

    // ---- state ----
    bool loggedin() const;
    // The account whose save is loaded ("" before the first login).
    const std::string& accountid() const { return accountid_; }
    // The login's statistics are applied: saves may go out.
    bool accountloaded() const { return accountloaded_; }
    // A statistics update is waiting to go out or unanswered.
    bool savepending() const;

    void awake() override;
    void start() override;
    void on_focus(bool focused) override;
    void on_scene_loaded(int index) override;

  private:
    void socialready(bool ok);
    void loginsuccess(const services::login_result& result);
    void loginfailure(const services::error& e);
    void authorizationanswer(const services::social_login_result& r);
    void adoptaccount(const std::string& id);
    void resetprofile();
    void applykeptname(const std::string& kept);
    void namerefused(const services::error& e);
    void sendname(const std::string& name, bool typed);
    void retry(const char* routine, retrypace& pace, const services::error& e,
               void (playfabmanager::*what)());
    void askcredentials(std::function<void(std::optional<services::social_credentials>)> reply);
    bool pictureready(const std::string& bytes, std::shared_ptr<engine::texture>& out,
                      std::string& why) const;

    engine::routine delayedsave();
    engine::routine trytologagain(double seconds);
    engine::routine retryroutine(double seconds, void (playfabmanager::*what)());
    engine::routine savenameagain(double seconds, std::string name, bool typed);
    engine::routine focusroutine(bool focused);
    engine::routine switchaccount();

    services::title_backend_api* backend() const;
    services::social_api* social() const;

    enum class loginkind { none, device, social };
    loginkind lastlogin_ = loginkind::none;
    bool socialok_ = false;
    bool socialstarting_ = false;
    // The start-up has asked for a login once (the first-run choice included).
    bool loginasked_ = false;
    bool authorizing_ = false;
    bool connected_ = false;
    bool accountloaded_ = false;
    std::string accountid_;
    // One statistics update in flight at a time; the next may not leave before `nextsaveat_`.
    bool saveinflight_ = false;
    double nextsaveat_ = 0;
    // Bumped whenever the friends rows are rebuilt, so a late picture of an older list is dropped.
    int friendsgeneration_ = 0;
};

}  // namespace torvane
