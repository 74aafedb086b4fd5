/*
 * Fetches addresses on background threads and hands each body or error text to a callback when the
 * caller runs poll(). Text and binary downloads take the same path, and a body is held in memory
 * whole, up to the session's default cap of 4 MiB.
 */
#include "services/backend/web_client.h"

#include "services/backend/http_worker.h"

namespace services {

web_client::web_client() : worker_(std::make_unique<http_worker>()) {}
web_client::~web_client() = default;

void web_client::get_text(const std::string& url, std::function<void(const std::string&)> on_result,
                          std::function<void(const std::string&)> on_error) {
    download(url, std::move(on_result), std::move(on_error));
}

void web_client::download(const std::string& url, std::function<void(const std::string&)> on_result,
                          std::function<void(const std::string&)> on_error) {
    worker_->submit([url, on_result = std::move(on_result),
                     on_error = std::move(on_error)](http_session& http) -> http_worker::completion {
        http_answer a = http.get(url);
        if (a.status != 200) {
            // Status 0 means no answer came, so the transport's error is used; otherwise a 404
            // reads "HTTP 404".
            std::string why = a.status == 0 ? a.error : "HTTP " + std::to_string(a.status);
            return [on_error, why] { if (on_error) on_error(why); };
        }
        return [on_result, body = std::move(a.body)] { if (on_result) on_result(body); };
    });
}

int web_client::poll() { return worker_->poll(); }
int web_client::pending() const { return worker_->pending(); }
bool web_client::wait(std::chrono::milliseconds timeout) { return worker_->wait(timeout); }

}  // namespace services
