/*
 * Puts a counting gate in front of another file system's changes. Files and file system share one
 * State, so the count runs across all of them and a crash met through one file stops changes
 * through the others. Each changing call asks step() before it touches the inner layer; reads,
 * sizes and locks pass straight through, uncounted, even after a crash.
 */
#include "engine/port/fault_injection.h"

#include "engine/error.h"

namespace quorvane::engine::port {

bool FaultInjectingFileSystem::State::step(const std::string& path) {
  if (crashed) return false;
  ++operations;
  // With no fault armed the countdown is left alone. Armed with n = 3 it goes 2, 1, 0, and the
  // third operation fires.
  if (fault == Fault::None || --countdown > 0) return true;
  Fault fired = fault;
  // Cleared before the throw, so an I/O error strikes once; after a crash the crashed flag does
  // the stopping.
  fault = Fault::None;
  if (fired == Fault::IoError) throw tableError(fileNameOf(path), "injected I/O error", ErrorKind::Io);
  crashed = true;
  return false;
}

namespace {

class FaultInjectingFile final : public File {
 public:
  FaultInjectingFile(std::unique_ptr<File> inner, std::shared_ptr<FaultInjectingFileSystem::State> state)
      : inner_(std::move(inner)), state_(std::move(state)) {}

  size_t readAt(uint64_t offset, void* buffer, size_t n) override { return inner_->readAt(offset, buffer, n); }
  std::optional<size_t> findRecord(uint64_t offset, size_t stride, size_t count, std::string_view prefix) override {
    return inner_->findRecord(offset, stride, count, prefix);
  }
  bool readEvery(uint64_t offset, size_t stride, size_t count, size_t size, char* out) override {
    return inner_->readEvery(offset, stride, count, size, out);
  }
  bool readsInPlace() const override { return inner_->readsInPlace(); }

  void writeAt(uint64_t offset, const void* buffer, size_t n) override {
    // Looked at before step(), which also returns false for operations after the crash: without
    // this, each later write would still put its first half on disk. Only the crashing write may
    // do that (5 bytes leave 2, a single byte none).
    if (state_->crashed) throw SimulatedCrash();
    if (!state_->step(inner_->path())) {
      // A crash in the middle of a write leaves its first half on disk.
      inner_->writeAt(offset, buffer, n / 2);
      throw SimulatedCrash();
    }
    inner_->writeAt(offset, buffer, n);
  }
  uint64_t size() override { return inner_->size(); }
  void truncate(uint64_t size) override {
    if (!state_->step(inner_->path())) throw SimulatedCrash();
    inner_->truncate(size);
  }
  void sync() override {
    if (!state_->step(inner_->path())) throw SimulatedCrash();
    inner_->sync();
  }
  bool tryLock(uint64_t offset, uint64_t length, LockKind kind) override {
    return inner_->tryLock(offset, length, kind);
  }
  void unlock(uint64_t offset, uint64_t length) override { inner_->unlock(offset, length); }
  bool lockedByOther(uint64_t offset, uint64_t length, LockKind kind) override {
    return inner_->lockedByOther(offset, length, kind);
  }
  const std::string& path() const override { return inner_->path(); }
  bool writable() const override { return inner_->writable(); }

 private:
  std::unique_ptr<File> inner_;
  std::shared_ptr<FaultInjectingFileSystem::State> state_;
};

}  // namespace

FaultInjectingFileSystem::FaultInjectingFileSystem(FileSystem& inner)
    : inner_(inner), state_(std::make_shared<State>()) {}

void FaultInjectingFileSystem::arm(Fault fault, long n) {
  state_->fault = fault;
  // Anything below 1 means the next operation. The total in operations is not reset, so it keeps
  // counting across arms.
  state_->countdown = n < 1 ? 1 : n;
  state_->crashed = false;
}

// Files already open work again too, since they look at the same State.
void FaultInjectingFileSystem::disarm() {
  state_->fault = Fault::None;
  state_->crashed = false;
}

std::unique_ptr<File> FaultInjectingFileSystem::open(const std::string& path, OpenMode mode) {
  // Opening is not a counted step, but after a crash only read-only opens pass, as the other modes
  // might create a file.
  if (state_->crashed && mode != OpenMode::ReadOnly) throw SimulatedCrash();
  return std::make_unique<FaultInjectingFile>(inner_.open(path, mode), state_);
}

void FaultInjectingFileSystem::remove(const std::string& path) {
  if (!state_->step(path)) throw SimulatedCrash();
  inner_.remove(path);
}

void FaultInjectingFileSystem::rename(const std::string& from, const std::string& to) {
  // An injected error names the old path, not the new one.
  if (!state_->step(from)) throw SimulatedCrash();
  inner_.rename(from, to);
}

void FaultInjectingFileSystem::syncDirectory(const std::string& directory) {
  if (!state_->step(directory)) throw SimulatedCrash();
  inner_.syncDirectory(directory);
}

}  // namespace quorvane::engine::port
