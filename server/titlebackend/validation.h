// Rules for the texts players choose: display names and social account names.
#pragma once

#include <optional>
#include <string>

namespace titlebackend {

bool valid_utf8(const std::string& text);

// The name as it is kept, or nullopt with `why` set: surrounding blanks are dropped, then it must be
// valid UTF-8 of 3 to 25 characters without control characters.
std::optional<std::string> clean_name(const std::string& raw, std::string& why);

// A statistic's name: 1 to 64 bytes of UTF-8 without control characters or surrounding blanks.
bool valid_statistic_name(const std::string& name);

// The form two names are compared in for uniqueness ("Ada" and "ADA" are the same name).
std::string fold_name(const std::string& name);

}  // namespace titlebackend
