// Token buckets, one per key (a player, an account name): `rate` requests a second on average with
// bursts up to `burst`.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace titlebackend {

class rate_limiter {
public:
    rate_limiter(double rate, double burst) : rate_(rate), burst_(burst) {}

    // 0 when the request may go ahead (and is counted), else milliseconds until it would.
    int64_t take(const std::string& key, int64_t now_ms);
    // The same answer without counting a request: for limits that only failures use up.
    int64_t wait(const std::string& key, int64_t now_ms);

private:
    struct bucket {
        double tokens;
        int64_t at_ms;
    };
    double rate_, burst_;
    std::mutex mutex_;
    std::unordered_map<std::string, bucket> buckets_;
};

}  // namespace titlebackend
