#include "engine/paradox/family_lock.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "engine/error.h"

namespace quorvane::engine::paradox {

namespace {

std::vector<KeptWriteLock*>& keptLocks() {
  static std::vector<KeptWriteLock*> locks;
  return locks;
}

// OFD locks have no timed wait: the lock is tried again with a short back-off.
bool waitForLock(port::File& db, uint64_t offset, port::LockKind kind, port::Clock& clock) {
  const auto deadline = clock.now() + kWriteLockWait;
  std::chrono::nanoseconds pause = std::chrono::milliseconds(1);
  for (;;) {
    if (db.tryLock(offset, 1, kind)) return true;
    if (clock.now() >= deadline) return false;
    clock.sleepFor(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

bool takeFamilyLock(port::File& db, uint64_t offset, port::LockKind kind, port::Clock& clock) {
  if (db.tryLock(offset, 1, kind)) return true;
  // One of this process's own kept locks, through another open file of the
  // family, would otherwise be waited for in vain.
  releaseKeptWriteLocks();
  const bool marked = db.tryLock(kWaitingOffset, 1, port::LockKind::Shared);
  const bool taken = waitForLock(db, offset, kind, clock);
  if (marked) {
    try {
      db.unlock(kWaitingOffset, 1);
    } catch (const EngineError&) {
      // A mark left behind only makes a keeping writer let go once more.
    }
  }
  return taken;
}

}  // namespace

[[noreturn]] void throwLocked(const std::string& table, std::chrono::milliseconds wait) {
  throw tableError(table, "another program is writing to the table and did not finish within " +
                              std::to_string(wait.count() / 1000) + " seconds; try again",
                   ErrorKind::Locked);
}

bool takeWriteLock(port::File& db, port::LockKind kind, port::Clock& clock) {
  return takeFamilyLock(db, kWriteLockOffset, kind, clock);
}

bool takeEditGate(port::File& db, port::Clock& clock) {
  return takeFamilyLock(db, kEditGateOffset, port::LockKind::Shared, clock);
}

bool takeRowLock(port::File& db, uint64_t offset, port::Clock& clock) {
  return takeFamilyLock(db, offset, port::LockKind::Exclusive, clock);
}

uint64_t rowLockOffset(std::string_view rowIdentity) {
  // FNV-1a: stable across processes and runs, which is all a lock needs.
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : rowIdentity) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return kRowLockBase + (h & 0xFFFFFFFFull);
}

WriteLockGuard::WriteLockGuard(port::File& db, const std::string& table, port::Clock& clock, port::LockKind kind)
    : db_(db) {
  if (!takeWriteLock(db_, kind, clock)) throwLocked(table, kWriteLockWait);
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

KeptWriteLock::KeptWriteLock(port::File& db, std::string table, port::Clock& clock)
    : db_(db), table_(std::move(table)), clock_(clock) {
  keptLocks().push_back(this);
}

KeptWriteLock::~KeptWriteLock() {
  release();
  auto& locks = keptLocks();
  locks.erase(std::remove(locks.begin(), locks.end(), this), locks.end());
}

bool KeptWriteLock::current() {
  if (!held_) return false;
  const auto now = clock_.now();
  if (now - lastLook_ < kWaiterLookInterval) return true;
  lastLook_ = now;
  bool waited = true;
  try {
    waited = db_.lockedByOther(kWaitingOffset, 1, port::LockKind::Exclusive);
  } catch (const EngineError&) {
    // Not knowing, let go: the next Post takes the lock the usual way.
  }
  if (!waited) return true;
  release();
  yielded_ = true;
  return false;
}

void KeptWriteLock::acquire() {
  if (held_) return;
  if (yielded_) {
    yielded_ = false;
    const auto until = clock_.now() + kWaiterHeadStart;
    try {
      while (clock_.now() < until && db_.lockedByOther(kWaitingOffset, 1, port::LockKind::Exclusive) &&
             !db_.lockedByOther(kWriteLockOffset, 1, port::LockKind::Exclusive))
        clock_.sleepFor(std::chrono::milliseconds(1));
    } catch (const EngineError&) {
      // The head start is a courtesy; the lock itself is taken below.
    }
  }
  if (!takeWriteLock(db_, port::LockKind::Exclusive, clock_)) throwLocked(table_, kWriteLockWait);
  held_ = true;
  lastLook_ = clock_.now();
}

void KeptWriteLock::release() noexcept {
  if (!held_) return;
  if (beforeRelease_) {
    try {
      beforeRelease_();
    } catch (...) {
    }
  }
  held_ = false;
  if (atRelease_) {
    try {
      atRelease_();
    } catch (...) {
    }
  }
  try {
    db_.unlock(kWriteLockOffset, 1);
  } catch (...) {
    // Closing the file drops the lock in any case.
  }
}

void releaseKeptWriteLocks() {
  for (KeptWriteLock* lock : keptLocks()) lock->release();
}

void writeKeptUnwritten(const std::string& path) {
  for (KeptWriteLock* lock : keptLocks()) lock->writeUnwritten(path);
}

void KeptWriteLock::writeUnwritten(const std::string& path) noexcept {
  if (!held_ || !beforeRelease_ || db_.path() != path) return;
  try {
    beforeRelease_();
  } catch (...) {
  }
}

}  // namespace quorvane::engine::paradox
