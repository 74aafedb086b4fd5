// A title backend that records each request and answers it when told, for tests and headless tools.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "title_backend_api.h"

namespace services {

class recording_title_backend final : public title_backend_api {
  public:
    struct statistics_request {
        std::vector<statistic_update> statistics;
        std::function<void()> ok;
        std::function<void(const error&)> fail;
        bool answered = false;
    };

    void update_player_statistics(std::vector<statistic_update> statistics, std::function<void()> ok,
                                  std::function<void(const error&)> fail) override {
        requests.push_back({std::move(statistics), std::move(ok), std::move(fail), false});
    }

    // Answers request i (in the order sent); each request is answered at most once.
    void succeed(size_t i) {
        auto& r = requests.at(i);
        if (r.answered) return;
        r.answered = true;
        auto ok = r.ok;  // the answer may send a new request and move the list
        if (ok) ok();
    }
    void failwith(size_t i, const error& e) {
        auto& r = requests.at(i);
        if (r.answered) return;
        r.answered = true;
        auto fail = r.fail;
        if (fail) fail(e);
    }

    std::vector<statistics_request> requests;
};

}  // namespace services
