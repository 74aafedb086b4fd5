/*
 * Meters requests with token buckets that refill lazily: elapsed time becomes tokens when a key is
 * next used. Taking spends a token, waiting only looks. Both ask the shared buckets first, if set,
 * then this node's table, which one mutex guards.
 */
#include "titlebackend/rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace titlebackend {

int64_t rate_limiter::wait(const std::string& key, int64_t now_ms) {
    if (rate_ <= 0) return 0;
    if (shared_)
        if (auto w = shared_(key, rate_, burst_, now_ms, false)) return *w;
    return wait_here(key, now_ms);
}

int64_t rate_limiter::take(const std::string& key, int64_t now_ms) {
    if (rate_ <= 0) return 0;  // no limit
    if (shared_)
        if (auto w = shared_(key, rate_, burst_, now_ms, true)) return *w;
    return take_here(key, now_ms);
}

int64_t rate_limiter::wait_here(const std::string& key, int64_t now_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = buckets_.find(key);
    // An unknown key counts as a full bucket, and looking creates no entry.
    if (it == buckets_.end()) return 0;
    double tokens =
        std::min(burst_, it->second.tokens + rate_ * static_cast<double>(now_ms - it->second.at_ms) / 1000.0);
    if (tokens >= 1.0) return 0;
    // With rate 2 and 0.25 tokens, 0.75 * 1000 / 2 gives 375 ms. At least 1, since 0 means go
    // ahead.
    return std::max<int64_t>(1, static_cast<int64_t>(std::ceil((1.0 - tokens) * 1000.0 / rate_)));
}

int64_t rate_limiter::take_here(const std::string& key, int64_t now_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Full buckets say nothing a fresh one would not; dropping them keeps the table small.
    if (buckets_.size() > 100000) {
        for (auto it = buckets_.begin(); it != buckets_.end();) {
            double refilled =
                it->second.tokens + rate_ * static_cast<double>(now_ms - it->second.at_ms) / 1000.0;
            it = refilled >= burst_ ? buckets_.erase(it) : std::next(it);
        }
    }
    auto [it, fresh] = buckets_.try_emplace(key, bucket{burst_, now_ms});
    bucket& b = it->second;
    // An earlier or equal time changes nothing; moving at_ms back would credit the same interval
    // twice.
    if (!fresh && now_ms > b.at_ms) {
        b.tokens = std::min(burst_, b.tokens + rate_ * static_cast<double>(now_ms - b.at_ms) / 1000.0);
        b.at_ms = now_ms;
    }
    if (b.tokens >= 1.0) {
        b.tokens -= 1.0;
        return 0;
    }
    // A refusal spends nothing, so the partial token keeps growing.
    return std::max<int64_t>(1, static_cast<int64_t>(std::ceil((1.0 - b.tokens) * 1000.0 / rate_)));
}

}  // namespace titlebackend
