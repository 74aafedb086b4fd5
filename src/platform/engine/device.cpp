/*
 * Counts requests to open an address, keeps a lasting device id in the data folder and maps
 * platform names to enum values; trouble with the id file is reported on stderr, and the caller
 * still gets an id.
 */
#include "engine/device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace engine {

void device::open_url(const std::string& url) {
    last_opened_url = url;
    ++open_requests;
}

std::string device::load_or_create_id(const std::string& data_dir) {
    auto make = [] {
        std::random_device rd;
        std::string id;
        const char* hex = "0123456789abcdef";
        for (int i = 0; i < 32; ++i) id += hex[rd() % 16];
        return id;
    };
    // With no data folder nothing is read or stored, so each call returns a different id.
    if (data_dir.empty()) return make();
    namespace fs = std::filesystem;
    fs::path p = fs::path(data_dir) / "device-id";
    {
        std::ifstream in(p);
        std::string id;
        // Only the length is checked: a first line of 31 or 33 characters counts as missing and
        // gets replaced below.
        if (in && std::getline(in, id) && id.size() == 32) return id;
    }
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    std::string id = make();
    // Written beside, flushed to the disk and renamed, so a crash never leaves half an id (nor an
    // empty file where the rename reached the disk before the bytes did).
    fs::path tmp = p;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string line = id + "\n";
    bool ok = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
    // close() stands before `ok` so that the descriptor is released even after a failed write or
    // fsync.
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (ok) fs::rename(tmp, p, ec);
    if (!ok) ec = std::make_error_code(std::errc::io_error);
    if (ec) std::fprintf(stderr, "device: cannot keep the device id in %s\n", p.string().c_str());
    return id;
}

// Matching is exact and case-sensitive, so "iOS" or an empty name yields the fallback.
platform parse_platform(const std::string& n, platform fallback) {
    if (n == "android") return platform::android;
    if (n == "ios") return platform::ios;
    if (n == "desktop" || n == "editor") return platform::desktop;
    return fallback;
}

}  // namespace engine
