// The fault-injecting twin of the file layer, for tests.
//
// FaultInjectingFileSystem forwards to another FileSystem and counts every
// write-like operation (writeAt, truncate, sync, rename, remove) of all files
// it opened. When the count reaches the armed number it injects the armed
// fault:
//   - Fault::IoError: that operation throws EngineError(Io) and later ones work
//     (a full disk, a network drive gone for a moment);
//   - Fault::Crash: that operation and every later write-like operation are
//     dropped silently (partial writes included: a writeAt is cut in half),
//     and SimulatedCrash is thrown, so that the files are left exactly as a
//     process killed at that instant would leave them.
#pragma once

#include <memory>
#include <stdexcept>

#include "engine/port/file.h"

namespace quorvane::engine::port {

struct SimulatedCrash : std::runtime_error {
  SimulatedCrash() : std::runtime_error("simulated crash") {}
};

class FaultInjectingFileSystem final : public FileSystem {
 public:
  enum class Fault { None, IoError, Crash };

  explicit FaultInjectingFileSystem(FileSystem& inner = defaultFileSystem());

  // Arms a fault at the n-th write-like operation from now (1 = the next one).
  void arm(Fault fault, long n);
  void disarm();
  long writeOperations() const { return state_->operations; }
  bool crashed() const { return state_->crashed; }

  std::unique_ptr<File> open(const std::string& path, OpenMode mode) override;
  bool exists(const std::string& path) override { return inner_.exists(path); }
  bool isDirectory(const std::string& path) override { return inner_.isDirectory(path); }
  bool writableFile(const std::string& path) override { return inner_.writableFile(path); }
  std::vector<std::string> list(const std::string& directory) override { return inner_.list(directory); }
  void remove(const std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  void syncDirectory(const std::string& directory) override;

  struct State {
    Fault fault = Fault::None;
    long countdown = 0;
    long operations = 0;
    bool crashed = false;
    // Returns true when the operation may proceed; throws for IoError; for a
    // crash sets `crashed` and returns false (the caller then applies what a
    // crash leaves and throws SimulatedCrash).
    bool step(const std::string& path);
  };

 private:
  FileSystem& inner_;
  std::shared_ptr<State> state_;
};

}  // namespace quorvane::engine::port
