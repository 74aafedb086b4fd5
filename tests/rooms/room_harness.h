// A room server and its clients in one process on one manual clock: tick them in turn and pump the
// loopback sockets until the messages of the tick have arrived. Reusable by any test that needs
// real room traffic (the duel tests run their two games on it).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "room_server.h"
#include "services/rooms/room_client.h"

namespace rooms_test {

struct manual_clock {
    double now = 1000.0;
    std::function<double()> source() {
        return [this] { return now; };
    }
};

class room_harness {
public:
    // The server's log lines are kept (tests read them) rather than printed.
    explicit room_harness(rooms::config cfg = {}) : server_(prepare(std::move(cfg)), clock.source()) {
        started_ = server_.start();
    }

    bool started() const { return started_; }
    int port() const { return server_.port(); }
    rooms::room_server& server() { return server_; }

    // A client on the shared clock (or on its own when given one), not yet connected.
    services::room_client& add_client(std::function<double()> own_clock = {}) {
        clients_.push_back(std::make_unique<services::room_client>(own_clock ? own_clock : clock.source()));
        return *clients_.back();
    }

    // Connects and pumps until the client is ready to match; false if it never got there.
    bool connect(services::room_client& c, const std::string& version = "0.1") {
        if (!c.connect("127.0.0.1", port(), version)) return false;
        pump();
        return c.connected_and_ready();
    }

    // Services the server and polls every client until nothing has happened for a few rounds.
    void pump(int max_rounds = 4000) {
        int quiet = 0;
        for (int i = 0; i < max_rounds && quiet < 3; ++i) {
            int n = server_running ? server_.service(0) : 0;
            for (auto& c : clients_)
                if (c) n += c->poll();
            for (auto& f : extra_pollers) n += f();
            quiet = n == 0 ? quiet + 1 : 0;
        }
    }

    // Moves the clock forward in frame-sized steps, pumping after each.
    void advance(double seconds, double step = 1.0 / 60) {
        double end = clock.now + seconds;
        while (clock.now < end) {
            clock.now = std::min(end, clock.now + step);
            pump();
        }
    }

    // Forgets a client (its destructor says goodbye to the server).
    void remove(services::room_client& c) {
        for (auto& p : clients_)
            if (p.get() == &c) p.reset();
    }

    bool logged(const std::string& text) const {
        for (auto& l : log_lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    manual_clock clock;
    // Anything else with a socket to service during pump() (raw protocol peers in tests).
    std::vector<std::function<int()>> extra_pollers;
    bool server_running = true;  // false: the server stops answering, as if its machine died
    std::vector<std::string> log_lines;

private:
    rooms::config prepare(rooms::config cfg) {
        cfg.port = 0;
        cfg.bind = "127.0.0.1";
        if (!cfg.log) cfg.log = [this](const char* level, const std::string& line) {
            log_lines.push_back(std::string(level) + " " + line);
        };
        return cfg;
    }

    rooms::room_server server_;
    bool started_ = false;
    std::vector<std::unique_ptr<services::room_client>> clients_;
};

}  // namespace rooms_test
