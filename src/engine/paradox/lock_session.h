// The locks that writers of a table family take, as byte-range locks on the
// table's .DB file (open file description locks, through the port layer),
// and the session of one writer's locks on one family (LockSession).
//
// The ranges lie far beyond any length a .DB file can have (its block
// numbers are 16-bit), so they never cover data:
//   kWriteLockOffset, 1 byte: the write lock, held exclusively for the time
//     of one Post (and of a rollback), or from one Post to the next by a
//     writer that keeps it (KeptWriteLock); a reader holds it shared while
//     it reads what must be of one state, so that it never reads a Post half
//     done;
//   kWaitingOffset, 1 byte: held shared by every writer or reader while it
//     waits for a lock of this protocol, so that a writer keeping the write
//     lock between its Posts sees that somebody waits and lets go;
//   kEditGateOffset, 1 byte: an intent lock over every row lock. Held shared
//     by every writer that holds a row lock, for as long as it holds one; or
//     held exclusively by a writer that keeps the write lock, and can, since
//     nobody holds a row lock then. Such a writer's Edits need no row lock of
//     their own: the gate keeps every other Edit out until the writer lets
//     go, and when it lets go, the Edit it has under way takes its row lock
//     for real. (A run of Posts would otherwise pay a lock call for every row
//     it edits.) Taking the gate shared waits, as the write lock does, with
//     the waiting mark set;
//   kRowLockBase + (hash of the row's identity mod 2^32), 1 byte: a row lock,
//     held exclusively from Edit to Post or Cancel; another Edit of the row
//     waits for it as for the write lock, with the waiting mark set, so that
//     a writer keeping the write lock lets go and posts. A row is identified
//     by its primary-key bytes (by its block and slot in an unkeyed table,
//     whose rows never move). Two keys that hash alike lock each other out: a
//     harmless, rare false conflict.
//
// Every wait lasts at most kWriteLockWait, as the family's clock measures it
// (Env), and lets go first the locks its session keeps: one of them, through
// another open file of the family, could be what it waits for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/paradox/env.h"
#include "engine/port/file.h"

namespace quorvane::engine::paradox {

class Family;

constexpr uint64_t kWriteLockOffset = 0x4000000000000000ull;
constexpr uint64_t kWaitingOffset = kWriteLockOffset + 2;
constexpr uint64_t kEditGateOffset = kWriteLockOffset + 4;
constexpr uint64_t kRowLockBase = 0x4000000100000000ull;
constexpr uint64_t kLockAreaEnd = kRowLockBase + 0x100000000ull;
// How long a writer or a reader waits for another writer's lock.
constexpr std::chrono::milliseconds kWriteLockWait{5000};
// How often a writer keeping the write lock looks whether somebody waits.
constexpr std::chrono::milliseconds kWaiterLookInterval{2};
// How long a writer that let go for a waiter gives it to take the lock.
constexpr std::chrono::milliseconds kWaiterHeadStart{200};

uint64_t rowLockOffset(std::string_view rowIdentity);

// Takes the write lock byte on `db` (shared or exclusive), waiting as
// described above. False when the wait ran out.
bool takeWriteLock(port::File& db, port::LockKind kind, const Env& env);
// The same for the edit gate, shared.
bool takeEditGate(port::File& db, const Env& env);
// The same for a row lock (exclusive).
bool takeRowLock(port::File& db, uint64_t offset, const Env& env);
[[noreturn]] void throwLocked(const std::string& table, std::chrono::milliseconds wait);

// The write lock for one scope. Throws EngineError(Locked) naming `table`
// when another writer holds it longer than kWriteLockWait.
class WriteLockGuard {
 public:
  WriteLockGuard(port::File& db, const std::string& table, const Env& env,
                 port::LockKind kind = port::LockKind::Exclusive);
  ~WriteLockGuard();
  WriteLockGuard(const WriteLockGuard&) = delete;
  WriteLockGuard& operator=(const WriteLockGuard&) = delete;

  // Ends the write lock, the edit gate and every row lock that the same open
  // file holds, in one call (a Post that ends an Edit releases them all).
  void releaseWithRowLocks();

 private:
  port::File& db_;
  bool held_ = true;
};

// The write lock of a writer that posts many rows one after another, kept
// from one Post to the next: while it is held no other writer of this
// protocol can have changed the family, so a Post neither takes the lock nor
// reads the headers anew. It is let go
//  - when the writer stops keeping it (the end of a run), or goes;
//  - when somebody waits for it (the mark at kWaitingOffset, looked at every
//    kWaiterLookInterval while the lock is in use): the waiter goes first;
//  - by its session's releaseKeptLocks(): when the program is about to wait
//    for its user (an idle event loop), or itself waits for a family lock.
// Single-threaded, as the engine is.
class KeptWriteLock final : public KeptLock {
 public:
  KeptWriteLock(port::File& db, std::string table, const Env& env);
  ~KeptWriteLock() override;
  KeptWriteLock(const KeptWriteLock&) = delete;
  KeptWriteLock& operator=(const KeptWriteLock&) = delete;

  bool held() const { return held_; }
  // True when the lock is held and still may be: when somebody waits, it is
  // let go first and false returned.
  bool current();
  // Takes the lock, after giving a waiter it let go for its turn; throws
  // EngineError(Locked) as WriteLockGuard does. The caller reads the family
  // anew: others may have written while it was not held.
  void acquire();
  // Lets the lock go (row locks of Edits under way stay), after calling the
  // hook given here, whose exceptions are dropped: the writer writes there
  // what it posted and had not written yet.
  void release() noexcept override;
  void setBeforeRelease(std::function<void()> hook) { beforeRelease_ = std::move(hook); }
  // Called at every release after that hook, before the lock goes and with
  // held() false (the writer lets the edit gate go there).
  void setAtRelease(std::function<void()> hook) { atRelease_ = std::move(hook); }
  // Calls that hook alone when the lock is held on the file at `path`.
  void writePending(const std::string& path) noexcept override;

 private:
  port::File& db_;
  std::string table_;
  Env env_;
  bool held_ = false;
  bool yielded_ = false;
  std::chrono::nanoseconds lastLook_{0};
  std::function<void()> beforeRelease_;
  std::function<void()> atRelease_;
};

// The locks one writer holds on one family: the write lock (for one Post, or
// kept between Posts), the edit gate and the row lock of its Edit under way.
class LockSession {
 public:
  explicit LockSession(Family& family);
  ~LockSession();
  LockSession(const LockSession&) = delete;
  LockSession& operator=(const LockSession&) = delete;

  // --- The write lock.
  // While `keep`, the write lock stays held from one Post to the next
  // (KeptWriteLock); false lets it go, after the hook below.
  void keepWriteLock(bool keep);
  bool keeping() const { return keep_; }
  // What the writer writes before its kept lock goes (its group).
  void setBeforeRelease(std::function<void()> hook);
  // True when this writer holds the kept lock and nobody waits for it: no
  // other writer can change the family meanwhile.
  bool holdsKeptLock() { return kept_ && kept_->current(); }
  bool keptLockHeld() const { return kept_ && kept_->held(); }
  // The write lock for a Post: the kept lock when keeping (taken, and the
  // gate entered), else `guard`, for the Post's scope. The caller reads the
  // family anew: others may have written while it was not held.
  void lockForPost(std::optional<WriteLockGuard>& guard);
  // Lets the kept lock go (after the hook), as a failed Post does.
  void releaseKeptLock() noexcept;
  // The shared side, held while the caller reads, so that it never sees a
  // Post half done; none when this writer holds the kept lock.
  std::unique_ptr<WriteLockGuard> lockForReading();

  // --- Row locks.
  // The row lock of Edit (waited for while another holder has it, then
  // EngineError(Locked); a wait too while a writer that keeps the write lock
  // holds the edit gate) and its release at Cancel.
  void lockRow(const std::string& identity);
  void unlockRow(const std::string& identity);
  // After the Post of the Edit whose row lock is `identity` (with the write
  // lock of `guard`, when the Post took one of its own): its row lock ends,
  // or, while the Post waits in a group (`grouped`), once the group is
  // written (rowLocksWritten()).
  void endEditRowLock(const std::string& identity, WriteLockGuard* guard, bool grouped) noexcept;
  // The group that held row locks back was written: they go, in one call
  // (all but an Edit's under way).
  void rowLocksWritten() noexcept;

 private:
  // The edit gate. Exclusive while the kept write lock is held, when nobody
  // else holds a row lock; otherwise held shared while this writer holds row
  // locks (and while it keeps the write lock, so that a run of Edits takes
  // it once).
  enum class Gate { None, Shared, Exclusive };
  void enterGateExclusively() noexcept;
  // As the kept write lock goes: an Edit under way takes its row lock for
  // real, and the gate turns shared, and goes when no row lock needs it.
  void leaveExclusiveGate() noexcept;
  void leaveGateIfIdle() noexcept;
  port::File& db();

  Family& family_;
  bool keep_ = false;
  std::unique_ptr<KeptWriteLock> kept_;
  std::function<void()> beforeRelease_;
  Gate gate_ = Gate::None;
  std::string editRowLock_;        // the row lock of an Edit under way
  bool editRowLockTaken_ = false;  // ...held as its own lock, not only through the gate
  bool rowLocksDeferred_ = false;  // row locks of Posts of a group not yet written
};

}  // namespace quorvane::engine::paradox
