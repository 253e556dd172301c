/*
 * Holds the import state, built on the first call and shared by reference.
 */
#include "data/import_state.h"

namespace quorvane::data {

ImportState& importState() {
  static ImportState state;
  return state;
}

}  // namespace quorvane::data
