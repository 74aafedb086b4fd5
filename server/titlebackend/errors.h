// The named errors of the title backend. Clients branch on the name; the number and the HTTP status
// travel with it so that a client written against the wire format alone can do the same.
#pragma once

#include <stdexcept>
#include <string>

namespace titlebackend {

enum class error_code {
    invalid_request,
    request_too_large,
    invalid_params,
    invalid_title_id,
    account_not_found,
    invalid_facebook_token,
    linked_account_already_claimed,
    account_already_linked,
    name_not_available,
    not_authenticated,
    rate_limit_exceeded,
    statistic_not_found,
    statistic_count_limit_exceeded,
    service_busy,
    not_found,
    internal_error,
};

struct error_info {
    const char* name;  // "AccountNotFound"
    int number;        // errorCode
    int http_status;   // code
    const char* status;
};

const error_info& info(error_code code);

// Thrown inside a request handler; the server turns it into the error answer.
class api_error : public std::runtime_error {
public:
    api_error(error_code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    error_code code() const { return code_; }

private:
    error_code code_;
};

}  // namespace titlebackend
