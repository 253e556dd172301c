/*
 * Default editing calls for a format that overrides none of them: whatever would start, change or
 * write a row throws a ReadOnly error naming the table's file.
 */
#include "engine/cursor.h"

#include "engine/error.h"
#include "engine/port/file.h"

namespace quorvane::engine {

namespace {
EngineError readOnlyError(const Cursor& c) {
  return tableError(port::fileNameOf(c.info().path), "the table can only be read", ErrorKind::ReadOnly);
}
}  // namespace

void Cursor::beginEdit() { throw readOnlyError(*this); }
void Cursor::beginAppend() { throw readOnlyError(*this); }
void Cursor::setValue(int, const Value&) { throw readOnlyError(*this); }
void Cursor::post() { throw readOnlyError(*this); }
// No edit can begin through these defaults, so nothing needs dropping.
void Cursor::cancel() {}

}  // namespace quorvane::engine
