#include "ui/wakeup_watch.h"

#include <glib.h>
#include <linux/io_uring.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace quorvane::ui {

namespace {

int ioUringSetup(unsigned entries, io_uring_params* params) {
  return static_cast<int>(syscall(__NR_io_uring_setup, entries, params));
}

int ioUringEnter(int ring, unsigned toSubmit, unsigned flags) {
  return static_cast<int>(syscall(__NR_io_uring_enter, ring, toSubmit, 0U, flags, nullptr, 0));
}

template <typename T>
T* at(void* base, unsigned offset) {
  return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

// One descriptor watched by a multishot poll of an io_uring whose completions
// are run cooperatively: the kernel raises IORING_SQ_TASKRUN in the shared
// ring the moment the descriptor turns readable (from the signalling thread,
// before its write returns), and posts the completion the next time this
// thread passes through the kernel.
class WakeupWatch {
 public:
  ~WakeupWatch() { stop(); }

  bool start(int descriptor) {
    io_uring_params params{};
    params.flags = IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG | IORING_SETUP_CQSIZE;
    params.cq_entries = 256;
    ring_ = ioUringSetup(2, &params);
    if (ring_ < 0) return false;
    sqSize_ = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    cqSize_ = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const bool oneMapping = params.features & IORING_FEAT_SINGLE_MMAP;
    if (oneMapping) sqSize_ = cqSize_ = std::max(sqSize_, cqSize_);
    sqRing_ = mmap(nullptr, sqSize_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring_, IORING_OFF_SQ_RING);
    if (sqRing_ == MAP_FAILED) return fail();
    cqRing_ = oneMapping ? sqRing_
                         : mmap(nullptr, cqSize_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring_,
                                IORING_OFF_CQ_RING);
    if (cqRing_ == MAP_FAILED) return fail();
    sqesSize_ = params.sq_entries * sizeof(io_uring_sqe);
    sqes_ = static_cast<io_uring_sqe*>(
        mmap(nullptr, sqesSize_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring_, IORING_OFF_SQES));
    if (sqes_ == MAP_FAILED) return fail();
    sqTail_ = at<unsigned>(sqRing_, params.sq_off.tail);
    sqMask_ = at<unsigned>(sqRing_, params.sq_off.ring_mask);
    sqArray_ = at<unsigned>(sqRing_, params.sq_off.array);
    sqFlags_ = at<unsigned>(sqRing_, params.sq_off.flags);
    cqHead_ = at<unsigned>(cqRing_, params.cq_off.head);
    cqTail_ = at<unsigned>(cqRing_, params.cq_off.tail);
    cqMask_ = at<unsigned>(cqRing_, params.cq_off.ring_mask);
    cqes_ = at<io_uring_cqe>(cqRing_, params.cq_off.cqes);
    descriptor_ = descriptor;
    owner_ = std::this_thread::get_id();
    return arm() || fail();
  }

  int descriptor() const { return descriptor_; }
  bool onOwnerThread() const { return std::this_thread::get_id() == owner_; }

  // True when the descriptor is certainly not readable: a real poll found it
  // quiet, and the kernel has flagged nothing since.
  bool quiet() const {
    return armed_ && !maybeReadable_ && __atomic_load_n(cqTail_, __ATOMIC_ACQUIRE) == *cqHead_ &&
           !(__atomic_load_n(sqFlags_, __ATOMIC_ACQUIRE) & (IORING_SQ_TASKRUN | IORING_SQ_CQ_OVERFLOW));
  }

  // After a real poll on the owner thread: what it found about the
  // descriptor, and what the kernel flagged meanwhile.
  void afterPoll(const GPollFD* fds, guint count, gint result) {
    if (ring_ < 0) return;
    bool flagged = takeCompletions();
    if (__atomic_load_n(sqFlags_, __ATOMIC_ACQUIRE) & IORING_SQ_CQ_OVERFLOW) {
      ioUringEnter(ring_, 0, IORING_ENTER_GETEVENTS);
      takeCompletions();
      flagged = true;
    }
    bool polled = false, readable = flagged || result < 0;
    for (guint i = 0; i < count; ++i) {
      if (fds[i].fd != descriptor_) continue;
      polled = true;
      readable = readable || fds[i].revents != 0;
    }
    maybeReadable_ = polled ? readable : maybeReadable_ || flagged;
    if (!armed_ && (broken_ || !arm())) stop();
  }

 private:
  bool arm() {
    const unsigned tail = *sqTail_;
    const unsigned slot = tail & *sqMask_;
    io_uring_sqe& sqe = sqes_[slot];
    std::memset(&sqe, 0, sizeof sqe);
    sqe.opcode = IORING_OP_POLL_ADD;
    sqe.fd = descriptor_;
    sqe.poll32_events = POLLIN;
    sqe.len = IORING_POLL_ADD_MULTI;
    sqe.user_data = 1;
    sqArray_[slot] = slot;
    __atomic_store_n(sqTail_, tail + 1, __ATOMIC_RELEASE);
    if (ioUringEnter(ring_, 1, 0) != 1) return false;
    armed_ = true;
    maybeReadable_ = true;  // until a real poll says otherwise
    return true;
  }

  // Consumes the posted completions; true when there were any. A completion
  // without IORING_CQE_F_MORE ends the multishot poll: it is armed again
  // after an overflow of the completion queue, never after an error.
  bool takeCompletions() {
    unsigned head = *cqHead_;
    const unsigned tail = __atomic_load_n(cqTail_, __ATOMIC_ACQUIRE);
    if (head == tail) return false;
    for (; head != tail; ++head) {
      const io_uring_cqe& cqe = cqes_[head & *cqMask_];
      if (!(cqe.flags & IORING_CQE_F_MORE)) armed_ = false;
      if (cqe.res < 0) broken_ = true;
    }
    __atomic_store_n(cqHead_, tail, __ATOMIC_RELEASE);
    return true;
  }

  bool fail() {
    stop();
    return false;
  }

  // Closing the ring ends its poll; the watch then never answers quiet.
  void stop() {
    armed_ = false;
    if (sqes_ && sqes_ != MAP_FAILED) munmap(sqes_, sqesSize_);
    if (cqRing_ && cqRing_ != MAP_FAILED && cqRing_ != sqRing_) munmap(cqRing_, cqSize_);
    if (sqRing_ && sqRing_ != MAP_FAILED) munmap(sqRing_, sqSize_);
    sqes_ = nullptr;
    cqRing_ = sqRing_ = nullptr;
    if (ring_ >= 0) close(ring_);
    ring_ = -1;
  }

  int ring_ = -1;
  int descriptor_ = -1;
  std::thread::id owner_;
  void* sqRing_ = nullptr;
  void* cqRing_ = nullptr;
  io_uring_sqe* sqes_ = nullptr;
  size_t sqSize_ = 0, cqSize_ = 0, sqesSize_ = 0;
  unsigned *sqTail_ = nullptr, *sqMask_ = nullptr, *sqArray_ = nullptr, *sqFlags_ = nullptr;
  unsigned *cqHead_ = nullptr, *cqTail_ = nullptr, *cqMask_ = nullptr;
  io_uring_cqe* cqes_ = nullptr;
  bool armed_ = false;
  bool broken_ = false;
  bool maybeReadable_ = true;
};

WakeupWatch* watch = nullptr;
GPollFunc ordinaryPoll = nullptr;

gint pollThroughWatch(GPollFD* fds, guint count, gint timeout) {
  if (timeout == 0 && count == 1 && fds[0].fd == watch->descriptor() && fds[0].events == G_IO_IN &&
      watch->onOwnerThread() && watch->quiet()) {
    fds[0].revents = 0;
    return 0;
  }
  const gint result = ordinaryPoll(fds, count, timeout);
  if (watch->onOwnerThread()) watch->afterPoll(fds, count, result);
  return result;
}

}  // namespace

bool watchWakeupsInSharedMemory() {
  if (watch) return true;
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) return false;
  // Every descriptor the context watches; on a context that watches nothing
  // else, its own wake-up descriptor alone.
  GPollFD fds[2];
  gint timeout = 0;
  const gint count = g_main_context_query(context, G_MAXINT, &timeout, fds, 2);
  g_main_context_release(context);
  if (count != 1 || fds[0].events != G_IO_IN) return false;
  auto* candidate = new WakeupWatch;
  if (!candidate->start(fds[0].fd)) {
    delete candidate;
    return false;
  }
  // The watch lives as long as the process, as the default context does.
  watch = candidate;
  ordinaryPoll = g_main_context_get_poll_func(context);
  g_main_context_set_poll_func(context, pollThroughWatch);
  return true;
}

}  // namespace quorvane::ui
