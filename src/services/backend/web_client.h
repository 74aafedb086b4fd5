// Plain web requests for the game: a GET whose body is text (the time endpoint) and a download of
// bytes (a picture). Answers arrive through poll() on the game's thread; an answer other than
// HTTP 200, or none at all, is an error with a text saying why.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace services {

class http_worker;

class web_client {
public:
    web_client();
    ~web_client();
    web_client(const web_client&) = delete;
    web_client& operator=(const web_client&) = delete;

    void get_text(const std::string& url, std::function<void(const std::string& text)> on_result,
                  std::function<void(const std::string& error)> on_error);
    void download(const std::string& url, std::function<void(const std::string& bytes)> on_result,
                  std::function<void(const std::string& error)> on_error);

    int poll();
    int pending() const;
    bool wait(std::chrono::milliseconds timeout);

private:
    std::unique_ptr<http_worker> worker_;
};

}  // namespace services
