// torvane-server is a set of parts (the room service, the title backend) that share one command
// line and one process. Each part reads the options it knows from `server_options`.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct server_options {
    std::map<std::string, std::string> values;  // --name value, without the dashes
    std::vector<std::string> positional;        // everything that is not an option

    std::string get(const std::string& name, const std::string& fallback) const {
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
    long get_int(const std::string& name, long fallback) const;
    // As get_int, and the process ends with exit code 2 when the value lies outside [least, most].
    long get_int_in(const std::string& name, long fallback, long least, long most) const;
    bool has(const std::string& name) const { return values.count(name) != 0; }
};

class server_part {
public:
    virtual ~server_part() = default;
    virtual const char* name() const = 0;
    // Binds and starts serving; false (with a log line) when it cannot.
    virtual bool start() = 0;
    // Asked once when the process is told to stop; returns when the part has stopped.
    virtual void stop() = 0;
};

// The room service part (ENet). Null when the options ask for no room service.
std::unique_ptr<server_part> make_rooms_part(const server_options& options);
// The title backend part (HTTP): backend, social sign-in stand-in and time endpoint.
std::unique_ptr<server_part> make_backend_part(const server_options& options);
// Operator commands ("titledata set KEY VALUE", "social befriend A B", "players").
// Returns the process exit code, or nullopt when the words are not a backend command.
std::optional<int> run_backend_command(const server_options& options);

// One structured line on standard error: level, component, message, then key=value pairs.
void server_log(const char* level, const char* component, const std::string& message);

}  // namespace app
