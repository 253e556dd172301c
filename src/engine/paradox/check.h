// Verification of a whole table family against the format's invariants:
// block chains and free lists, fill, key order, the primary index and every
// secondary index against the data, counts, the blob file, and the header
// facts the family's files agree on. A stale hint in a secondary index is
// tolerated, as the engine that writes these files tolerates it.
#pragma once

#include <string>
#include <vector>

#include "engine/paradox/family.h"

namespace quorvane::engine::paradox {

// One line per problem, each naming the file; empty when the family is sound.
std::vector<std::string> checkFamily(Family& family);

}  // namespace quorvane::engine::paradox
