/*
 * Turns the table options shared by the verbs into OpenOptions, chiefly by choosing where a
 * password comes from. With "--password -" one line of standard input is read at once and kept in
 * the callback; otherwise, on a terminal, the callback prompts when it is called. With neither, no
 * callback is set.
 */
#include "tools/table_args.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "engine/error.h"

namespace quorvane::cli {

namespace {

std::optional<std::string> readLine(bool hideEcho) {
  termios saved{};
  bool restored = false;
  if (hideEcho && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    restored = true;
  }
  std::string line;
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  // The user's Enter was not echoed either, so the line break is written here once the saved
  // terminal settings are back.
  if (restored) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << "\n";
  }
  if (!ok) return std::nullopt;
  return line;
}

}  // namespace

engine::OpenOptions openOptionsFrom(const ParsedArgs& args) {
  engine::OpenOptions options;
  if (const std::string* cp = args.option("codepage")) {
    try {
      options.codePage = std::stoi(*cp);
    } catch (const std::exception&) {
      throw engine::EngineError("--codepage needs a code page number, e.g. 1250");
    }
  }
  if (const std::string* pw = args.option("password")) {
    // A password given on the command line would show in every user's list
    // of processes, so it comes through standard input only.
    if (*pw != "-")
      throw engine::EngineError("--password takes \"-\" and reads the password from standard input");
    auto line = readLine(false);
    std::string given = line ? *line : std::string();
    options.password = [given](const std::string&, int attempt) -> std::optional<std::string> {
      // The same line would fail again, so a second attempt gives up. The terminal prompt below
      // allows three.
      if (attempt > 1) return std::nullopt;
      return given;
    };
  } else if (isatty(STDIN_FILENO) && isatty(STDERR_FILENO)) {
    options.password = [](const std::string& table, int attempt) -> std::optional<std::string> {
      if (attempt > 3) return std::nullopt;
      std::cerr << (attempt > 1 ? "Wrong password. " : "") << "Password for " << table << ": " << std::flush;
      return readLine(true);
    };
  }
  return options;
}

}  // namespace quorvane::cli
