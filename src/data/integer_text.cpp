/*
 * Applies the engine's integer parser and keeps only whether it succeeded.
 */
#include "data/integer_text.h"

#include "engine/value.h"

namespace quorvane::data {

bool IsIntegerText(std::string_view text) { return engine::parseIntegerText(text).has_value(); }

}  // namespace quorvane::data
