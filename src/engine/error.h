// The one exception type of the table engine.
//
// Every failure of the engine, of the import procedures and of the command
// line is reported by throwing EngineError. The message is complete and meant
// for the user: it names the table (its file name) and, where it applies, the
// field or the index, e.g.
//   NART.DB: no index named "CodExtern"
//   NARTPIC.DB: field "Descriere" not found
//   NART: Cannot perform this operation on a closed dataset
// The kind lets callers tell a few cases apart without parsing the message.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvane::engine {

enum class ErrorKind {
  General,
  Closed,            // an operation on a closed table
  NotFound,          // a file, field or index that does not exist
  Damaged,           // a file that breaks the format's invariants
  Unsupported,       // a valid file using something we do not handle
  ReadOnly,          // a write to a table that can only be read
  Locked,            // a row or table held by another process
  KeyViolation,      // a duplicate primary key at Post
  RequiredField,     // a required field left blank at Post
  Conversion,        // a value that the field cannot take
  PasswordRequired,  // an encrypted table opened without the right password
  Io,                // the operating system refused a read or write
};

class EngineError : public std::runtime_error {
 public:
  explicit EngineError(const std::string& message, ErrorKind kind = ErrorKind::General)
      : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

// "<subject>: <problem>", the shape of every engine message about a table.
inline EngineError tableError(std::string_view subject, std::string_view problem,
                              ErrorKind kind = ErrorKind::General) {
  std::string message(subject);
  message += ": ";
  message += problem;
  return EngineError(message, kind);
}

}  // namespace quorvane::engine
