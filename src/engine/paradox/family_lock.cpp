#include "engine/paradox/family_lock.h"

#include "engine/error.h"

namespace quorvane::engine::paradox {

uint64_t rowLockOffset(std::string_view rowIdentity) {
  // FNV-1a: stable across processes and runs, which is all a lock needs.
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : rowIdentity) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return kRowLockBase + (h & 0xFFFFFFFFull);
}

WriteLockGuard::WriteLockGuard(port::File& db, const std::string& table, port::LockKind kind,
                               std::chrono::milliseconds wait)
    : db_(db) {
  if (!db_.lock(kWriteLockOffset, 1, kind, wait))
    throw tableError(table, "another program is writing to the table and did not finish within " +
                                std::to_string(wait.count() / 1000) + " seconds; try again",
                     ErrorKind::Locked);
}

WriteLockGuard::~WriteLockGuard() {
  if (!held_) return;
  try {
    db_.unlock(kWriteLockOffset, 1);
  } catch (...) {
    // Closing the file drops the lock in any case.
  }
}

void WriteLockGuard::releaseWithRowLocks() {
  held_ = false;
  db_.unlock(kWriteLockOffset, kLockAreaEnd - kWriteLockOffset);
}

}  // namespace quorvane::engine::paradox
