#include "engine/paradox/lock_session.h"

#include <utility>

#include "engine/error.h"
#include "engine/paradox/family.h"

namespace quorvane::engine::paradox {

namespace {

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

bool takeFamilyLock(port::File& db, uint64_t offset, port::LockKind kind, const Env& env) {
  if (db.tryLock(offset, 1, kind)) return true;
  env.session.releaseKeptLocks();
  const bool marked = db.tryLock(kWaitingOffset, 1, port::LockKind::Shared);
  const bool taken = waitForLock(db, offset, kind, env.clock);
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

bool takeWriteLock(port::File& db, port::LockKind kind, const Env& env) {
  return takeFamilyLock(db, kWriteLockOffset, kind, env);
}

bool takeEditGate(port::File& db, const Env& env) {
  return takeFamilyLock(db, kEditGateOffset, port::LockKind::Shared, env);
}

bool takeRowLock(port::File& db, uint64_t offset, const Env& env) {
  return takeFamilyLock(db, offset, port::LockKind::Exclusive, env);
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

// ---- WriteLockGuard ----

WriteLockGuard::WriteLockGuard(port::File& db, const std::string& table, const Env& env, port::LockKind kind)
    : db_(db) {
  if (!takeWriteLock(db_, kind, env)) throwLocked(table, kWriteLockWait);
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

// ---- KeptWriteLock ----

KeptWriteLock::KeptWriteLock(port::File& db, std::string table, const Env& env)
    : db_(db), table_(std::move(table)), env_(env) {
  env_.session.addKeptLock(this);
}

KeptWriteLock::~KeptWriteLock() {
  release();
  env_.session.removeKeptLock(this);
}

bool KeptWriteLock::current() {
  if (!held_) return false;
  const auto now = env_.clock.now();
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
    const auto until = env_.clock.now() + kWaiterHeadStart;
    try {
      while (env_.clock.now() < until && db_.lockedByOther(kWaitingOffset, 1, port::LockKind::Exclusive) &&
             !db_.lockedByOther(kWriteLockOffset, 1, port::LockKind::Exclusive))
        env_.clock.sleepFor(std::chrono::milliseconds(1));
    } catch (const EngineError&) {
      // The head start is a courtesy; the lock itself is taken below.
    }
  }
  if (!takeWriteLock(db_, port::LockKind::Exclusive, env_)) throwLocked(table_, kWriteLockWait);
  held_ = true;
  lastLook_ = env_.clock.now();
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

void KeptWriteLock::writePending(const std::string& path) noexcept {
  if (!held_ || !beforeRelease_ || db_.path() != path) return;
  try {
    beforeRelease_();
  } catch (...) {
  }
}

// ---- LockSession ----

LockSession::LockSession(Family& family) : family_(family) {}

LockSession::~LockSession() {
  // What is pending is written before the lock goes (the hook's error is
  // dropped: a destructor cannot report it, and the files stay whole).
  if (kept_) kept_->release();
}

port::File& LockSession::db() { return family_.data().file(); }

void LockSession::setBeforeRelease(std::function<void()> hook) {
  beforeRelease_ = std::move(hook);
  if (kept_) kept_->setBeforeRelease(beforeRelease_);
}

void LockSession::keepWriteLock(bool keep) {
  keep_ = keep;
  if (!keep) kept_.reset();
}

void LockSession::lockForPost(std::optional<WriteLockGuard>& guard) {
  if (!keep_) {
    guard.emplace(db(), family_.tableFileName(), family_.env());
    return;
  }
  if (!kept_) {
    kept_ = std::make_unique<KeptWriteLock>(db(), family_.tableFileName(), family_.env());
    kept_->setBeforeRelease(beforeRelease_);
    kept_->setAtRelease([this] {
      leaveExclusiveGate();
      leaveGateIfIdle();  // shared for row locks of its own, while it kept the lock
    });
  }
  kept_->acquire();
  enterGateExclusively();
}

void LockSession::releaseKeptLock() noexcept {
  if (kept_) kept_->release();
}

std::unique_ptr<WriteLockGuard> LockSession::lockForReading() {
  if (holdsKeptLock()) return nullptr;
  return std::make_unique<WriteLockGuard>(db(), family_.tableFileName(), family_.env(), port::LockKind::Shared);
}

void LockSession::lockRow(const std::string& identity) {
  if (gate_ == Gate::Exclusive) {
    editRowLock_ = identity;
    editRowLockTaken_ = false;
    return;
  }
  if (gate_ == Gate::None) {
    if (!takeEditGate(db(), family_.env())) throwLocked(family_.tableFileName(), kWriteLockWait);
    gate_ = Gate::Shared;
  }
  if (!takeRowLock(db(), rowLockOffset(identity), family_.env())) {
    leaveGateIfIdle();
    throw tableError(family_.tableFileName(), "the row is locked by another user", ErrorKind::Locked);
  }
  editRowLock_ = identity;
  editRowLockTaken_ = true;
}

void LockSession::unlockRow(const std::string& identity) {
  if (editRowLock_ != identity) return;
  editRowLock_.clear();
  if (std::exchange(editRowLockTaken_, false)) db().unlock(rowLockOffset(identity), 1);
  leaveGateIfIdle();
}

void LockSession::endEditRowLock(const std::string& identity, WriteLockGuard* guard, bool grouped) noexcept {
  if (identity.empty() || editRowLock_ != identity) return;
  editRowLock_.clear();
  if (!std::exchange(editRowLockTaken_, false)) return;  // the gate kept the row
  if (grouped) {
    rowLocksDeferred_ = true;
    return;
  }
  try {
    if (guard) {
      guard->releaseWithRowLocks();
      gate_ = Gate::None;
    } else {
      db().unlock(rowLockOffset(identity), 1);
      leaveGateIfIdle();
    }
  } catch (const EngineError&) {
    // The row is written; its locks go with the file at the latest.
  }
}

void LockSession::rowLocksWritten() noexcept {
  if (!std::exchange(rowLocksDeferred_, false)) return;
  try {
    if (editRowLock_.empty() || !editRowLockTaken_) {
      db().unlock(kRowLockBase, kLockAreaEnd - kRowLockBase);
    } else {
      const uint64_t kept = rowLockOffset(editRowLock_);
      if (kept > kRowLockBase) db().unlock(kRowLockBase, kept - kRowLockBase);
      if (kept + 1 < kLockAreaEnd) db().unlock(kept + 1, kLockAreaEnd - kept - 1);
    }
  } catch (const EngineError&) {
    // They go with the file at the latest.
  }
  leaveGateIfIdle();
}

void LockSession::enterGateExclusively() noexcept {
  if (gate_ == Gate::Exclusive) return;
  try {
    // Held shared by this writer, the gate turns exclusive when nobody else
    // holds it; refused, it stays as it was.
    if (db().tryLock(kEditGateOffset, 1, port::LockKind::Exclusive)) gate_ = Gate::Exclusive;
  } catch (const EngineError&) {
    // Row locks of its own then, as any writer takes them.
  }
}

void LockSession::leaveExclusiveGate() noexcept {
  if (gate_ != Gate::Exclusive) return;
  try {
    // Nobody else can hold a row lock while the gate is exclusive: the lock
    // of the Edit under way is free to take.
    if (!editRowLock_.empty() && !editRowLockTaken_)
      editRowLockTaken_ = db().tryLock(rowLockOffset(editRowLock_), 1, port::LockKind::Exclusive);
    db().tryLock(kEditGateOffset, 1, port::LockKind::Shared);  // from exclusive: never refused
    gate_ = Gate::Shared;
  } catch (const EngineError&) {
    gate_ = Gate::None;  // it goes with the file at the latest
  }
  leaveGateIfIdle();
}

void LockSession::leaveGateIfIdle() noexcept {
  if (gate_ != Gate::Shared || !editRowLock_.empty() || rowLocksDeferred_ || keptLockHeld()) return;
  gate_ = Gate::None;
  try {
    db().unlock(kEditGateOffset, 1);
  } catch (const EngineError&) {
    // It goes with the file at the latest.
  }
}

}  // namespace quorvane::engine::paradox
