// The locks that writers of a table family take, as byte-range locks on the
// table's .DB file (open file description locks, through the port layer).
//
// The ranges lie far beyond any length a .DB file can have (its block
// numbers are 16-bit), so they never cover data:
//   kWriteLockOffset, 1 byte: held exclusively for the time of one Post (and
//     of a rollback), or from one Post to the next by a writer that keeps it
//     (KeptWriteLock); a reader holds it shared while it checks that its view
//     is current, so that it never reads a Post half done;
//   kWaitingOffset, 1 byte: held shared by every writer or reader while it
//     waits for the write lock, so that a writer keeping the lock between
//     its Posts (KeptWriteLock) sees that somebody waits and lets go;
//   kEditGateOffset, 1 byte: held shared by every writer that holds a row
//     lock, for as long as it holds one; or held exclusively by a writer that
//     keeps the write lock (KeptWriteLock), and can, since nobody holds a row
//     lock then. Such a writer's Edits need no row lock of their own: the
//     gate keeps every other Edit out until the writer lets go, and when it
//     lets go, the Edit it has under way takes its row lock for real. (A
//     run of Posts would otherwise pay a lock call for every row it edits.)
//     Taking the gate shared waits, as the write lock does, with the
//     waiting mark set;
//   kRowLockBase + (hash of the row's identity mod 2^32), 1 byte: held
//     exclusively from Edit to Post or Cancel; another Edit of the row waits
//     for it as for the write lock (kWriteLockWait), with the waiting mark
//     set, so that a writer keeping the write lock lets go and posts. A row is identified by its
//     primary-key bytes (by its block and slot in an unkeyed table, whose
//     rows never move). Two keys that hash alike lock each other out: a
//     harmless, rare false conflict.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/port/clock.h"
#include "engine/port/file.h"

namespace quorvane::engine::paradox {

constexpr uint64_t kWriteLockOffset = 0x4000000000000000ull;
constexpr uint64_t kWaitingOffset = kWriteLockOffset + 2;
constexpr uint64_t kEditGateOffset = kWriteLockOffset + 4;
constexpr uint64_t kRowLockBase = 0x4000000100000000ull;
constexpr uint64_t kLockAreaEnd = kRowLockBase + 0x100000000ull;
// How long a Post waits for another writer before giving up.
constexpr std::chrono::milliseconds kWriteLockWait{5000};
// How often a writer keeping the write lock looks whether somebody waits.
constexpr std::chrono::milliseconds kWaiterLookInterval{2};
// How long a writer that let go for a waiter gives it to take the lock.
constexpr std::chrono::milliseconds kWaiterHeadStart{200};

uint64_t rowLockOffset(std::string_view rowIdentity);

// Takes the write lock byte on `db` (shared or exclusive), waiting up to
// kWriteLockWait of `clock`: while it waits, with the waiting mark set for a
// writer that keeps the lock to see, and with this process's own kept locks
// let go. False when the wait ran out.
bool takeWriteLock(port::File& db, port::LockKind kind, port::Clock& clock);
// The same for the edit gate, shared.
bool takeEditGate(port::File& db, port::Clock& clock);
// The same for a row lock (exclusive): a row that another writer of this
// protocol is editing is theirs only for a moment, until their Post.
bool takeRowLock(port::File& db, uint64_t offset, port::Clock& clock);
[[noreturn]] void throwLocked(const std::string& table, std::chrono::milliseconds wait);

// The write lock for one scope. Throws EngineError(Locked) naming `table`
// when another writer holds it longer than kWriteLockWait.
class WriteLockGuard {
 public:
  WriteLockGuard(port::File& db, const std::string& table, port::Clock& clock,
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
//  - by releaseKeptWriteLocks(): when this process is about to wait for its
//    user (an idle event loop), or itself waits for a family lock through
//    another open file, which one of its own kept locks could be blocking.
// Single-threaded, as the engine is.
class KeptWriteLock {
 public:
  KeptWriteLock(port::File& db, std::string table, port::Clock& clock);
  ~KeptWriteLock();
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
  void release() noexcept;
  void setBeforeRelease(std::function<void()> hook) { beforeRelease_ = std::move(hook); }
  // Called at every release after that hook, before the lock goes and with
  // held() false (the writer lets the edit gate go there).
  void setAtRelease(std::function<void()> hook) { atRelease_ = std::move(hook); }
  // Calls that hook alone when the lock is held on the file at `path`.
  void writeUnwritten(const std::string& path) noexcept;

 private:
  port::File& db_;
  std::string table_;
  port::Clock& clock_;
  bool held_ = false;
  bool yielded_ = false;
  std::chrono::nanoseconds lastLook_{0};
  std::function<void()> beforeRelease_;
  std::function<void()> atRelease_;
};

// Lets go every write lock that this process keeps between Posts.
void releaseKeptWriteLocks();
// Has the writers of this process that keep the lock of the table at `path`
// write what they posted and have not written yet (the hook given to
// setBeforeRelease), so that a reader of it through another open file sees
// every Post made so far.
void writeKeptUnwritten(const std::string& path);

}  // namespace quorvane::engine::paradox
