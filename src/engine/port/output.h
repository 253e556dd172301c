// Files written once from start to end (a report), never a table: no
// mapping, no locks, no positions; the operating system's standard output
// is one of them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quorvane::engine::port {

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Writes all of `bytes` after what was written before, or throws
  // EngineError(Io) naming the file.
  virtual void write(std::string_view bytes) = 0;
  // The file's name as messages give it ("standard output" for that).
  virtual const std::string& name() const = 0;
};

// Creates the file, or empties it when it exists. A reader of a pipe or a
// FIFO that goes away makes a later write throw instead of ending the
// process. Throws EngineError naming the file when it cannot be opened for
// writing (a missing folder, no permission, a folder of that name).
std::unique_ptr<OutputStream> createOutput(const std::string& path);

// The process's standard output, written past stdio's buffer (flush that
// first); left open when the object goes.
std::unique_ptr<OutputStream> standardOutput();

// True when both paths name one existing file or folder, through whichever
// names.
bool sameFile(const std::string& a, const std::string& b);

// Where `path` leads, symbolic links followed: the file itself when it
// exists, else its name in its folder resolved; "" when the folder does not
// exist either.
std::string resolvedPath(const std::string& path);

}  // namespace quorvane::engine::port
