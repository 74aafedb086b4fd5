/*
 * Maps each error code to its wire name, number and HTTP status through one constant table indexed
 * by the enum's value.
 */
#include "titlebackend/errors.h"

namespace titlebackend {

const error_info& info(error_code code) {
    // Rows must stay in the order of error_code, since nothing else ties them together:
    // rate_limit_exceeded has value 10 and so picks the eleventh row, number 1199 with status 429.
    // A code inserted mid-enum needs its row at the same place.
    static const error_info table[] = {
        {"InvalidRequest", 1071, 400, "BadRequest"},
        {"RequestTooLarge", 1072, 413, "PayloadTooLarge"},
        {"InvalidParams", 1000, 400, "BadRequest"},
        {"InvalidTitleId", 1004, 400, "BadRequest"},
        {"AccountNotFound", 1001, 400, "BadRequest"},
        {"InvalidFacebookToken", 1013, 400, "BadRequest"},
        {"LinkedAccountAlreadyClaimed", 1012, 400, "BadRequest"},
        {"AccountAlreadyLinked", 1011, 400, "BadRequest"},
        {"NameNotAvailable", 1058, 400, "BadRequest"},
        {"NotAuthenticated", 1074, 401, "Unauthorized"},
        {"APIClientRequestRateLimitExceeded", 1199, 429, "TooManyRequests"},
        {"StatisticNotFound", 1146, 400, "BadRequest"},
        {"StatisticCountLimitExceeded", 1147, 400, "BadRequest"},
        {"ServiceUnavailable", 1123, 503, "ServiceUnavailable"},
        {"NotFound", 1133, 404, "NotFound"},
        {"InternalServerError", 1110, 500, "InternalServerError"},
    };
    return table[static_cast<int>(code)];
}

}  // namespace titlebackend
