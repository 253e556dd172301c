// quorvane-cli upsert TABLE FIELD=VALUE...: finds the row by the primary-key
// fields given, edits it (or appends it when there is none), sets the other
// fields given, and posts. Prints "edited" or "appended".
//
// Values are text, converted by each field's own rules (as AsString :=
// converts): integers in decimal (or the hex forms), dates as YYYY-MM-DD,
// times as HH:MM:SS, logicals as True/False, numbers with a '.'; an empty
// value blanks the field.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/table.h"
#include "tools/command.h"
#include "tools/table_args.h"

namespace quorvane::cli {

namespace {

using engine::EngineError;
using engine::ErrorKind;
using engine::Table;

struct Assignment {
  int field = -1;
  std::string value;
};

// True when the current row's field holds what `text` gives that field.
bool holds(Table& table, int field, const std::string& text) {
  const engine::Field f = table.fields(field);
  const engine::Value v = f.value();
  if (text.empty() || v.isNull()) return text.empty() && v.isNull();
  if (engine::isIntegerType(f.def().type)) {
    const auto n = engine::parseIntegerText(text);
    return n && v.kind() == engine::Value::Kind::Integer && *n == v.int64();
  }
  if (v.kind() == engine::Value::Kind::Float) {
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && d == v.number();
  }
  return v.toText() == text;
}

bool keyMatches(Table& table, const std::vector<Assignment>& key) {
  for (const auto& a : key)
    if (!holds(table, a.field, a.value)) return false;
  return true;
}

// Stands on the row whose key fields hold the given values; false when none.
bool findRow(Table& table, const std::vector<Assignment>& key) {
  if (!table.findKey(engine::Key(key.front().value))) return false;
  if (key.size() == 1) return true;
  // The search covers the leading field; the rows with that leading value
  // follow one another in key order.
  const std::string leading = table.fields(key.front().field).asString();
  for (;;) {
    if (keyMatches(table, key)) return true;
    table.next();
    if (table.eof() || table.fields(key.front().field).asString() != leading) return false;
  }
}

int runUpsert(const std::vector<std::string>& args) {
  ParsedArgs parsed = parseArgs(args, kTableOptions);
  if (parsed.positional.size() < 2) throw EngineError("usage: quorvane-cli upsert TABLE FIELD=VALUE...");
  engine::OpenOptions options = openOptionsFrom(parsed);
  Table table("upsert");
  table.setTableName(parsed.positional[0]);
  table.setPasswordCallback(options.password);
  if (options.codePage) table.setCodePageOverride(options.codePage);
  table.open();

  const int keyFields = table.info().keyFieldCount;
  if (keyFields == 0) throw EngineError(table.tableName() + ": the table has no primary key to find the row by");
  std::vector<Assignment> key(static_cast<size_t>(keyFields)), others;
  for (size_t i = 1; i < parsed.positional.size(); ++i) {
    const std::string& arg = parsed.positional[i];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) throw EngineError("\"" + arg + "\" is not FIELD=VALUE");
    const engine::Field field = table.fieldByName(arg.substr(0, eq));
    Assignment a{field.index(), arg.substr(eq + 1)};
    if (a.field < keyFields) {
      if (key[static_cast<size_t>(a.field)].field >= 0) throw EngineError("the field \"" + field.name() + "\" is given twice");
      key[static_cast<size_t>(a.field)] = a;
    } else {
      others.push_back(a);
    }
  }
  for (int k = 0; k < keyFields; ++k)
    if (key[static_cast<size_t>(k)].field < 0)
      throw EngineError("the key field \"" + table.fields(k).name() + "\" must be given");

  // Another program may append the same key between the search and the
  // Post; the second attempt then finds it and edits it.
  for (int attempt = 1;; ++attempt) {
    const bool found = findRow(table, key);
    if (found) {
      table.edit();
    } else {
      table.append();
      for (const auto& a : key) table.fields(a.field).setAsString(a.value);
    }
    for (const auto& a : others) table.fields(a.field).setAsString(a.value);
    try {
      table.post();
    } catch (const EngineError& e) {
      table.cancel();
      if (e.kind() != ErrorKind::KeyViolation || found || attempt > 1) throw;
      continue;
    }
    std::printf("%s\n", found ? "edited" : "appended");
    return kExitOk;
  }
}

}  // namespace

QUORVANE_COMMAND("upsert", "upsert [--password -] TABLE FIELD=VALUE...", runUpsert);

}  // namespace quorvane::cli
