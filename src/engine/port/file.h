// The engine's thin layer over the operating system's files.
//
// Everything the engine does to files goes through FileSystem and File, so
// that a port changes this folder only, and so that tests can put the
// fault-injecting twin (fault_injection.h) in its place.
//
// Reads and writes are positional (no shared file offset). Locks are byte-range
// locks on open file descriptions (Linux OFD locks): they belong to the open
// File, not to the process, so two File objects of one process conflict with
// each other just as two processes do, and closing one File never drops the
// locks of another.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::engine::port {

enum class OpenMode {
  ReadOnly,
  ReadWrite,        // the file must exist
  CreateReadWrite,  // created when missing, kept when present
  CreateNew,        // fails when the file exists
};

enum class LockKind { Shared, Exclusive };

class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at offset; returns the number read (fewer only at the
  // end of the file). Throws EngineError(Io) on an operating-system error.
  virtual size_t readAt(uint64_t offset, void* buffer, size_t n) = 0;
  // Looks through `count` records of `stride` bytes from `offset` for the
  // first that begins with `prefix` (at most `stride` bytes): its number, or
  // `count` when none does; nullopt when the file ends before the last of
  // them. Where the file is mapped the records are looked at where they lie,
  // not copied. Throws EngineError(Io) on an operating-system error.
  virtual std::optional<size_t> findRecord(uint64_t offset, size_t stride, size_t count, std::string_view prefix);
  // Reads `size` bytes at each of `count` places `stride` bytes apart from
  // `offset`, one after another into `out` (count * size bytes): the
  // headers of a file's blocks in one pass. False when the file ends before
  // the last of them. Throws EngineError(Io) on an operating-system error.
  virtual bool readEvery(uint64_t offset, size_t stride, size_t count, size_t size, char* out);
  // True when reads are served from a mapping of the file, without a system
  // call: a reader then gains nothing by keeping copies of what it read.
  virtual bool readsInPlace() const { return false; }
  // Writes all n bytes at offset or throws EngineError(Io).
  virtual void writeAt(uint64_t offset, const void* buffer, size_t n) = 0;
  virtual uint64_t size() = 0;
  virtual void truncate(uint64_t size) = 0;
  // Makes written data durable (fdatasync).
  virtual void sync() = 0;
  // Byte-range locks. tryLock returns false at once when another holder
  // conflicts (a wait for a lock is the caller's, measured by its clock).
  virtual bool tryLock(uint64_t offset, uint64_t length, LockKind kind) = 0;
  virtual void unlock(uint64_t offset, uint64_t length) = 0;
  // True when a holder other than this File has a lock on the range that a
  // lock of `kind` would conflict with (nothing is taken).
  virtual bool lockedByOther(uint64_t offset, uint64_t length, LockKind kind) = 0;
  virtual const std::string& path() const = 0;
  virtual bool writable() const = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Throws EngineError(NotFound) for a missing file, EngineError(Io) otherwise.
  virtual std::unique_ptr<File> open(const std::string& path, OpenMode mode) = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual bool isDirectory(const std::string& path) = 0;
  // True when the file exists and this process may write it.
  virtual bool writableFile(const std::string& path) = 0;
  // Names (not paths) of the entries of a directory; empty when it cannot be read.
  virtual std::vector<std::string> list(const std::string& directory) = 0;
  virtual void remove(const std::string& path) = 0;  // no error when missing
  virtual void rename(const std::string& from, const std::string& to) = 0;
  virtual void syncDirectory(const std::string& directory) = 0;
};

// The number of the first of the records of `stride` bytes in `records`
// that begins with `prefix`; the number of records when none does.
size_t findRecordIn(std::string_view records, size_t stride, std::string_view prefix);

// The real file system of this machine.
FileSystem& defaultFileSystem();

// Path helpers (separator '/').
std::string directoryOf(const std::string& path);  // "" when the path has no '/'
std::string fileNameOf(const std::string& path);
std::string joinPath(const std::string& directory, const std::string& name);

// The path of `name` in `directory`, matched without regard to ASCII letter
// case (an exact match wins); nullopt when there is none. Families copied from
// Windows carry names like "T.db" + "T.PX" + "t.mb".
std::optional<std::string> findCaseInsensitive(FileSystem& fs, const std::string& directory,
                                               const std::string& name);

// `path` itself when it exists, else the same name matched without regard to
// letter case in its directory; nullopt when neither exists.
std::optional<std::string> resolveCaseInsensitive(FileSystem& fs, const std::string& path);

}  // namespace quorvane::engine::port
