/*
 * Keeps a map from path to a shared node that holds a file's bytes, its writable flag and its
 * locks. open() hands out a File with its own references to the node and the shared state, so
 * reads, writes and locks go straight to the node without another look at the map, while remove
 * and rename change only the map. A path is a folder when it was made as one or when some stored
 * path lies beneath it. Paths pass through normal() before a lookup, because the maps compare
 * plain strings.
 */
#include "engine/port/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include "engine/error.h"

namespace quorvane::engine::port {

namespace {

// Doubles as the end of a lock without a limit and as the capacity when none is set.
constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();

// "./a/b/" -> "a/b"; "." and "" -> "".
std::string normal(std::string path) {
  while (path.size() >= 2 && path.compare(0, 2, "./") == 0) path.erase(0, 2);
  // Comes after the stripping above so that "./." also ends up as "". The loop below keeps one
  // character, so "/" stays the root.
  if (path == ".") path.clear();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

EngineError ioError(const std::string& path, const char* what, const char* why, ErrorKind kind = ErrorKind::Io) {
  return tableError(fileNameOf(path), std::string(what) + ": " + why, kind);
}

// Two shared locks go together; a pair with an exclusive one in it does not.
bool conflicts(LockKind a, LockKind b) { return a == LockKind::Exclusive || b == LockKind::Exclusive; }

}  // namespace

// Lives as long as the map or an open File refers to it. The locks of all Files on the node stand
// in one list, told apart by owner.
struct MemoryFileSystem::Node {
  struct Range {
    // The address of the File that took the lock, compared but not followed.
    const void* owner;
    uint64_t begin, end;  // [begin, end)
    LockKind kind;
  };
  Bytes bytes;
  // Looked at when a File is opened, not on each write: a File already open for writing goes on
  // writing after this turns false.
  bool writable = true;
  // Ranges of one owner do not overlap, since tryLock clears the range before it adds to the list.
  std::vector<Range> locks;

  bool conflict(const void* owner, uint64_t begin, uint64_t end, LockKind kind) const {
    // Half-open ranges overlap when each begins before the other ends: [0, 10) meets [9, 12) but
    // not [10, 20). The owner's own locks do not count, so a File can lock again what it holds.
    for (const Range& r : locks)
      if (r.owner != owner && r.begin < end && begin < r.end && conflicts(r.kind, kind)) return true;
    return false;
  }
  // Takes away `owner`'s locks on [begin, end), keeping the parts outside it.
  void release(const void* owner, uint64_t begin, uint64_t end) {
    std::vector<Range> kept;
    for (const Range& r : locks) {
      if (r.owner != owner || r.end <= begin || end <= r.begin) {
        kept.push_back(r);
        continue;
      }
      // Both lines may apply, splitting one lock in two: releasing [40, 60) from [0, 100) leaves
      // [0, 40) and [60, 100), of the same kind.
      if (r.begin < begin) kept.push_back({owner, r.begin, begin, r.kind});
      if (end < r.end) kept.push_back({owner, end, r.end, r.kind});
    }
    locks.swap(kept);
  }
};

// Files read the capacity through this object at each write, so a new limit also binds Files
// already open.
struct MemoryFileSystem::Shared {
  std::map<std::string, std::shared_ptr<Node>> files;
  std::set<std::string> folders;  // made by makeDirectory
  // Stops new files from being created directly in these folders; files already there follow their
  // own flag.
  std::set<std::string> readOnlyFolders;
  uint64_t capacity = kNoEnd;

  bool isFolder(const std::string& path) const {
    if (path.empty() || path == "/" || folders.count(path)) return true;
    // The slash keeps "ab/c" from making "a" a folder. Paths that begin with the prefix sort
    // together from the prefix on, so the first key not below it settles whether there are any.
    const std::string prefix = path + "/";
    const auto it = files.lower_bound(prefix);
    if (it != files.end() && it->first.compare(0, prefix.size(), prefix) == 0) return true;
    const auto folder = folders.lower_bound(prefix);
    return folder != folders.end() && folder->compare(0, prefix.size(), prefix) == 0;
  }

  // Reuses the node of an existing path, so Files open on it see the new bytes, and its locks and
  // writable flag stay.
  Node& put(const std::string& path) {
    auto& node = files[normal(path)];
    if (!node) node = std::make_shared<Node>();
    return *node;
  }
};

namespace {

class MemoryFile final : public File {
 public:
  using Shared = MemoryFileSystem::Shared;
  using Node = MemoryFileSystem::Node;

  MemoryFile(std::shared_ptr<Shared> shared, std::shared_ptr<Node> node, std::string path, bool writable)
      : shared_(std::move(shared)), node_(std::move(node)), path_(std::move(path)), writable_(writable) {}

  // The node may live on, and a later File may get this same address: a lock left behind would
  // pass for its own.
  ~MemoryFile() override { node_->release(this, 0, kNoEnd); }

  size_t readAt(uint64_t offset, void* buffer, size_t n) override {
    const auto& bytes = node_->bytes;
    // Must precede the subtraction below, which would wrap for an offset past the end. A read that
    // crosses the end is cut short: 50 bytes at 80 of a 100-byte file give 20.
    if (offset >= bytes.size || n == 0) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, bytes.size - offset));
    std::memcpy(buffer, bytes.memory.data() + offset, n);
    return n;
  }

  void writeAt(uint64_t offset, const void* buffer, size_t n) override {
    if (!writable_) throw ioError(path_, "cannot write", "the file was opened for reading only", ErrorKind::ReadOnly);
    if (n == 0) return;
    // Subtracts rather than adds, so a huge offset cannot overflow: with capacity 100, 20 bytes at
    // 90 fail because 20 > 10. It runs before anything changes, so a refused write leaves the file
    // as it was.
    if (offset > shared_->capacity || n > shared_->capacity - offset)
      throw ioError(path_, "cannot write", "No space left on device");
    auto& bytes = node_->bytes;
    // A write beyond the end leaves a gap that reads as zeros, which resize guarantees.
    if (bytes.size < offset + n) bytes.resize(static_cast<size_t>(offset + n));
    std::memcpy(bytes.memory.data() + offset, buffer, n);
  }

  // Reads are copies out of memory: a reader gains nothing by keeping
  // copies of its own.
  bool readsInPlace() const override { return true; }
  uint64_t size() override { return node_->bytes.size; }

  void truncate(uint64_t size) override {
    if (!writable_) throw ioError(path_, "cannot truncate", "the file was opened for reading only", ErrorKind::ReadOnly);
    if (size > shared_->capacity) throw ioError(path_, "cannot truncate", "File too large");
    // A size above the present one extends the file with zeros.
    node_->bytes.resize(static_cast<size_t>(size));
  }

  void sync() override {}

  bool tryLock(uint64_t offset, uint64_t length, LockKind kind) override {
    const auto [begin, end] = range(offset, length);
    // Tested before the release below, so a refused request leaves the locks this File already
    // holds untouched.
    if (node_->conflict(this, begin, end, kind)) return false;
    // A lock of the same holder over the range is replaced, as fcntl does
    // (an exclusive lock becomes shared and the other way round).
    node_->release(this, begin, end);
    node_->locks.push_back({this, begin, end, kind});
    return true;
  }

  void unlock(uint64_t offset, uint64_t length) override {
    const auto [begin, end] = range(offset, length);
    node_->release(this, begin, end);
  }

  bool lockedByOther(uint64_t offset, uint64_t length, LockKind kind) override {
    const auto [begin, end] = range(offset, length);
    return node_->conflict(this, begin, end, kind);
  }

  const std::string& path() const override { return path_; }
  bool writable() const override { return writable_; }

 private:
  // A length of 0 reaches to the end of any file, as with fcntl.
  static std::pair<uint64_t, uint64_t> range(uint64_t offset, uint64_t length) {
    // A length that would overflow is cut to the same open end: offset 10 with length 5 gives [10,
    // 15), offset 10 with length 0 gives [10, kNoEnd).
    const uint64_t end = length == 0 || length > kNoEnd - offset ? kNoEnd : offset + length;
    return {offset, end};
  }

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Node> node_;
  // As the caller spelled it, not normalised; a rename does not change it.
  std::string path_;
  bool writable_;
};

}  // namespace

// Keeps the rule that memory beyond `size` is zero, so growth within the block needs no clearing.
// Shrinking keeps the block.
void MemoryFileSystem::Bytes::resize(size_t n) {
  if (n > memory.size()) {
    // At least doubles, so that many small appends do not copy the file each time: going from 100
    // bytes to 101 allocates 200.
    ZeroedMemory larger(std::max(n, memory.size() * 2), ZeroedMemory::Pages::Huge);
    if (size) std::memcpy(larger.data(), memory.data(), size);
    memory = std::move(larger);
  } else if (n < size) {
    std::memset(memory.data() + n, 0, size - n);  // what a later growth shows is zero
  }
  size = n;
}

MemoryFileSystem::MemoryFileSystem() : shared_(std::make_shared<Shared>()) {}
MemoryFileSystem::~MemoryFileSystem() = default;

void MemoryFileSystem::add(const std::string& path, std::string_view bytes) {
  // Frees the file's old memory before the copy, so `bytes` must not be a view of that same file.
  char* to = addZeroed(path, bytes.size());
  if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
}

// The pointer holds until the file is replaced, grows into a larger block or its node goes. The
// capacity is not consulted here.
char* MemoryFileSystem::addZeroed(const std::string& path, size_t size) {
  Bytes& bytes = shared_->put(path).bytes;
  bytes.memory = ZeroedMemory(size, ZeroedMemory::Pages::Huge);
  bytes.size = size;
  return bytes.memory.data();
}

std::string MemoryFileSystem::bytesOf(const std::string& path) const {
  const auto it = shared_->files.find(normal(path));
  return it == shared_->files.end() ? std::string() : std::string(it->second->bytes.view());
}

std::map<std::string, std::string> MemoryFileSystem::files() const {
  std::map<std::string, std::string> all;
  for (const auto& [path, node] : shared_->files) all.emplace(path, node->bytes.view());
  return all;
}

void MemoryFileSystem::makeDirectory(const std::string& path) {
  const std::string folder = normal(path);
  if (!folder.empty()) shared_->folders.insert(folder);
}

void MemoryFileSystem::setWritable(const std::string& path, bool writable) {
  const std::string p = normal(path);
  if (auto it = shared_->files.find(p); it != shared_->files.end()) {
    it->second->writable = writable;
    return;
  }
  // A path that names no file is taken for a folder, whether it exists or not, so a file must be
  // added before it can be marked.
  if (writable)
    shared_->readOnlyFolders.erase(p);
  else
    shared_->readOnlyFolders.insert(p);
}

void MemoryFileSystem::setCapacity(uint64_t bytes) { shared_->capacity = bytes; }

std::unique_ptr<File> MemoryFileSystem::open(const std::string& rawPath, OpenMode mode) {
  const std::string path = normal(rawPath);
  const bool writing = mode != OpenMode::ReadOnly;
  auto it = shared_->files.find(path);
  if (it == shared_->files.end()) {
    if (shared_->isFolder(path)) throw tableError(fileNameOf(path), "is a directory, not a file", ErrorKind::NotFound);
    // Past this point only modes that may create a file remain.
    if (mode == OpenMode::ReadOnly || mode == OpenMode::ReadWrite)
      throw ioError(path, "cannot open", "No such file or directory", ErrorKind::NotFound);
    const std::string folder = directoryOf(path);
    // Unlike add(), creating a file here needs its folder to exist already.
    if (!shared_->isFolder(folder)) throw ioError(path, "cannot open", "No such file or directory", ErrorKind::NotFound);
    if (shared_->readOnlyFolders.count(folder)) throw ioError(path, "cannot open", "Permission denied");
    it = shared_->files.emplace(path, std::make_shared<Node>()).first;
  } else if (mode == OpenMode::CreateNew) {
    throw ioError(path, "cannot open", "File exists");
  }
  // A node made just above is writable, so this can refuse only a file that was there before.
  if (writing && !it->second->writable) throw ioError(path, "cannot open", "Permission denied");
  return std::make_unique<MemoryFile>(shared_, it->second, rawPath, writing);
}

bool MemoryFileSystem::exists(const std::string& path) {
  const std::string p = normal(path);
  return shared_->files.count(p) != 0 || shared_->isFolder(p);
}

bool MemoryFileSystem::isDirectory(const std::string& path) {
  const std::string p = normal(path);
  // Where a file and a folder share a path, the file wins.
  return shared_->files.count(p) == 0 && shared_->isFolder(p);
}

bool MemoryFileSystem::writableFile(const std::string& path) {
  const std::string p = normal(path);
  if (auto it = shared_->files.find(p); it != shared_->files.end()) return it->second->writable;
  return shared_->isFolder(p) && shared_->readOnlyFolders.count(p) == 0;
}

std::vector<std::string> MemoryFileSystem::list(const std::string& rawDirectory) {
  const std::string directory = normal(rawDirectory);
  // Many files may lie under one subfolder; the set gives its name once, and sorted.
  std::set<std::string> names;
  // The entry of `directory` on the way to `path`, if there is one.
  auto add = [&](std::string path) {
    // Climbs one folder at a time until the parent is the one listed. Listing "a" with "a/b/c"
    // stored: the parent "a/b" does not match, so the path becomes "a/b", whose parent does, and
    // "b" is added.
    while (path != "/") {
      // "/name" lies in the root, which directoryOf gives as "".
      const bool inRoot = path.size() > 1 && path[0] == '/' && path.find('/', 1) == std::string::npos;
      std::string parent = inRoot ? std::string(1, '/') : directoryOf(path);
      if (parent == directory) {
        names.insert(fileNameOf(path));
        return;
      }
      if (parent.empty()) return;
      path = std::move(parent);
    }
  };
  for (const auto& entry : shared_->files) add(entry.first);
  for (const auto& folder : shared_->folders) add(folder);
  return {names.begin(), names.end()};
}

// A missing name is no error. A folder that existed only through this file's path goes with it.
void MemoryFileSystem::remove(const std::string& path) { shared_->files.erase(normal(path)); }

void MemoryFileSystem::rename(const std::string& rawFrom, const std::string& rawTo) {
  const std::string from = normal(rawFrom), to = normal(rawTo);
  auto it = shared_->files.find(from);
  if (it == shared_->files.end()) throw ioError(from, "cannot rename", "No such file or directory", ErrorKind::NotFound);
  if (from == to) return;
  // Holds the node while the map has no entry for it. A file already at `to` loses its name, but
  // Files open on it keep their node.
  std::shared_ptr<Node> node = it->second;
  shared_->files.erase(it);
  shared_->files[to] = std::move(node);
}

}  // namespace quorvane::engine::port
