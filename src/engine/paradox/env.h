// What a family's files are reached, waited for and made durable through:
// its opener's choices (OpenOptions) with the defaults filled in. Every part
// of the write path takes it from here, none from the process.
#pragma once

#include "engine/cursor.h"
#include "engine/port/clock.h"
#include "engine/port/file.h"
#include "engine/session.h"

namespace quorvane::engine::paradox {

struct Env {
  port::FileSystem& fs;
  port::Clock& clock;
  Session& session;

  bool durable() const { return session.syncMode() == SyncMode::Durable; }
  IoCounters& counters() const { return session.ioCounters(); }
};

inline Env envOf(const OpenOptions& options) {
  return Env{options.fileSystem ? *options.fileSystem : port::defaultFileSystem(),
             options.clock ? *options.clock : port::systemClock(),
             options.session ? *options.session : Session::defaultSession()};
}

}  // namespace quorvane::engine::paradox
