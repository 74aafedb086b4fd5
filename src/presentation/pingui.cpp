#include "presentation/pingui.h"

#include <string>

#include "services/network/network.h"
#include "ui/elements.h"

namespace torvane {

namespace {
bool connected() {
    auto* n = services::network::ins();
    return n && n->client().connected();
}
}  // namespace

void pingui::start() {
    wasconnected_ = connected();
    if (wasconnected_) onconnectedtomaster();
}

// The connection object owns the room client's callbacks, so arriving at the master server is
// seen here as the change from not connected to connected.
void pingui::update() {
    bool now = connected();
    if (now && !wasconnected_) onconnectedtomaster();
    wasconnected_ = now;
}

void pingui::onconnectedtomaster() {
    pingtext = obj().get<engine::ui::text>();
    stop_routine("checkping");
    start_routine("checkping", checkping());
}

engine::routine pingui::checkping() {
    while (true) {
        if (auto* n = services::network::ins(); n && pingtext)
            pingtext->set("Ping : " + std::to_string(n->client().ping_ms()) + "  Region : " + n->client().region());
        co_await engine::wait(0.5);
    }
}

}  // namespace torvane
