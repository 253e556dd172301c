// The question a message pass asks the kernel, asked through shared memory.
//
// Qt's event loop runs on GLib's main context. Each pass polls the context's
// wake-up descriptor, which other threads (the window system's reader, a
// posting thread) signal, to learn whether it is readable; a pass that must
// not wait polls with a zero timeout. An import run makes one such pass per
// record, and the poll() system call behind it costs more than the rest of
// the pass on a virtual machine.
//
// The kernel can answer the same question without a system call: an io_uring
// multishot poll on the descriptor makes it flag, in memory shared with the
// process, every moment the descriptor turns readable. A zero-timeout poll of
// the wake-up descriptor alone then reads that memory: while nothing has been
// flagged since a real poll found the descriptor quiet, it is still quiet.
// Any other poll (one that may wait, or that watches other descriptors too),
// and every poll after a flag, is a real poll() as before.
#pragma once

namespace quorvane::ui {

// Installs the shared-memory answer on the main thread's GLib main context,
// from the main thread, once the application object exists. Leaves the
// ordinary poll in place, and returns false, where the kernel offers no
// io_uring (old kernel, a sandbox that forbids it) or the context already
// watches descriptors besides its wake-up descriptor.
bool watchWakeupsInSharedMemory();

}  // namespace quorvane::ui
