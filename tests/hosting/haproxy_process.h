// HAProxy with the configuration shipped in docs/hosting, moved onto loopback for a test: its
// listener on a free port, its servers the test's nodes, and nothing that needs the system's
// folders (the log socket, the stats socket, the change of user), and a connection limit the
// test process has descriptors for. Everything else (timeouts,
// retries, health checks, limits) is the operator's file as it stands.
#pragma once

#include "backend_process.h"
#include "hosting_test_paths.h"

namespace testing_hosting {

class haproxy_process {
  public:
    haproxy_process(const std::vector<int>& node_ports, const temp_dir& dir) : port_(free_port()) {
        std::string text = read_text(hosting_dir() / "haproxy.cfg");
        std::string out;
        std::istringstream lines(text);
        bool bound = false, servers = false, in_backend = false;
        for (std::string line; std::getline(lines, line);) {
            std::string t = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
            if (t.rfind("user ", 0) == 0 || t.rfind("group ", 0) == 0 || t.rfind("stats socket", 0) == 0)
                continue;
            if (t.rfind("log /dev/log", 0) == 0) {
                out += "    log stderr local0\n";
                continue;
            }
            // A test process may hold fewer descriptors than a server's unit grants HAProxy.
            if (t.rfind("maxconn ", 0) == 0 && line.find_first_not_of(" \t") == 4 && !in_backend) {
                out += "    maxconn 2000\n";
                continue;
            }
            if (t.rfind("backend ", 0) == 0 || t.rfind("frontend ", 0) == 0 || t.rfind("defaults", 0) == 0)
                in_backend = true;
            if (t.rfind("bind ", 0) == 0) {
                out += "    bind 127.0.0.1:" + std::to_string(port_) + "\n";
                bound = true;
                continue;
            }
            if (t.rfind("server ", 0) == 0) {
                if (!servers) {
                    // Which node answered, for the test to see the balancing and the failover.
                    out += "    http-response set-header X-Served-By %[srv_name]\n";
                    for (size_t i = 0; i < node_ports.size(); ++i)
                        out += "    server node" + std::to_string(i + 1) +
                               " 127.0.0.1:" + std::to_string(node_ports[i]) + " check\n";
                }
                servers = true;
                continue;
            }
            out += line + "\n";
        }
        if (!bound || !servers) throw std::runtime_error("haproxy.cfg has no bind or no server lines");
        std::string cfg = dir / "haproxy.cfg";
        write_text(cfg, out);
        testing_support::child_options o;
        o.output = dir / "haproxy.log";
        child_.start({"haproxy", "-db", "-f", cfg}, o);
    }
    bool wait_ready() { return wait_until_answering(port_, std::chrono::seconds(20)); }
    int port() const { return port_; }
    testing_support::child_process& process() { return child_; }

  private:
    int port_;
    testing_support::child_process child_;
};

}  // namespace testing_hosting
