// IsIntegerText: whether an identifier reads as a signed 32-bit integer, by
// the same conversion the table layer applies to text keys of integer fields.
#pragma once

#include <string_view>

namespace quorvane::data {

bool IsIntegerText(std::string_view text);

}  // namespace quorvane::data
