// Token buckets, one per key (a player, an account name): `rate` requests a second on average with
// bursts up to `burst`.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace titlebackend {

class rate_limiter {
public:
    rate_limiter(double rate, double burst) : rate_(rate), burst_(burst) {}

    // Keeps the buckets somewhere several nodes share instead: `shared(key, rate, burst, now, count)`
    // answers as take() (count) or wait() (no count), or nullopt when it cannot, and then this
    // node's own buckets answer.
    using shared_bucket = std::function<std::optional<int64_t>(const std::string& key, double rate, double burst,
                                                               int64_t now_ms, bool count)>;
    void share(shared_bucket shared) { shared_ = std::move(shared); }

    // 0 when the request may go ahead (and is counted), else milliseconds until it would.
    int64_t take(const std::string& key, int64_t now_ms);
    // The same answer without counting a request: for limits that only failures use up.
    int64_t wait(const std::string& key, int64_t now_ms);
    // take() on this node's own buckets: when the shared answer was asked for elsewhere and failed.
    int64_t take_local(const std::string& key, int64_t now_ms) {
        return rate_ <= 0 ? 0 : take_here(key, now_ms);
    }

private:
    struct bucket {
        double tokens;
        int64_t at_ms;
    };
    int64_t take_here(const std::string& key, int64_t now_ms);
    int64_t wait_here(const std::string& key, int64_t now_ms);

    double rate_, burst_;
    shared_bucket shared_;
    std::mutex mutex_;
    std::unordered_map<std::string, bucket> buckets_;
};

}  // namespace titlebackend
