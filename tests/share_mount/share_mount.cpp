// share_mount: a folder of this machine mounted elsewhere as if it were a
// file share on a server. Every request that reaches the mount (a read, a
// write, a lock, a sync, an open, a lookup...) waits a fixed delay, as a round
// trip to the server would, and is counted by kind and by file. Reads and
// writes reach it one system call each (no page cache on this side, as on a
// share without opportunistic locks), and byte-range locks are requests too:
// they are held on the underlying files, so they still work between the
// processes of this machine, through the mount or beside it.
//
// The counts are read, and reset, through a control file at the top of the
// mount that no listing shows:
//
//   cat MOUNT/.share_mount                 the counts so far
//   echo reset > MOUNT/.share_mount        counts back to zero
//   echo delay-us 500 > MOUNT/.share_mount the delay of every later request
//   echo late-close-us 20000 PATH > MOUNT/.share_mount
//                                          how much later than asked a close of
//                                          PATH (within the mount) is handled,
//                                          as a busy server's; 0 ends it
//   echo trace FILE > MOUNT/.share_mount   one line per request into FILE
//   echo trace off > MOUNT/.share_mount
//
// The control file's own requests are neither counted nor delayed.
//
// usage: share_mount [--delay-us N] [--attr-timeout SECONDS] [--page-cache]
//                    [--trace FILE] [--foreground] FOLDER MOUNTPOINT
// Unmount with `fusermount3 -u MOUNTPOINT`.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// ---------------------------------------------------------------- counting

// The requests by their FUSE operation, and the kinds they are reported as.
enum Op {
  kLookup, kGetattr, kSetattr, kOpen, kCreate, kRead, kWrite, kFlush, kRelease, kFsync, kOpendir, kReaddir,
  kReleasedir, kFsyncdir, kMkdir, kUnlink, kRmdir, kRename, kStatfs, kAccess, kGetlk, kSetlk, kSetlkw, kFallocate,
  kForget, kOpCount
};
constexpr const char* kOpNames[kOpCount] = {
    "lookup", "getattr", "setattr", "open", "create", "read", "write", "flush", "release", "fsync", "opendir",
    "readdir", "releasedir", "fsyncdir", "mkdir", "unlink", "rmdir", "rename", "statfs", "access", "getlk", "setlk",
    "setlkw", "fallocate", "forget"};

enum Kind { kReads, kWrites, kLocks, kSyncs, kOpens, kLookups, kOthers, kKindCount, kNoKind = kKindCount };
constexpr const char* kKindNames[kKindCount] = {"reads", "writes", "locks", "syncs", "opens", "lookups", "others"};

Kind kindOf(Op op) {
  switch (op) {
    case kRead: return kReads;
    case kWrite: return kWrites;
    case kGetlk: case kSetlk: case kSetlkw: return kLocks;
    case kFsync: case kFsyncdir: return kSyncs;
    case kOpen: case kCreate: case kOpendir: return kOpens;
    case kLookup: return kLookups;
    // The kernel lets go of an inode it no longer caches: no answer is
    // waited for, no round trip.
    case kForget: return kNoKind;
    default: return kOthers;
  }
}

struct FileCounts {
  std::array<uint64_t, kKindCount> kinds{};
  uint64_t bytesRead = 0, bytesWritten = 0;
  uint64_t closed = 0;  // closes handled to the end (a close request is counted as it arrives)
};

struct Counts {
  std::mutex mutex;
  std::array<uint64_t, kOpCount> ops{};
  std::map<std::string, FileCounts> files;  // by path within the mount

  void reset() {
    std::lock_guard<std::mutex> hold(mutex);
    ops.fill(0);
    files.clear();
  }
};

Counts gCounts;
std::atomic<int64_t> gDelayNs{0};
std::mutex gLateCloseMutex;
std::string gLateClosePath;  // under gLateCloseMutex
int64_t gLateCloseNs = 0;    // under gLateCloseMutex
double gAttrTimeout = 1.0;  // seconds; a share's client keeps attributes as long
bool gPageCache = false;

std::mutex gTraceMutex;
FILE* gTrace = nullptr;
struct timespec gTraceStart;

// ---------------------------------------------------------------- inodes

struct Inode {
  int fd = -1;  // O_PATH
  dev_t dev = 0;
  ino_t ino = 0;
  uint64_t nlookup = 0;  // under gTableMutex
  std::string path;      // within the mount, for the counts; under gTableMutex
};

// A file opened through the mount, and its open file on the underlying
// system. Byte-range locks are held as OFD locks of that open file: each
// open file of the mount's users is a lock owner of its own, as with the
// OFD locks the engine takes, and its locks go when it is closed. (The
// kernel's owner number of a lock is no help: it numbers an open file's
// locks by where the file lies in its memory, and tells of a close only
// later, so a file opened meanwhile can carry the closed one's number.
// POSIX locks, owned by a process across its open files, are held here as
// if each open file owned its own; nothing on the mount takes them.)
struct OpenFile {
  int fd = -1;
};

struct ControlFile {
  std::string text;  // what a read gives: the counts when it was opened
};

std::mutex gTableMutex;
std::map<std::pair<dev_t, ino_t>, Inode*> gInodes;
Inode gRoot;
Inode gControl;  // the control file; never in gInodes
constexpr const char* kControlName = ".share_mount";

Inode& inodeOf(fuse_ino_t ino) {
  if (ino == FUSE_ROOT_ID) return gRoot;
  return *reinterpret_cast<Inode*>(static_cast<uintptr_t>(ino));
}
bool isControl(fuse_ino_t ino) { return ino != FUSE_ROOT_ID && &inodeOf(ino) == &gControl; }
OpenFile& openFileOf(fuse_file_info* fi) { return *reinterpret_cast<OpenFile*>(static_cast<uintptr_t>(fi->fh)); }

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string pathOf(Inode& inode) {
  std::lock_guard<std::mutex> hold(gTableMutex);
  return inode.path;
}
std::string childPath(Inode& parent, const char* name) {
  std::string p = pathOf(parent);
  return p.empty() ? std::string(name) : p + "/" + name;
}

// Counts one request on `path`, writes its trace line, and waits the delay.
void request(fuse_req_t req, Op op, const std::string& path, int64_t offset = -1, uint64_t size = 0) {
  const Kind kind = kindOf(op);
  {
    std::lock_guard<std::mutex> hold(gCounts.mutex);
    ++gCounts.ops[op];
    if (kind != kNoKind) ++gCounts.files[path].kinds[kind];
  }
  {
    std::lock_guard<std::mutex> hold(gTraceMutex);
    if (gTrace) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const int64_t us = (now.tv_sec - gTraceStart.tv_sec) * 1000000 + (now.tv_nsec - gTraceStart.tv_nsec) / 1000;
      const fuse_ctx* ctx = req ? fuse_req_ctx(req) : nullptr;
      std::fprintf(gTrace, "%" PRId64 " %d %s %s %" PRId64 " %" PRIu64 "\n", us, ctx ? int(ctx->pid) : 0,
                   kOpNames[op], path.empty() ? "." : path.c_str(), offset, size);
    }
  }
  if (kind == kNoKind) return;
  const int64_t delay = gDelayNs.load(std::memory_order_relaxed);
  if (delay > 0) {
    struct timespec wait = {static_cast<time_t>(delay / 1000000000), static_cast<long>(delay % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
    }
  }
}

void countBytes(const std::string& path, uint64_t read, uint64_t written) {
  std::lock_guard<std::mutex> hold(gCounts.mutex);
  FileCounts& f = gCounts.files[path];
  f.bytesRead += read;
  f.bytesWritten += written;
}

std::string countsText() {
  std::lock_guard<std::mutex> hold(gCounts.mutex);
  std::ostringstream out;
  out << "delay-us " << gDelayNs.load() / 1000 << "\n";
  std::array<uint64_t, kKindCount> total{};
  for (int op = 0; op < kOpCount; ++op)
    if (kindOf(Op(op)) != kNoKind) total[kindOf(Op(op))] += gCounts.ops[op];
  out << "total";
  for (int k = 0; k < kKindCount; ++k) out << " " << kKindNames[k] << " " << total[k];
  out << "\n";
  for (int op = 0; op < kOpCount; ++op)
    if (gCounts.ops[op]) out << "op " << kOpNames[op] << " " << gCounts.ops[op] << "\n";
  for (const auto& [path, f] : gCounts.files) {
    out << "file " << (path.empty() ? "." : path);
    for (int k = 0; k < kKindCount; ++k) out << " " << kKindNames[k] << " " << f.kinds[k];
    out << " read-bytes " << f.bytesRead << " written-bytes " << f.bytesWritten << " closed " << f.closed << "\n";
  }
  return out.str();
}

void controlCommand(const std::string& line) {
  std::istringstream in(line);
  std::string verb, arg;
  in >> verb;
  std::getline(in >> std::ws, arg);
  if (verb == "reset") {
    gCounts.reset();
  } else if (verb == "delay-us") {
    gDelayNs = std::strtoll(arg.c_str(), nullptr, 10) * 1000;
  } else if (verb == "late-close-us") {
    std::istringstream words(arg);
    int64_t us = 0;
    std::string path;
    words >> us >> path;
    std::lock_guard<std::mutex> hold(gLateCloseMutex);
    gLateCloseNs = us * 1000;
    gLateClosePath = path;
  } else if (verb == "trace") {
    std::lock_guard<std::mutex> hold(gTraceMutex);
    if (gTrace) std::fclose(gTrace);
    gTrace = nullptr;
    if (arg != "off" && !arg.empty()) {
      gTrace = std::fopen(arg.c_str(), "w");
      clock_gettime(CLOCK_MONOTONIC, &gTraceStart);
    }
  }
}

// ---------------------------------------------------------------- helpers

void fillEntry(fuse_entry_param& e, Inode* inode, double timeout) {
  e.ino = reinterpret_cast<uintptr_t>(inode);
  e.attr_timeout = timeout;
  e.entry_timeout = timeout;
}

void controlAttr(struct stat& st) {
  std::memset(&st, 0, sizeof st);
  st.st_mode = S_IFREG | 0666;
  st.st_nlink = 1;
  st.st_ino = 1;  // any: the kernel numbers it by the FUSE inode
  st.st_uid = getuid();
  st.st_gid = getgid();
}

// Finds (or makes) the inode of `name` in `parent` and counts one more
// lookup of it; 0 or an errno.
int lookupEntry(Inode& parent, const char* name, fuse_entry_param& e) {
  std::memset(&e, 0, sizeof e);
  int fd = openat(parent.fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  if (fstatat(fd, "", &e.attr, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    int err = errno;
    close(fd);
    return err;
  }
  std::lock_guard<std::mutex> hold(gTableMutex);
  const std::string path = parent.path.empty() ? std::string(name) : parent.path + "/" + name;
  Inode*& slot = gInodes[{e.attr.st_dev, e.attr.st_ino}];
  if (slot) {
    close(fd);
  } else {
    slot = new Inode;
    slot->fd = fd;
    slot->dev = e.attr.st_dev;
    slot->ino = e.attr.st_ino;
  }
  ++slot->nlookup;
  slot->path = path;
  fillEntry(e, slot, gAttrTimeout);
  return 0;
}

void forgetOne(fuse_ino_t ino, uint64_t n) {
  if (ino == FUSE_ROOT_ID || isControl(ino)) return;
  Inode* inode = &inodeOf(ino);
  std::lock_guard<std::mutex> hold(gTableMutex);
  if (inode->nlookup > n) {
    inode->nlookup -= n;
    return;
  }
  gInodes.erase({inode->dev, inode->ino});
  close(inode->fd);
  delete inode;
}

// ---------------------------------------------------------------- operations

void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  fuse_entry_param e;
  if (parent == FUSE_ROOT_ID && std::strcmp(name, kControlName) == 0) {
    std::memset(&e, 0, sizeof e);
    controlAttr(e.attr);
    fillEntry(e, &gControl, 0);
    fuse_reply_entry(req, &e);
    return;
  }
  Inode& dir = inodeOf(parent);
  request(req, kLookup, childPath(dir, name));
  int err = lookupEntry(dir, name, e);
  if (err == ENOENT) {
    // Remembered as missing for as long as an entry is kept.
    std::memset(&e, 0, sizeof e);
    e.entry_timeout = gAttrTimeout;
    fuse_reply_entry(req, &e);
  } else if (err) {
    fuse_reply_err(req, err);
  } else {
    fuse_reply_entry(req, &e);
  }
}

void opForget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup) {
  request(nullptr, kForget, isControl(ino) ? std::string() : pathOf(inodeOf(ino)));
  forgetOne(ino, nlookup);
  fuse_reply_none(req);
}

void opForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; ++i) {
    request(nullptr, kForget, isControl(forgets[i].ino) ? std::string() : pathOf(inodeOf(forgets[i].ino)));
    forgetOne(forgets[i].ino, forgets[i].nlookup);
  }
  fuse_reply_none(req);
}

void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  struct stat st;
  if (isControl(ino)) {
    controlAttr(st);
    fuse_reply_attr(req, &st, 0);
    return;
  }
  Inode& inode = inodeOf(ino);
  request(req, kGetattr, pathOf(inode));
  if (fstatat(inode.fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return (void)fuse_reply_err(req, errno);
  fuse_reply_attr(req, &st, gAttrTimeout);
}

void opSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int valid, fuse_file_info* fi) {
  if (isControl(ino)) {  // `echo reset >` truncates it first
    struct stat st;
    controlAttr(st);
    fuse_reply_attr(req, &st, 0);
    return;
  }
  Inode& inode = inodeOf(ino);
  request(req, kSetattr, pathOf(inode));
  const std::string proc = procPath(inode.fd);
  const int fd = fi ? openFileOf(fi).fd : -1;
  int r = 0;
  if (valid & FUSE_SET_ATTR_MODE) r = fd >= 0 ? fchmod(fd, attr->st_mode) : chmod(proc.c_str(), attr->st_mode);
  if (r == 0 && (valid & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))) {
    uid_t uid = (valid & FUSE_SET_ATTR_UID) ? attr->st_uid : uid_t(-1);
    gid_t gid = (valid & FUSE_SET_ATTR_GID) ? attr->st_gid : gid_t(-1);
    r = fchownat(inode.fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
  }
  if (r == 0 && (valid & FUSE_SET_ATTR_SIZE))
    r = fd >= 0 ? ftruncate(fd, attr->st_size) : truncate(proc.c_str(), attr->st_size);
  if (r == 0 && (valid & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[1].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (valid & FUSE_SET_ATTR_ATIME_NOW) times[0].tv_nsec = UTIME_NOW;
    else if (valid & FUSE_SET_ATTR_ATIME) times[0] = attr->st_atim;
    if (valid & FUSE_SET_ATTR_MTIME_NOW) times[1].tv_nsec = UTIME_NOW;
    else if (valid & FUSE_SET_ATTR_MTIME) times[1] = attr->st_mtim;
    r = fd >= 0 ? futimens(fd, times) : utimensat(AT_FDCWD, proc.c_str(), times, 0);
  }
  if (r != 0) return (void)fuse_reply_err(req, errno);
  struct stat st;
  if (fstatat(inode.fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return (void)fuse_reply_err(req, errno);
  fuse_reply_attr(req, &st, gAttrTimeout);
}

void setOpenFlags(fuse_file_info* fi) {
  fi->direct_io = gPageCache ? 0 : 1;
  fi->keep_cache = 0;
}

void opOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (isControl(ino)) {
    auto* control = new ControlFile{countsText()};
    fi->fh = reinterpret_cast<uintptr_t>(control);
    fi->direct_io = 1;  // its size says nothing of what a read gives
    fuse_reply_open(req, fi);
    return;
  }
  Inode& inode = inodeOf(ino);
  request(req, kOpen, pathOf(inode));
  int fd = open(procPath(inode.fd).c_str(), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
  if (fd < 0) return (void)fuse_reply_err(req, errno);
  auto* file = new OpenFile;
  file->fd = fd;
  fi->fh = reinterpret_cast<uintptr_t>(file);
  setOpenFlags(fi);
  if (fuse_reply_open(req, fi) != 0) {
    close(fd);
    delete file;
  }
}

void opCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
  Inode& dir = inodeOf(parent);
  request(req, kCreate, childPath(dir, name));
  int fd = openat(dir.fd, name, (fi->flags | O_CREAT) & ~O_NOFOLLOW, mode);
  if (fd < 0) return (void)fuse_reply_err(req, errno);
  fuse_entry_param e;
  if (int err = lookupEntry(dir, name, e)) {
    close(fd);
    return (void)fuse_reply_err(req, err);
  }
  auto* file = new OpenFile;
  file->fd = fd;
  fi->fh = reinterpret_cast<uintptr_t>(file);
  setOpenFlags(fi);
  if (fuse_reply_create(req, &e, fi) != 0) {
    close(fd);
    delete file;
  }
}

void opRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
  if (isControl(ino)) {
    const std::string& text = reinterpret_cast<ControlFile*>(static_cast<uintptr_t>(fi->fh))->text;
    const size_t from = std::min<size_t>(static_cast<size_t>(off), text.size());
    fuse_reply_buf(req, text.data() + from, std::min(size, text.size() - from));
    return;
  }
  const std::string path = pathOf(inodeOf(ino));
  request(req, kRead, path, off, size);
  std::vector<char> buffer(size);
  ssize_t n = pread(openFileOf(fi).fd, buffer.data(), size, off);
  if (n < 0) return (void)fuse_reply_err(req, errno);
  countBytes(path, static_cast<uint64_t>(n), 0);
  fuse_reply_buf(req, buffer.data(), static_cast<size_t>(n));
}

void opWrite(fuse_req_t req, fuse_ino_t ino, const char* buf, size_t size, off_t off, fuse_file_info* fi) {
  if (isControl(ino)) {
    std::istringstream lines(std::string(buf, size));
    for (std::string line; std::getline(lines, line);) controlCommand(line);
    fuse_reply_write(req, size);
    return;
  }
  const std::string path = pathOf(inodeOf(ino));
  request(req, kWrite, path, off, size);
  ssize_t n = pwrite(openFileOf(fi).fd, buf, size, off);
  if (n < 0) return (void)fuse_reply_err(req, errno);
  countBytes(path, 0, static_cast<uint64_t>(n));
  fuse_reply_write(req, static_cast<size_t>(n));
}

void opFlush(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  if (isControl(ino)) return (void)fuse_reply_err(req, 0);
  request(req, kFlush, pathOf(inodeOf(ino)));
  fuse_reply_err(req, 0);
}

void opRelease(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (isControl(ino)) {
    delete reinterpret_cast<ControlFile*>(static_cast<uintptr_t>(fi->fh));
    return (void)fuse_reply_err(req, 0);
  }
  Inode& inode = inodeOf(ino);
  const std::string path = pathOf(inode);
  int64_t late = 0;
  {
    std::lock_guard<std::mutex> hold(gLateCloseMutex);
    if (path == gLateClosePath) late = gLateCloseNs;
  }
  if (late > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(late));
  request(req, kRelease, path);
  OpenFile* file = &openFileOf(fi);
  close(file->fd);  // and with it, the locks taken through the file
  delete file;
  {
    std::lock_guard<std::mutex> hold(gCounts.mutex);
    ++gCounts.files[path].closed;
  }
  fuse_reply_err(req, 0);
}

void opFsync(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* fi) {
  request(req, kFsync, pathOf(inodeOf(ino)));
  int fd = openFileOf(fi).fd;
  fuse_reply_err(req, (datasync ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : errno);
}

struct OpenDir {
  DIR* dir = nullptr;
  off_t offset = 0;
  dirent* entry = nullptr;
};

void opOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Inode& inode = inodeOf(ino);
  request(req, kOpendir, pathOf(inode));
  int fd = openat(inode.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return (void)fuse_reply_err(req, errno);
  DIR* dir = fdopendir(fd);
  if (!dir) {
    int err = errno;
    close(fd);
    return (void)fuse_reply_err(req, err);
  }
  auto* d = new OpenDir;
  d->dir = dir;
  fi->fh = reinterpret_cast<uintptr_t>(d);
  if (fuse_reply_open(req, fi) != 0) {
    closedir(dir);
    delete d;
  }
}

void opReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi) {
  request(req, kReaddir, pathOf(inodeOf(ino)));
  auto* d = reinterpret_cast<OpenDir*>(static_cast<uintptr_t>(fi->fh));
  if (offset != d->offset) {
    seekdir(d->dir, offset);
    d->entry = nullptr;
    d->offset = offset;
  }
  std::vector<char> buffer(size);
  size_t used = 0;
  for (;;) {
    if (!d->entry) {
      errno = 0;
      d->entry = readdir(d->dir);
      if (!d->entry) {
        if (errno && used == 0) return (void)fuse_reply_err(req, errno);
        break;
      }
    }
    struct stat st;
    std::memset(&st, 0, sizeof st);
    st.st_ino = d->entry->d_ino;
    st.st_mode = static_cast<mode_t>(d->entry->d_type) << 12;
    const off_t next = d->entry->d_off;
    size_t n = fuse_add_direntry(req, buffer.data() + used, size - used, d->entry->d_name, &st, next);
    if (n > size - used) break;
    used += n;
    d->entry = nullptr;
    d->offset = next;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void opReleasedir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  request(req, kReleasedir, pathOf(inodeOf(ino)));
  auto* d = reinterpret_cast<OpenDir*>(static_cast<uintptr_t>(fi->fh));
  closedir(d->dir);
  delete d;
  fuse_reply_err(req, 0);
}

void opFsyncdir(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* fi) {
  request(req, kFsyncdir, pathOf(inodeOf(ino)));
  int fd = dirfd(reinterpret_cast<OpenDir*>(static_cast<uintptr_t>(fi->fh))->dir);
  fuse_reply_err(req, (datasync ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : errno);
}

void opMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  Inode& dir = inodeOf(parent);
  request(req, kMkdir, childPath(dir, name));
  if (mkdirat(dir.fd, name, mode) != 0) return (void)fuse_reply_err(req, errno);
  fuse_entry_param e;
  if (int err = lookupEntry(dir, name, e)) return (void)fuse_reply_err(req, err);
  fuse_reply_entry(req, &e);
}

void opUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Inode& dir = inodeOf(parent);
  request(req, kUnlink, childPath(dir, name));
  fuse_reply_err(req, unlinkat(dir.fd, name, 0) == 0 ? 0 : errno);
}

void opRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Inode& dir = inodeOf(parent);
  request(req, kRmdir, childPath(dir, name));
  fuse_reply_err(req, unlinkat(dir.fd, name, AT_REMOVEDIR) == 0 ? 0 : errno);
}

void opRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent, const char* newname,
              unsigned int flags) {
  Inode& from = inodeOf(parent);
  Inode& to = inodeOf(newparent);
  request(req, kRename, childPath(from, name));
  if (syscall(SYS_renameat2, from.fd, name, to.fd, newname, flags) != 0) return (void)fuse_reply_err(req, errno);
  // The moved inode is counted under its new name from now on.
  struct stat st;
  if (fstatat(to.fd, newname, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    const std::string path = childPath(to, newname);
    std::lock_guard<std::mutex> hold(gTableMutex);
    auto it = gInodes.find({st.st_dev, st.st_ino});
    if (it != gInodes.end()) it->second->path = path;
  }
  fuse_reply_err(req, 0);
}

void opStatfs(fuse_req_t req, fuse_ino_t ino) {
  Inode& inode = isControl(ino) ? gRoot : inodeOf(ino);
  request(req, kStatfs, pathOf(inode));
  struct statvfs st;
  if (fstatvfs(inode.fd, &st) != 0) return (void)fuse_reply_err(req, errno);
  fuse_reply_statfs(req, &st);
}

void opAccess(fuse_req_t req, fuse_ino_t ino, int mask) {
  if (isControl(ino)) return (void)fuse_reply_err(req, 0);
  Inode& inode = inodeOf(ino);
  request(req, kAccess, pathOf(inode));
  fuse_reply_err(req, faccessat(AT_FDCWD, procPath(inode.fd).c_str(), mask, 0) == 0 ? 0 : errno);
}

void opFallocate(fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length, fuse_file_info* fi) {
  request(req, kFallocate, pathOf(inodeOf(ino)), offset, static_cast<uint64_t>(length));
  fuse_reply_err(req, fallocate(openFileOf(fi).fd, mode, offset, length) == 0 ? 0 : errno);
}

void opGetlk(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi, struct flock* lock) {
  if (isControl(ino)) return (void)fuse_reply_err(req, EINVAL);
  request(req, kGetlk, pathOf(inodeOf(ino)), lock->l_start, static_cast<uint64_t>(lock->l_len));
  lock->l_pid = 0;
  if (fcntl(openFileOf(fi).fd, F_OFD_GETLK, lock) != 0) return (void)fuse_reply_err(req, errno);
  lock->l_pid = 0;  // the holder is another open file, not a process we can name
  fuse_reply_lock(req, lock);
}

void opSetlk(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi, struct flock* lock, int sleep) {
  if (isControl(ino)) return (void)fuse_reply_err(req, EINVAL);
  request(req, sleep ? kSetlkw : kSetlk, pathOf(inodeOf(ino)), lock->l_start, static_cast<uint64_t>(lock->l_len));
  lock->l_pid = 0;
  const int fd = openFileOf(fi).fd;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, lock) == 0) return (void)fuse_reply_err(req, 0);
    if ((errno != EAGAIN && errno != EACCES) || !sleep) return (void)fuse_reply_err(req, errno);
    // A waiting lock waits here, by polling: the underlying system has no
    // wait that a request interrupted by its process could end.
    if (fuse_req_interrupted(req)) return (void)fuse_reply_err(req, EINTR);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void opInit(void*, fuse_conn_info* conn) {
  // A share's client writes through: every write a request of its own.
  conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  if (conn->capable & FUSE_CAP_POSIX_LOCKS) conn->want |= FUSE_CAP_POSIX_LOCKS;
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--delay-us N] [--attr-timeout SECONDS] [--page-cache] [--trace FILE] [--foreground] "
               "FOLDER MOUNTPOINT\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool foreground = false;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--delay-us" && i + 1 < argc) gDelayNs = std::strtoll(argv[++i], nullptr, 10) * 1000;
    else if (a == "--attr-timeout" && i + 1 < argc) gAttrTimeout = std::strtod(argv[++i], nullptr);
    else if (a == "--page-cache") gPageCache = true;
    else if (a == "--trace" && i + 1 < argc) controlCommand(std::string("trace ") + argv[++i]);
    else if (a == "--foreground") foreground = true;
    else if (!a.empty() && a[0] == '-') return usage(argv[0]);
    else positional.push_back(argv[i]);
  }
  if (positional.size() != 2) return usage(argv[0]);

  gRoot.fd = open(positional[0], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (gRoot.fd < 0) {
    std::fprintf(stderr, "share_mount: cannot open %s: %s\n", positional[0], std::strerror(errno));
    return 1;
  }
  gRoot.nlookup = 2;
  // A delay of half a millisecond must not become the default slack of
  // 50 us on top.
  prctl(PR_SET_TIMERSLACK, 1UL);

  fuse_lowlevel_ops ops;
  std::memset(&ops, 0, sizeof ops);
  ops.init = opInit;
  ops.lookup = opLookup;
  ops.forget = opForget;
  ops.forget_multi = opForgetMulti;
  ops.getattr = opGetattr;
  ops.setattr = opSetattr;
  ops.open = opOpen;
  ops.create = opCreate;
  ops.read = opRead;
  ops.write = opWrite;
  ops.flush = opFlush;
  ops.release = opRelease;
  ops.fsync = opFsync;
  ops.opendir = opOpendir;
  ops.readdir = opReaddir;
  ops.releasedir = opReleasedir;
  ops.fsyncdir = opFsyncdir;
  ops.mkdir = opMkdir;
  ops.unlink = opUnlink;
  ops.rmdir = opRmdir;
  ops.rename = opRename;
  ops.statfs = opStatfs;
  ops.access = opAccess;
  ops.fallocate = opFallocate;
  ops.getlk = opGetlk;
  ops.setlk = opSetlk;

  std::vector<std::string> options = {argv[0], "-o", "fsname=share_mount,subtype=share_mount"};
  std::vector<char*> fuseArgv;
  for (auto& o : options) fuseArgv.push_back(o.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(fuseArgv.size()), fuseArgv.data());
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (!se) return 1;
  int status = 1;
  if (fuse_set_signal_handlers(se) == 0) {
    if (fuse_session_mount(se, positional[1]) == 0) {
      if (fuse_daemonize(foreground ? 1 : 0) == 0) {
        fuse_loop_config* config = fuse_loop_cfg_create();
        fuse_loop_cfg_set_max_threads(config, 16);
        status = fuse_session_loop_mt(se, config) == 0 ? 0 : 1;
        fuse_loop_cfg_destroy(config);
      }
      fuse_session_unmount(se);
    }
    fuse_remove_signal_handlers(se);
  }
  fuse_session_destroy(se);
  return status;
}
