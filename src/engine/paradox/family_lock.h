// The locks that writers of a table family take, as byte-range locks on the
// table's .DB file (open file description locks, through the port layer).
//
// The ranges lie far beyond any length a .DB file can have (its block
// numbers are 16-bit), so they never cover data:
//   kWriteLockOffset, 1 byte: held exclusively for the time of one Post (and
//     of a rollback); a reader holds it shared while it checks that its view
//     is current, so that it never reads a Post half done;
//   kRowLockBase + (hash of the row's identity mod 2^32), 1 byte: held
//     exclusively from Edit to Post or Cancel. A row is identified by its
//     primary-key bytes (by its block and slot in an unkeyed table, whose
//     rows never move). Two keys that hash alike lock each other out: a
//     harmless, rare false conflict.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/port/file.h"

namespace quorvane::engine::paradox {

constexpr uint64_t kWriteLockOffset = 0x4000000000000000ull;
constexpr uint64_t kRowLockBase = 0x4000000100000000ull;
constexpr uint64_t kLockAreaEnd = kRowLockBase + 0x100000000ull;
// How long a Post waits for another writer before giving up.
constexpr std::chrono::milliseconds kWriteLockWait{5000};

uint64_t rowLockOffset(std::string_view rowIdentity);

// The write lock for one scope. Throws EngineError(Locked) naming `table`
// when another writer holds it longer than `wait`.
class WriteLockGuard {
 public:
  WriteLockGuard(port::File& db, const std::string& table, port::LockKind kind = port::LockKind::Exclusive,
                 std::chrono::milliseconds wait = kWriteLockWait);
  ~WriteLockGuard();
  WriteLockGuard(const WriteLockGuard&) = delete;
  WriteLockGuard& operator=(const WriteLockGuard&) = delete;

  // Ends the write lock and every row lock that the same open file holds,
  // in one call (a Post that ends an Edit releases both).
  void releaseWithRowLocks();

 private:
  port::File& db_;
  bool held_ = true;
};

}  // namespace quorvane::engine::paradox
