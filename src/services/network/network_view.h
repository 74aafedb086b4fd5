// The network identity of one object: its view id, who owns it, the calls its components answer
// and its state stream. Components register their calls once, by name:
//
//   view->calls.add("changehealth", [this](const services::call_args& a) { changehealth(a.f(0)); });
//
// so a renamed handler breaks the build, not the wire. Several components of one object may answer
// the same call name; each registered handler runs, in registration order.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/object.h"
#include "services/rooms/room_client.h"

namespace services {

class network;

// Typed, checked reads of call arguments. A peer may send anything: a missing or mistyped argument
// reads as the fallback and `ok()` turns false, so a handler can refuse the call.
class call_reader {
  public:
    explicit call_reader(const call_args& a) : a_(a) {}
    int i(size_t k, int fallback = 0) const;
    // Ints are accepted where a float is expected (both travel as numbers).
    float f(size_t k, float fallback = 0) const;
    std::string s(size_t k, std::string fallback = {}) const;
    net_vec3 v(size_t k, net_vec3 fallback = {}) const;
    size_t size() const { return a_.size(); }
    bool ok() const { return ok_; }

  private:
    const call_args& a_;
    mutable bool ok_ = true;
};

class network_view : public engine::component {
  public:
    using handler = std::function<void(const call_reader&)>;

    class call_table {
      public:
        void add(std::string name, handler h) { entries_.emplace_back(std::move(name), std::move(h)); }
        // Runs every handler of that name; false when there is none.
        bool dispatch(const std::string& name, const call_args& args) const;
        bool has(const std::string& name) const;

      private:
        std::vector<std::pair<std::string, handler>> entries_;
    };

    call_table calls;

    // The state stream: the writer fills `out` and says whether there is anything to send this tick
    // (owner only); the reader takes what the owner sent (everyone else).
    std::function<bool(std::vector<float>& out)> stream_writer;
    std::function<void(std::span<const float> values)> stream_reader;

    int view_id() const { return view_id_; }
    // Fixed ids come from the scene builder; instantiated objects get theirs from the network.
    void set_view_id(int id);
    // Actor number of the owner; 0 for a scene view nobody has claimed.
    int owner_actor() const;
    // True when this client owns the view. Offline (no room) every view is this client's.
    bool is_mine() const;
    void request_ownership();

    // Sends a call on this view. Offline, All and MasterClient run here at once, Others nowhere.
    void rpc(const std::string& method, call_target target, call_args args = {});

    // Set on instantiated objects: the template they were made from and their creation data.
    std::string template_name;
    int instantiation_data = 0;
    // Actor that sent the call being dispatched now (0 offline).
    int sender() const { return sender_; }

    void on_destroy() override;

  private:
    friend class network;
    network* net() const;
    int view_id_ = 0;
    int sender_ = 0;
    network* registered_ = nullptr;
};

}  // namespace services
