// Each game instance draws from its own generator, so a test can seed one client without touching
// the other.
#pragma once

#include <cstdint>
#include <random>

namespace engine {

class random_source {
public:
    explicit random_source(uint64_t seed = std::random_device{}()) : gen_(seed) {}
    void seed(uint64_t s) { gen_.seed(s); }
    // min inclusive, max exclusive; min when the range is empty.
    int range(int min, int max_exclusive) {
        if (max_exclusive <= min) return min;
        return std::uniform_int_distribution<int>(min, max_exclusive - 1)(gen_);
    }
    // Both ends inclusive.
    float range(float min, float max) {
        if (max <= min) return min;
        return std::uniform_real_distribution<float>(min, max)(gen_);
    }
    float value() { return range(0.f, 1.f); }
    std::mt19937_64& generator() { return gen_; }

private:
    std::mt19937_64 gen_;
};

// The current game's generator (see game.h).
int random_range(int min, int max_exclusive);
float random_range(float min, float max);

}  // namespace engine
