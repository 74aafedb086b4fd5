// Rules for the texts players choose: display names and social account names.
#pragma once

#include <optional>
#include <string>

namespace titlebackend {

bool valid_utf8(const std::string& text);

// The name as it is kept, or nullopt with `why` set. It must be valid UTF-8; surrounding blanks
// (Unicode spaces included) are dropped and a space inside is kept as a plain space; then it must
// hold 3 to 25 characters, none of them a control, a format character (zero-width, direction marks
// and overrides, the byte order mark) or another invisible one.
std::optional<std::string> clean_name(const std::string& raw, std::string& why);

// A statistic's name: 1 to 64 bytes of UTF-8 without control characters or surrounding blanks.
bool valid_statistic_name(const std::string& name);

// The form two names are compared in for uniqueness ("Ada" and "ADA" are the same name).
std::string fold_name(const std::string& name);

}  // namespace titlebackend
