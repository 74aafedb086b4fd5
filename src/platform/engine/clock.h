// Where a game's time comes from. The real clock follows the wall; the manual clock moves only when
// told, so tests and benchmarks run a two-minute match in a fraction of a second, exactly.
#pragma once

#include <chrono>

namespace engine {

class clock {
public:
    virtual ~clock() = default;
    // Seconds since some fixed start, never decreasing.
    virtual double now() const = 0;
};

class real_clock final : public clock {
public:
    real_clock() : start_(std::chrono::steady_clock::now()) {}
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

class manual_clock final : public clock {
public:
    explicit manual_clock(double start = 0) : t_(start) {}
    double now() const override { return t_; }
    void advance(double seconds) {
        if (seconds > 0) t_ += seconds;
    }
    void set(double t) {
        if (t > t_) t_ = t;
    }

private:
    double t_;
};

}  // namespace engine
