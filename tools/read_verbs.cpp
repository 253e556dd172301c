// The reading verbs: info, dump, find, check.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/open.h"
#include "engine/port/file.h"
#include "tools/command.h"
#include "tools/table_args.h"

namespace quorvane::cli {

namespace {

using engine::Cursor;
using engine::TableInfo;

// Output through one large stdio buffer: dump writes millions of short pieces.
class Output {
 public:
  // setvbuf must come before anything is written to stdout, so a verb creates its Output just
  // ahead of the header. The null pointer leaves the 65536-byte buffer to the C library.
  Output() { std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16); }
  void put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }
  void put(char c) { std::fputc(c, stdout); }
};

// Joins the flags with commas and leaves out what a primary index implies: it is listed without
// "unique" and without either maintenance word. A unique, maintained secondary index gives
// "unique,maintained"; a plain primary one gives "primary".
std::string indexFlags(const engine::IndexDef& index) {
  std::string flags;
  auto add = [&](const char* f) {
    if (!flags.empty()) flags += ",";
    flags += f;
  };
  if (index.primary) add("primary");
  if (index.unique && !index.primary) add("unique");
  if (index.caseInsensitive) add("case-insensitive");
  if (index.descending) add("descending");
  if (!index.primary) add(index.maintained ? "maintained" : "non-maintained");
  return flags;
}

void printInfo(const TableInfo& info) {
  std::printf("table: %s\n", engine::port::fileNameOf(info.path).c_str());
  std::printf("format: %s\n", info.format.c_str());
  if (info.blockSize > 0) std::printf("block size: %d\n", info.blockSize);
  std::printf("records: %lld\n", static_cast<long long>(info.headerRecordCount));
  std::printf("code page: %d\n", info.codePage);
  std::printf("language driver: %s\n", info.languageDriver.empty() ? "-" : info.languageDriver.c_str());
  std::printf("encrypted: %s\n", info.encrypted ? "yes" : "no");
  if (info.writeProtected) std::printf("write-protected: yes\n");
  std::printf("fields: %zu\n", info.fields.size());
  for (size_t i = 0; i < info.fields.size(); ++i) {
    const auto& f = info.fields[i];
    std::printf("  %zu\t%s\t%s (%s)\t%d", i, f.name.c_str(), engine::fieldTypeName(f.type), f.typeCode.c_str(),
                f.size);
    // Decimals follow the size after a comma, so size 10 with 2 decimals prints "10,2"; zero
    // decimals print the size alone.
    if (f.decimals) std::printf(",%d", f.decimals);
    std::printf("\n");
  }
  std::printf("key fields: %d\n", info.keyFieldCount);
  std::printf("indexes: %zu\n", info.indexes.size());
  for (const auto& index : info.indexes) {
    std::string fields;
    for (int f : index.fields) {
      if (!fields.empty()) fields += ",";
      // A field number outside the table's fields is printed as it stands instead of being used as
      // a subscript: with 5 fields, number 7 becomes "#7" and -1 becomes "#-1". The sign is tested
      // first, because the cast to size_t would turn a negative number into a huge one.
      fields += f >= 0 && static_cast<size_t>(f) < info.fields.size() ? info.fields[static_cast<size_t>(f)].name
                                                                      : "#" + std::to_string(f);
    }
    std::printf("  %s\t%s\t%s\t%s\n", index.primary ? "(primary)" : index.name.c_str(), fields.c_str(),
                indexFlags(index).c_str(), index.fileName.c_str());
  }
  for (const auto& note : info.notes) std::printf("%s\n", note.c_str());
}

void writeHeader(Output& out, const TableInfo& info) {
  for (size_t i = 0; i < info.fields.size(); ++i) {
    // Tabs go between columns, not after the last, here and in writeRow. Both take the column
    // count from the same TableInfo, so header and rows line up.
    if (i) out.put('\t');
    out.put(engine::escapeDumpText(info.fields[i].name));
  }
  out.put('\n');
}

// Prints the record the cursor stands on and does not move it, so the caller must have placed it
// with a successful first(), next() or findKey().
void writeRow(Output& out, Cursor& cursor) {
  const size_t n = cursor.info().fields.size();
  for (size_t i = 0; i < n; ++i) {
    if (i) out.put('\t');
    out.put(cursor.read(static_cast<int>(i)).toDumpText());
  }
  out.put('\n');
}

int runInfo(const std::vector<std::string>& args) {
  ParsedArgs parsed = parseArgs(args, kTableOptions);
  if (parsed.positional.size() != 1) throw engine::EngineError("usage: quorvane-cli info TABLE");
  auto cursor = engine::openCursor(parsed.positional[0], engine::TableType::Default, openOptionsFrom(parsed));
  printInfo(cursor->info());
  return kExitOk;
}

int runDump(const std::vector<std::string>& args) {
  // kTableOptions is shared by the verbs here, so the extra option goes into a copy.
  std::vector<std::string> valued = kTableOptions;
  valued.push_back("index");
  ParsedArgs parsed = parseArgs(args, valued);
  if (parsed.positional.size() != 1) throw engine::EngineError("usage: quorvane-cli dump [--index NAME] TABLE");
  engine::OpenOptions options = openOptionsFrom(parsed);
  // Without --index, indexName keeps its default from OpenOptions.
  if (const std::string* index = parsed.option("index")) options.indexName = *index;
  options.readOnly = true;
  // Every row of one state of the table, however long the output takes
  // while others write.
  options.snapshot = engine::OpenOptions::Snapshot::SelectedOrder;
  auto cursor = engine::openCursor(parsed.positional[0], engine::TableType::Default, options);
  Output out;
  writeHeader(out, cursor->info());
  // first() returning false skips the loop, so a table with no rows to give prints just the header
  // line.
  for (bool more = cursor->first(); more; more = cursor->next()) writeRow(out, *cursor);
  std::fflush(stdout);
  return kExitOk;
}

int runFind(const std::vector<std::string>& args) {
  std::vector<std::string> valued = kTableOptions;
  valued.push_back("index");
  ParsedArgs parsed = parseArgs(args, valued);
  if (parsed.positional.size() != 2) throw engine::EngineError("usage: quorvane-cli find [--index NAME] TABLE KEY");
  engine::OpenOptions options = openOptionsFrom(parsed);
  if (const std::string* index = parsed.option("index")) options.indexName = *index;
  options.readOnly = true;
  auto cursor = engine::openCursor(parsed.positional[0], engine::TableType::Default, options);
  // KEY is passed as one piece of text, even when the index has several fields. A miss returns
  // before any header is written and exits with 1, which a script can tell from the 2 of an error.
  if (!cursor->findKey(engine::Key(parsed.positional[1]))) {
    std::printf("not found\n");
    return kExitNo;
  }
  Output out;
  writeHeader(out, cursor->info());
  writeRow(out, *cursor);
  std::fflush(stdout);
  return kExitOk;
}

int runCheck(const std::vector<std::string>& args) {
  ParsedArgs parsed = parseArgs(args, kTableOptions, {"discard-journal"});
  if (parsed.positional.size() != 1)
    throw engine::EngineError("usage: quorvane-cli check [--discard-journal] TABLE");
  engine::OpenOptions options = openOptionsFrom(parsed);
  // Discarding is the one write of this verb, and only when asked for.
  if (parsed.flag("discard-journal"))
    std::printf("%s\n", engine::discardJournal(parsed.positional[0], engine::TableType::Default, options).c_str());
  // Set only now because the discard above writes: it gets the options without this restriction,
  // while the check itself opens for reading. The discard also runs first so that the check sees
  // the table as the discard left it.
  options.readOnly = true;
  // One state of the family, checked whole: a Post of another writer made
  // meanwhile is not damage.
  options.snapshot = engine::OpenOptions::Snapshot::Whole;
  std::vector<std::string> problems = engine::checkTable(parsed.positional[0], engine::TableType::Default, options);
  for (const auto& p : problems) std::printf("%s\n", p.c_str());
  if (problems.empty()) {
    std::printf("ok\n");
    return kExitOk;
  }
  // The problems come first, one per line, and their count ends the output. Damage found is exit
  // code 1, while a check that could not be carried out throws and ends as 2 in main().
  std::printf("%zu\n", problems.size());
  return kExitNo;
}

}  // namespace

// These usage lines feed the verb list and --help. The run functions throw shorter usage texts of
// their own when the positional arguments are wrong in number.
QUORVANE_COMMAND("info", "info [--password -] [--codepage N] TABLE", runInfo);
QUORVANE_COMMAND("dump", "dump [--index NAME] [--password -] [--codepage N] TABLE", runDump);
QUORVANE_COMMAND("find", "find [--index NAME] [--password -] TABLE KEY", runFind);
QUORVANE_COMMAND("check", "check [--discard-journal] [--password -] TABLE", runCheck);

}  // namespace quorvane::cli
