// The import run, headless: small company databases made with the engine, an
// import table per case, and the run driven the way the main window drives
// it (the same table objects across runs, hooks for the bar and the stop).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

#include "data/import_run.h"
#include "data/matching.h"
#include "data/table_access.h"
#include "engine/dbf/dbf_writer.h"
#include "engine/error.h"
#include "engine/open.h"
#include "engine/paradox/create.h"
#include "tests/support/test_support.h"

namespace quorvane::data {
namespace {

using engine::ErrorKind;
using engine::FieldType;
using test::ScratchDir;
namespace px = engine::paradox;

// makeCompany writes these four members to the fields of NART in this order. Every test company
// gets the same kArticles rows, so the expected results can name article codes directly.
struct Article {
  int32_t cod;
  std::string denumire, codExtern, codIntern;
};

// Article 7 is named like a code; article 50 has a code that fills its field
// (CodExtern is 20 characters) and a name with Romanian letters.
const std::vector<Article> kArticles = {
    {1, "Articol 000001", "E000001", "I000001"},  {2, "Articol 000002", "E000002", "I000002"},
    {3, "Articol 000003", "E000003", "I000003"},  {7, "42a", "E42A", "I42A"},
    {42, "Articol 000042", "E000042", "I000042"}, {50, "Șurub înecat", "EXTERN-DOUAZECI-CAR1", "I000050"},
};

// With the defaults, articles 2 and 42 start with a note and the others have none. A match on 2 or
// 42 therefore edits a row and counts as modified, while the first match on 1, 3, 7 or 50 appends
// one and counts as added. Many expected counters below rest on this.
struct CompanyOptions {
  // When false, the CodExtern field is still there and filled; just its index is missing, so
  // selecting that index is what fails.
  bool codExternIndex = true;
  FieldType codeType = FieldType::Long;  // of both tables' Cod
  // Descriere is a memo unless alphaNote gives it as Alpha of that size;
  // without noteField the notes table has a field "Nota" in its place.
  std::optional<int> alphaNote;
  // When false this takes precedence over alphaNote: makeCompany tests it first and never looks at
  // the size.
  bool noteField = true;
  std::map<int32_t, std::string> notes = {{2, "Nota veche 2"}, {42, "Nota veche 42"}};
};

// The table is a local object, so it is gone again before the caller opens the same path in a run.
// Nothing is posted here after `fill` returns, so `fill` has to append and post each of its rows
// itself.
void appendRows(const std::string& path, const std::function<void(engine::Table&)>& fill) {
  engine::Table table("T");
  table.setTableType(engine::TableType::Paradox);
  table.setTableName(path);
  table.open();
  fill(table);
}

// A company folder below `root` holding NART.DB and NARTPIC.DB.
std::string makeCompany(const std::string& root, const std::string& shortName, const CompanyOptions& options = {}) {
  // Tests that switch companies build the path with the same CompanyDirFor call, so `root` and
  // `shortName` are enough to find this folder again.
  const std::string dir = CompanyDirFor(root, shortName);
  std::filesystem::create_directories(dir);
  px::TableSpec nart;
  nart.fields = {{"Cod", options.codeType},
                 {"Denumire", FieldType::Alpha, 60},
                 {"CodExtern", FieldType::Alpha, 20},
                 {"CodIntern", FieldType::Alpha, 20}};
  // Cod is the primary key. The empty index name stands for it, which is why a search by article
  // code leaves NART.indexName() as "".
  nart.keyFieldCount = 1;
  // The last value in each entry is true for Denumire alone. That is the difference the matching
  // cases check: "ARTICOL 000003" finds article 3 by name, while "e000003" finds nothing by
  // external code.
  nart.indexes = {{"Denumire", {"Denumire"}, true}, {"CodIntern", {"CodIntern"}, false}};
  if (options.codExternIndex) nart.indexes.push_back({"CodExtern", {"CodExtern"}, false});
  px::createTable(TablePath(dir, kArticleTableName), nart);
  appendRows(TablePath(dir, kArticleTableName), [](engine::Table& t) {
    for (const Article& a : kArticles) {
      t.append();
      t.fields(0).setAsInteger(a.cod);
      t.fields(1).setAsString(a.denumire);
      t.fields(2).setAsString(a.codExtern);
      t.fields(3).setAsString(a.codIntern);
      t.post();
    }
  });

  px::TableSpec notes;
  notes.fields = {{"Cod", options.codeType}};
  // The name of the second field decides whether a run can write at all. With "Nota" instead of
  // "Descriere" the run finds the article and takes the notes row, and then fails with NotFound on
  // looking up the field.
  if (!options.noteField)
    notes.fields.push_back({"Nota", FieldType::Alpha, 40});
  else if (options.alphaNote)
    notes.fields.push_back({"Descriere", FieldType::Alpha, *options.alphaNote});
  else
    notes.fields.push_back({"Descriere", FieldType::Memo, 60});
  notes.keyFieldCount = 1;
  px::createTable(TablePath(dir, kNotesTableName), notes);
  appendRows(TablePath(dir, kNotesTableName), [&](engine::Table& t) {
    for (const auto& [cod, note] : options.notes) {
      t.append();
      t.fields(0).setAsInteger(cod);
      t.fields(1).setAsString(note);
      t.post();
    }
  });
  return dir;
}

// The run sees these as the first and second field of the import table, identifier before note.
struct ImportRow {
  std::string identifier, note;
};

// A Paradox import table: an Alpha identifier (trailing blanks kept) and a
// memo note.
std::string makeImport(const std::string& path, const std::vector<ImportRow>& rows) {
  // No key field is set here, unlike in makeCompany. The same identifier may therefore appear in
  // several rows, and the rows are read back in the order given, which the tests for "the later
  // note wins" need.
  px::TableSpec spec;
  spec.fields = {{"Identificator", FieldType::Alpha, 80}, {"Nota", FieldType::Memo, 30}};
  px::createTable(path, spec);
  appendRows(path, [&](engine::Table& t) {
    for (const ImportRow& r : rows) {
      t.append();
      t.fields(0).setAsString(r.identifier);
      t.fields(1).setAsString(r.note);
      t.post();
    }
  });
  return path;
}

// The notes table's rows (code -> note), and its soundness.
std::map<int32_t, std::string> notesOf(const std::string& companyDir) {
  // A damaged table is reported through EXPECT_EQ, so the rows are still read and returned and the
  // caller's comparison shows as well what the damage did to them.
  const std::string path = TablePath(companyDir, kNotesTableName);
  EXPECT_EQ(engine::checkTable(path, engine::TableType::Paradox, {}), std::vector<std::string>{}) << path;
  engine::OpenOptions options;
  // The window under test may still have its own notes table open on this file, so the check reads
  // through a separate cursor that cannot write.
  options.readOnly = true;
  auto cursor = engine::openCursor(path, engine::TableType::Paradox, options);
  // Cod is the key of the notes table, so a code occurs once and the map loses no row.
  std::map<int32_t, std::string> notes;
  for (bool more = cursor->first(); more; more = cursor->next())
    notes[cursor->read(0).toInt32("Cod")] = cursor->read(1).toText();
  return notes;
}

// What the run said of one record, through its hooks.
struct Said {
  // Numbers start at 1, in the order of handling. `article` stays empty for an ignored record. The
  // defaulted comparison lets whole lists be compared, such as those of a dry run and the real run
  // after it.
  int64_t number;
  std::string identifier;
  RecordOutcome outcome;
  std::optional<int32_t> article;
  IgnoredBecause why;
  bool operator==(const Said&) const = default;
};

// GoogleTest finds this overload by its name and argument type and uses it to print a failed
// comparison. The two enums appear as their numbers and a missing article as "-".
void PrintTo(const Said& s, std::ostream* os) {
  *os << "{" << s.number << " '" << s.identifier << "' outcome " << static_cast<int>(s.outcome) << " article "
      << (s.article ? std::to_string(*s.article) : "-") << " why " << static_cast<int>(s.why) << "}";
}

// Filled partly by the hooks while the run goes on and partly after it ends, so a run that fails
// still leaves the records and counters it got to.
struct Outcome {
  int32_t ignored = 0, modified = 0, added = 0;
  std::vector<Said> records;  // in the order the run handled them
  // Empty after a run that ended well, and also after one that failed before it took up a record,
  // as with a closed import table.
  std::optional<std::pair<int64_t, std::string>> failedRecord;  // number and identifier
  std::string summary;
  // Set together with `message`, and just when the run threw an EngineError. An empty value means
  // the run returned, whether it reached the end or was stopped.
  std::optional<ErrorKind> error;
  std::string message;
  // Stays -1 if the run fails before it calls `started`, which tells that failure apart from an
  // empty import table, where the total is 0.
  int32_t total = -1;        // what the bar was given as its maximum
  // A record that fails is not counted: with a failure on the third record this stays at 2.
  int processed = 0;         // records handed on
  std::string counterText;   // the counter after the last record
  std::vector<std::string> indexAfterRecord;  // NART's selected index after each record
};

// The main window's side of a run: its four tables (NART starts with
// "Denumire" selected), its ImportState, and what it does after each record.
struct Window {
  // The names given here open the error messages, and tests compare whole texts such as "NART:
  // Cannot perform this operation on a closed dataset". The objects outlive a run, so the index
  // that one run leaves selected on NART is the one the next run opens the table with.
  engine::Table Import{"Import"}, NART{"NART"}, NARTPIC{"NARTPIC"};
  // Kept from run to run, so counters of an earlier run are still in it when the next one starts,
  // and the run has to reset them.
  ImportState state;
  // What other handlers do in the message pass after a record.
  std::function<void(Window&, int processed)> duringMessages;
  Window() { NART.setIndexName("Denumire"); }

  // ASSERT_TRUE inside a helper leaves the helper, not the test. After a failure here the test
  // goes on with whatever state Import is in.
  void chooseFile(const std::string& path) { ASSERT_TRUE(OpenTableFile(Import, path)) << path; }

  // Runs one import and gathers everything it reported. `stopAfter` is compared with the number of
  // records done, which starts at 0 and only grows, so the default of -1 never asks for a stop.
  Outcome run(const std::string& companyDir, const std::string& mode, int stopAfter = -1,
              RunKind kind = RunKind::Write) {
    state.CompanyDir = companyDir;
    state.IdentMode = mode;
    Outcome o;
    bool stop = false;
    RunHooks hooks;
    hooks.started = [&](int32_t total) { o.total = total; };
    hooks.recordDone = [&] {
      // The count goes up here and is read in processMessages, so the run must call this hook
      // first for each record. In the other order a stop after 7 would be noticed only with 8
      // records processed.
      ++o.processed;
      o.counterText = FormatCount(o.processed);
      o.indexAfterRecord.push_back(NART.indexName());
    };
    hooks.processMessages = [&] {
      // Once true, `stop` stays true, although `processed` may move past `stopAfter`. The run
      // learns of it only by asking stopRequested, as it does of a stop button pressed during a
      // message pass.
      stop = stop || o.processed == stopAfter;
      if (duringMessages) duringMessages(*this, o.processed);
    };
    hooks.stopRequested = [&] { return stop; };
    // This hook comes before recordDone for the same record, so the record's number is one above
    // the count: the first record has number 1 while `processed` is still 0.
    hooks.recordHandled = [&](int64_t number, const std::string& identifier, const RecordResult& r) {
      EXPECT_EQ(number, o.processed + 1);
      o.records.push_back({number, identifier, r.outcome, r.article, r.why});
    };
    // The exception is left unused here because the run passes it on, and the catch block below
    // takes its kind and message from it.
    hooks.recordFailed = [&](int64_t number, const std::string& identifier, const std::exception&) {
      o.failedRecord.emplace(number, identifier);
    };
    try {
      RunImport({Import, NART, NARTPIC}, state, hooks, kind);
      // Reached only when the run returns, so `summary` stays empty after an error. It is also
      // empty when no record was ignored, so an empty summary alone does not show a failure.
      o.summary = RunSummary(state);
    } catch (const engine::EngineError& e) {
      // Other exception types are not caught. They leave the helper and make the test fail, so a
      // run that reports trouble in any form but an EngineError is noticed.
      o.error = e.kind();
      o.message = e.what();
    }
    // Read after the try block, so they are filled in for a run that ended in an error too. Tests
    // rely on that to see what was counted before the failing record.
    o.ignored = state.IgnoredCount;
    o.modified = state.ModifiedCount;
    o.added = state.AddedCount;
    return o;
  }
};

// No article in kArticles has the code 0, so the value is free to mean "no match" in the case
// table.
constexpr int32_t kIgnored = 0;

TEST(ImportRecord, EachModeFindsTheArticleThroughItsIndex) {
  struct Case {
    const char* mode;
    std::string identifier;
    int32_t article;  // kIgnored: counted as ignored, nothing written
  };
  // The code mode takes leading blanks, a plus or minus sign, and the hexadecimal prefixes "$",
  // "x" and "0x": "$2A" is 2 * 16 + 10 = 42. A trailing blank, a tab, or a sign before a
  // hexadecimal prefix makes the text no integer. "2147483648" is one above the largest 32-bit
  // value and is refused as well.
  const std::vector<Case> cases = {
      {kModeArticleCode, "42", 42},
      {kModeArticleCode, "  42", 42},
      {kModeArticleCode, "0042", 42},
      {kModeArticleCode, "+42", 42},
      {kModeArticleCode, "$2A", 42},
      {kModeArticleCode, "x2A", 42},
      {kModeArticleCode, "0x2A", 42},
      {kModeArticleCode, "42 ", kIgnored},
      {kModeArticleCode, "4 2", kIgnored},
      {kModeArticleCode, "42a", kIgnored},
      {kModeArticleCode, "", kIgnored},
      {kModeArticleCode, "   ", kIgnored},
      {kModeArticleCode, "-$2A", kIgnored},
      {kModeArticleCode, "+0x2A", kIgnored},
      {kModeArticleCode, "\t42", kIgnored},
      {kModeArticleCode, "2147483648", kIgnored},
      {kModeArticleCode, "43", kIgnored},         // an integer that names no article
      {kModeArticleCode, "-42", kIgnored},
      {"cod 0 nart", "7", 7},                     // any other caption searches the primary index
      {"", "$7", 7},
      {kModeName, "42a", 7},                      // no integer test: the text is the key
      {kModeName, "Articol 000003", 3},
      {kModeName, "ARTICOL 000003", 3},           // the name index ignores letter case
      {kModeName, "ȘURUB ÎNECAT", 50},
      {kModeName, "Articol 000003 ", kIgnored},
      {kModeName, "42", kIgnored},
      {kModeName, "", kIgnored},
      {kModeExternalCode, "E000003", 3},
      {kModeExternalCode, "e000003", kIgnored},   // this index tells letter case apart
      {kModeExternalCode, "I000003", kIgnored},
      {kModeExternalCode, "EXTERN-DOUAZECI-CAR1", 50},
      {kModeExternalCode, "EXTERN-DOUAZECI-CAR1 si inca ceva", 50},  // cut to the field's 20 characters
      {kModeExternalCode, "EXTERN-DOUAZECI-CAR", kIgnored},
      {kModeInternalCode, "I42A", 7},
      {kModeInternalCode, "E42A", kIgnored},
  };
  ScratchDir root;
  const std::string company = makeCompany(root.path(), "FIRMA");
  Window window;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ": '" + c.identifier + "'");
    // Each case has a note text of its own, so a note left by an earlier case on the same article
    // cannot pass for the one this case should write. The same number names the import file.
    const std::string note = "nota " + std::to_string(++n);
    window.chooseFile(makeImport(root.file("import" + std::to_string(n) + ".db"), {{c.identifier, note}}));
    // The company is shared by all cases and keeps their notes, so the expected table is read just
    // before the run and changed in one place at most.
    std::map<int32_t, std::string> expected = notesOf(company);
    if (c.article != kIgnored) expected[c.article] = note;
    const Outcome o = window.run(company, c.mode);
    ASSERT_FALSE(o.error) << o.message;
    EXPECT_EQ(o.ignored, c.article == kIgnored ? 1 : 0);
    // The two are added together because the answer depends on earlier cases: the first case that
    // finds article 7 appends its row, and the later ones edit it.
    EXPECT_EQ(o.modified + o.added, c.article == kIgnored ? 0 : 1);
    ASSERT_EQ(o.records.size(), 1u);
    EXPECT_EQ(o.records[0].article, c.article == kIgnored ? std::nullopt : std::optional<int32_t>(c.article));
    EXPECT_EQ(notesOf(company), expected);
  }
}

TEST(ImportRecord, AKeyTheKeyFieldCannotHoldEndsTheRunAndKeepsEarlierRows) {
  // The integer test lets these through; the key field cannot hold them.
  struct Case {
    FieldType codeType;
    const char* identifier;
  };
  // 40000 is above 32767, the largest value of a 16-bit field. -2147483648 fits a 32-bit integer,
  // but the Long key field refuses it.
  for (const Case& c : {Case{FieldType::Long, "-2147483648"}, Case{FieldType::Short, "40000"}}) {
    SCOPED_TRACE(c.identifier);
    ScratchDir root;
    CompanyOptions options;
    options.codeType = c.codeType;
    const std::string company = makeCompany(root.path(), "FIRMA", options);
    Window window;
    window.chooseFile(makeImport(root.file("i.db"),
                                 {{"1", "scrisa"}, {"99", "ignorata"}, {c.identifier, "x"}, {"3", "niciodata"}}));
    const Outcome o = window.run(company, kModeArticleCode);
    ASSERT_EQ(o.error, ErrorKind::Conversion) << o.message;
    EXPECT_NE(o.message.find("out of range"), std::string::npos) << o.message;
    // Records "1" and "99" are complete, the third throws before it is counted, and the fourth is
    // never reached.
    EXPECT_EQ(o.processed, 2);
    EXPECT_EQ(o.ignored, 1);
    EXPECT_EQ(o.added, 1);
    // Nothing is rolled back: the note written for article 1 stays although the run ended in an
    // error.
    EXPECT_EQ(notesOf(company),
              (std::map<int32_t, std::string>{{1, "scrisa"}, {2, "Nota veche 2"}, {42, "Nota veche 42"}}));
  }
}

// Runs the same eight records against a memo field and against an Alpha field of 30 characters.
// The counters must agree, and only the long note may be stored differently.
TEST(ImportRun, NotesAreEditedOrAppendedAndTheLaterNoteWins) {
  // The first 30 characters, "Livrare in 3 zile lucratoare d", are plain ASCII. The test can
  // therefore cut the UTF-8 text with substr(0, 30) and get the same result as a field that counts
  // characters.
  const std::string longNote = "Livrare in 3 zile lucratoare din depozit; " + std::string(300, 'x') +
                               " — țeavă, șurub, garanție";
  // Code page 1250 holds only the cedilla forms of the Romanian s and t.
  const std::string storedLongNote = "Livrare in 3 zile lucratoare din depozit; " + std::string(300, 'x') +
                                     " — ţeavă, şurub, garanţie";
  for (const std::optional<int> alphaNote : {std::optional<int>(), std::optional<int>(30)}) {
    SCOPED_TRACE(alphaNote ? "Alpha note" : "memo note");
    ScratchDir root;
    CompanyOptions options;
    options.alphaNote = alphaNote;
    const std::string company = makeCompany(root.path(), "FIRMA", options);
    Window window;
    window.chooseFile(makeImport(root.file("i.db"), {
                                                        {"Articol 000001", "Prima notă, cu diacritice: ăâîșț"},
                                                        {"Articol 000002", ""},  // an existing note emptied
                                                        {"Articol 000042", "Întâi"},
                                                        {"Nimic", "ignorată"},
                                                        {"Articol 000042", "Apoi: a doua notă câștigă"},
                                                        {"Articol 000003", ""},  // a new row with an empty note
                                                        {"42a", longNote},
                                                        {"Articol 000001", "Tot prima, scrisă din nou"},
                                                    }));
    const Outcome o = window.run(company, kModeName);
    ASSERT_FALSE(o.error) << o.message;
    EXPECT_EQ(o.total, 8);
    EXPECT_EQ(o.processed, 8);
    EXPECT_EQ(o.counterText, "0008");
    // "Nimic" is the one ignored. Four records edit a row: article 2, both for 42, and the second
    // for article 1, whose row the first record had appended. The rows for 1, 3 and 7 are added.
    EXPECT_EQ(o.ignored, 1);
    EXPECT_EQ(o.modified, 4);
    EXPECT_EQ(o.added, 3);
    EXPECT_EQ(o.summary,
              "Au fost ignorate 1 inregistrari\ndeoarece ele nu au fost gasite in NART!\n"
              "Au fost modificate 4 observatii si adaugate 3");
    // An Alpha note takes the text cut to its size; a memo the whole text.
    const std::string kept = alphaNote ? longNote.substr(0, 30) : storedLongNote;
    EXPECT_EQ(notesOf(company), (std::map<int32_t, std::string>{{1, "Tot prima, scrisă din nou"},
                                                                 {2, ""},
                                                                 {3, ""},
                                                                 {7, kept},
                                                                 {42, "Apoi: a doua notă câştigă"}}));
  }
}

TEST(ImportRun, TheSummaryFollowsTheCountersOfThisRunOnly) {
  struct Case {
    const char* what;
    const char* mode;
    std::vector<ImportRow> rows;
    int32_t ignored, modified, added;
    std::string summary;
  };
  // The summary has three forms. It is empty when nothing was ignored, the fixed message when
  // everything was, and the counters in words otherwise. An empty import table counts as nothing
  // ignored and so gives the empty text, not the fixed message.
  const std::vector<Case> cases = {
      {"every record matched", kModeExternalCode, {{"E000003", "a"}, {"E000002", "b"}}, 0, 1, 1, ""},
      {"every record ignored", kModeExternalCode, {{"e000001", "a"}, {"X", "b"}}, 2, 0, 0, kNothingDoneMessage},
      {"some ignored", kModeInternalCode, {{"I000003", "a"}, {"X", "b"}, {"I000042", "c"}}, 1, 1, 1,
       "Au fost ignorate 1 inregistrari\ndeoarece ele nu au fost gasite in NART!\n"
       "Au fost modificate 1 observatii si adaugate 1"},
      {"an empty import table", kModeName, {}, 0, 0, 0, ""},
  };
  ScratchDir root;
  Window window;
  // A run before each case leaves counters that the case's run must not see.
  window.chooseFile(makeImport(root.file("before.db"), {{"X", "."}, {"Y", "."}, {"1", "."}}));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string company = makeCompany(root.path(), "F" + std::to_string(++n));
    window.chooseFile(root.file("before.db"));
    // Leaves two ignored and one added behind in the window's state. Its result is not looked at;
    // a run that failed to reset the counters would show these numbers in the case that follows.
    window.run(company, kModeArticleCode);
    window.chooseFile(makeImport(root.file("case" + std::to_string(n) + ".db"), c.rows));
    const Outcome o = window.run(company, c.mode);
    ASSERT_FALSE(o.error) << o.message;
    EXPECT_EQ(o.total, static_cast<int32_t>(c.rows.size()));
    EXPECT_EQ(o.processed, static_cast<int>(c.rows.size()));
    EXPECT_EQ(o.ignored, c.ignored);
    EXPECT_EQ(o.modified, c.modified);
    EXPECT_EQ(o.added, c.added);
    EXPECT_EQ(o.summary, c.summary);
  }
}

TEST(ImportRun, AStopAfterTheSeventhRecordThenARunFromTheStart) {
  ScratchDir root;
  const std::string company = makeCompany(root.path(), "FIRMA");
  std::vector<ImportRow> rows;
  for (int i = 1; i <= 12; ++i)  // codes 1, 2, 3 and 7 match; the others name no article
    rows.push_back({std::to_string(i), "nota " + std::to_string(i)});
  Window window;
  window.chooseFile(makeImport(root.file("i.db"), rows));

  const Outcome stopped = window.run(company, kModeArticleCode, 7);
  ASSERT_FALSE(stopped.error) << stopped.message;
  EXPECT_EQ(stopped.processed, 7);
  EXPECT_EQ(stopped.counterText, "0007");
  EXPECT_EQ(stopped.ignored, 3);  // 4, 5, 6
  EXPECT_EQ(stopped.modified, 1);  // 2
  EXPECT_EQ(stopped.added, 3);     // 1, 3, 7
  EXPECT_EQ(stopped.summary,
            "Au fost ignorate 3 inregistrari\ndeoarece ele nu au fost gasite in NART!\n"
            "Au fost modificate 1 observatii si adaugate 3");
  EXPECT_EQ(window.Import.fields(0).asString(), "8");  // the record after the last one handled

  // Import still stands on record 8, and the file is not chosen again, so the run itself must go
  // back to the first record. Codes 1, 3 and 7 got their rows in the stopped run, so now all four
  // matches are edits and the other 12 - 4 = 8 records are ignored.
  const Outcome again = window.run(company, kModeArticleCode);
  ASSERT_FALSE(again.error) << again.message;
  EXPECT_EQ(again.processed, 12);
  EXPECT_EQ(again.ignored, 8);
  EXPECT_EQ(again.modified, 4);
  EXPECT_EQ(again.added, 0);
  EXPECT_EQ(notesOf(company), (std::map<int32_t, std::string>{
                                  {1, "nota 1"}, {2, "nota 2"}, {3, "nota 3"}, {7, "nota 7"}, {42, "Nota veche 42"}}));
}

// The handlers change the window's tables or state in the message pass, while the run is under
// way. The run must take each next record from Import as it then stands, but keep the company and
// mode it started with.
TEST(ImportRun, HandlersRunBetweenRecordsActOnTheRunAsTheWindowsDo) {
  struct Case {
    const char* what;
    int after;  // the record after which the handler runs
    std::function<void(Window&, const std::string& root)> handler;
    int processed;
    int32_t ignored, modified, added;
    std::map<int32_t, std::string> written;
    bool summary;
  };
  // In the first case, records 1 and 99 come from the old table and both rows of alt.db follow, so
  // four are processed. In the third, moveTo counts from 0, so moveTo(3) is the fourth record,
  // "7", and the second and third are never handled. The summary there is empty because nothing
  // was ignored.
  const std::vector<Case> cases = {
      {"a file choice reopens Import on another table: its first record is next", 2,
       [](Window& w, const std::string& root) { ASSERT_TRUE(OpenTableFile(w.Import, root + "/alt.db")); },
       4, 1, 1, 2, {{1, "a1"}, {42, "b1"}, {3, "b2"}}, true},
      {"a file choice that fails leaves Import closed: the run goes to its summary", 2,
       [](Window& w, const std::string& root) { ASSERT_FALSE(OpenTableFile(w.Import, root + "/lipsa.db")); },
       2, 1, 0, 1, {{1, "a1"}}, true},
      {"a row chosen in the viewer's grid: the run goes on from it", 1,
       [](Window& w, const std::string&) { ASSERT_TRUE(w.Import.moveTo(3)); },
       2, 0, 0, 2, {{1, "a1"}, {7, "a4"}}, false},
      {"a company and mode choice: the run keeps the tables and index of its start", 1,
       [](Window& w, const std::string& root) {
         // Were the new mode taken up during the run, "3" and "7" would be searched as names and
         // ignored. Were the new folder taken up, their notes would land in ALTA.
         w.state.CompanyDir = CompanyDirFor(root, "ALTA");
         w.state.IdentMode = kModeName;
       },
       4, 1, 0, 3, {{1, "a1"}, {3, "a3"}, {7, "a4"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir root;
    const std::string company = makeCompany(root.path(), "FIRMA");
    const std::string other = makeCompany(root.path(), "ALTA");
    makeImport(root.file("alt.db"), {{"42", "b1"}, {"3", "b2"}});
    Window window;
    window.chooseFile(makeImport(root.file("i.db"), {{"1", "a1"}, {"99", "a2"}, {"3", "a3"}, {"7", "a4"}}));
    window.duringMessages = [&](Window& w, int processed) {
      if (processed == c.after) c.handler(w, root.path());
    };
    const Outcome o = window.run(company, kModeArticleCode);
    ASSERT_FALSE(o.error) << o.message;
    // The total is given once at the start, so it stays 4 even when a handler puts a table with
    // two records in its place.
    EXPECT_EQ(o.total, 4);
    EXPECT_EQ(o.processed, c.processed);
    EXPECT_EQ(o.ignored, c.ignored);
    EXPECT_EQ(o.modified, c.modified);
    EXPECT_EQ(o.added, c.added);
    EXPECT_EQ(o.summary.empty(), !c.summary);
    std::map<int32_t, std::string> expected = {{2, "Nota veche 2"}, {42, "Nota veche 42"}};
    for (const auto& [cod, note] : c.written) expected[cod] = note;
    EXPECT_EQ(notesOf(company), expected);
    EXPECT_EQ(notesOf(other), (std::map<int32_t, std::string>{{2, "Nota veche 2"}, {42, "Nota veche 42"}}));
  }
}

TEST(ImportRun, TheArticleIndexIsSwitchedOnceAtTheFirstRecordThatPassesTheIntegerTest) {
  ScratchDir root;
  const std::string company = makeCompany(root.path(), "FIRMA");
  Window window;
  int switches = 0;
  window.NART.addListener([&](engine::Table::Event e) {
    // An unmatched search does not move the table; an index change does.
    if (e == engine::Table::Event::Moved) ++switches;
  });
  struct Step {
    const char* mode;
    std::vector<ImportRow> rows;
    int switches;
    std::vector<std::string> indexAfterRecord;
  };
  // The steps share one NART and each starts with the index the step before left selected, so
  // their order matters. In the last step "X" and "4 2" fail the integer test before the index is
  // touched and still show "CodExtern"; "99" passes it and selects the primary index, and "98"
  // finds it already selected.
  const std::vector<Step> steps = {
      {kModeName, {{"X", ""}, {"Y", ""}}, 0, {"Denumire", "Denumire"}},
      {kModeExternalCode, {{"X", ""}, {"Y", ""}, {"Z", ""}}, 1, {"CodExtern", "CodExtern", "CodExtern"}},
      {kModeExternalCode, {{"X", ""}, {"Y", ""}}, 0, {"CodExtern", "CodExtern"}},  // opened with it
      {kModeArticleCode, {{"X", ""}, {"4 2", ""}, {"99", ""}, {"98", ""}}, 1, {"CodExtern", "CodExtern", "", ""}},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.mode);
    window.chooseFile(makeImport(root.file("i" + std::to_string(++n) + ".db"), s.rows));
    // Set back just before the run, so opening NART is within the count. The first step expects 0,
    // which holds only if opening a table does not raise Moved.
    switches = 0;
    const Outcome o = window.run(company, s.mode);
    ASSERT_FALSE(o.error) << o.message;
    EXPECT_EQ(switches, s.switches);
    EXPECT_EQ(o.indexAfterRecord, s.indexAfterRecord);
  }
}

TEST(ImportRun, ACompanyWhoseArticleTableLacksTheSelectedIndex) {
  ScratchDir root;
  const std::string full = makeCompany(root.path(), "PLIN");
  CompanyOptions lacking;
  lacking.codExternIndex = false;
  const std::string partial = makeCompany(root.path(), "PARTIAL", lacking);
  Window window;
  // One row matches by external code only and the other by name only, so each successful step
  // writes one note and its text tells which mode was used.
  window.chooseFile(makeImport(root.file("i.db"), {{"E000001", "prin cod extern"}, {"Articol 000001", "prin nume"}}));
  struct Step {
    std::string company;
    const char* mode;
    std::optional<ErrorKind> error;
    std::string message;
    int32_t written;
  };
  // Each step depends on the index name left by the one before. The two failures differ: in the
  // second step NART could not be opened, while in the fourth it is open under "Denumire" and
  // selecting the missing index fails.
  const std::vector<Step> steps = {
      {full, kModeExternalCode, std::nullopt, "", 1},
      // NART does not open with "CodExtern" selected: the first record stores
      // "Denumire" as its index name and then meets the closed table.
      {partial, kModeName, ErrorKind::Closed, "NART: Cannot perform this operation on a closed dataset", 0},
      {partial, kModeName, std::nullopt, "", 1},  // opens with "Denumire" now
      {partial, kModeExternalCode, ErrorKind::NotFound, "CodExtern", 0},
      {full, kModeName, std::nullopt, "", 1},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(++n));
    const Outcome o = window.run(s.company, s.mode);
    EXPECT_EQ(o.error, s.error) << o.message;
    // Searching for an empty text finds it at position 0, so this line says nothing about the
    // steps that expect no error; the comparison above covers those.
    EXPECT_NE(o.message.find(s.message), std::string::npos) << o.message;
    EXPECT_EQ(o.added + o.modified, s.written);
    if (s.error) {
      EXPECT_EQ(o.processed, 0);
    }
  }
  EXPECT_EQ(window.NART.indexName(), "Denumire");
  EXPECT_EQ(notesOf(partial),
            (std::map<int32_t, std::string>{{1, "prin nume"}, {2, "Nota veche 2"}, {42, "Nota veche 42"}}));
}

TEST(ImportRun, ARecordThatFailsAfterItsRowWasTakenLeavesNoLockBehind) {
  // A notes table without Descriere fails after the row has been put into
  // edit or insert mode. The run ends there, but the tables stay open until
  // the next run: the row must not stay locked against the accounting
  // system's users meanwhile.
  ScratchDir root;
  CompanyOptions options;
  options.noteField = false;
  options.notes = {{2, "veche"}};
  const std::string company = makeCompany(root.path(), "FIRMA", options);
  // Article 2 has a notes row, which the run puts into edit mode. Article 3 has none, so the run
  // starts an insert. Both ways must let go of the row after the failure.
  for (const char* identifier : {"Articol 000002", "Articol 000003"}) {
    SCOPED_TRACE(identifier);
    Window window;
    window.chooseFile(makeImport(root.file(std::string(identifier) + ".db"), {{"Nimic", "a"}, {identifier, "b"}}));
    const Outcome o = window.run(company, kModeName);
    EXPECT_EQ(o.error, ErrorKind::NotFound);
    EXPECT_NE(o.message.find("Descriere"), std::string::npos) << o.message;
    EXPECT_EQ(o.ignored, 1);
    EXPECT_EQ(o.modified, 0);  // a record that failed is not counted
    EXPECT_EQ(o.added, 0);
    // The window still has the table open here, so a lock left on the row would still be in force
    // when the second table object tries to edit it below.
    EXPECT_TRUE(window.NARTPIC.active());

    // Stands in for another user. Were the row still locked, edit or post would throw, and the
    // exception would fail the test.
    engine::Table other("NARTPIC");
    ASSERT_TRUE(OpenTableFile(other, TablePath(company, kNotesTableName)));
    ASSERT_TRUE(other.findKey(engine::Key(2)));
    other.edit();
    other.fields(1).setAsString("scrisa de altcineva");
    other.post();
  }
  // There is no row for article 3, so the insert that was begun for it left nothing behind.
  EXPECT_EQ(notesOf(company), (std::map<int32_t, std::string>{{2, "scrisa de altcineva"}}));
}

TEST(ImportRun, ACompanyFolderWithoutItsArticleTable) {
  ScratchDir root;
  const std::string company = makeCompany(root.path(), "FIRMA");
  std::filesystem::remove(TablePath(company, kArticleTableName));
  // The primary index file is removed together with its table, so that the folder looks as if NART
  // had never been there.
  std::filesystem::remove(company + "/NART.PX");
  Window window;

  // The first record that reaches the article search meets the closed table.
  window.chooseFile(makeImport(root.file("i.db"), {{"Articol 000001", "a"}, {"Articol 000002", "b"}}));
  // A table that does not open does not end the run by itself. The error comes from the first
  // search in it, and so belongs to a record.
  Outcome o = window.run(company, kModeName);
  EXPECT_EQ(o.error, ErrorKind::Closed);
  EXPECT_EQ(o.message, "NART: Cannot perform this operation on a closed dataset");
  EXPECT_EQ(o.processed, 0);
  EXPECT_EQ(o.ignored + o.modified + o.added, 0);

  // Identifiers that all fail the integer test reach no table at all.
  window.chooseFile(makeImport(root.file("j.db"), {{"abc", "a"}, {"4 2", "b"}, {"", "c"}}));
  o = window.run(company, kModeArticleCode);
  ASSERT_FALSE(o.error) << o.message;
  EXPECT_EQ(o.ignored, 3);
  EXPECT_EQ(o.summary, kNothingDoneMessage);
  EXPECT_FALSE(window.NART.active());
  EXPECT_EQ(notesOf(company), (std::map<int32_t, std::string>{{2, "Nota veche 2"}, {42, "Nota veche 42"}}));
}

TEST(ImportRun, ImportTablesTheRunCannotRead) {
  ScratchDir root;
  const std::string company = makeCompany(root.path(), "FIRMA");
  // One field: the run fails on reading the first record's note.
  px::TableSpec oneField;
  oneField.fields = {{"Cod", FieldType::Alpha, 10}};
  px::createTable(root.file("unu.db"), oneField);
  appendRows(root.file("unu.db"), [](engine::Table& t) {
    t.append();
    t.fields(0).setAsString("1");
    t.post();
  });
  {
    Window window;
    window.chooseFile(root.file("unu.db"));
    const Outcome o = window.run(company, kModeArticleCode);
    // The total is already 1 at this point, so the failure comes from the record itself and not
    // from opening the table or counting its rows.
    EXPECT_EQ(o.error, ErrorKind::NotFound) << o.message;
    EXPECT_EQ(o.total, 1);
    EXPECT_EQ(o.processed, 0);
  }
  // A closed import table: the record count fails before any table opens.
  {
    Window window;
    // No file was chosen for this window. The total of -1 below shows that the run never got as
    // far as calling `started`.
    const Outcome o = window.run(company, kModeArticleCode);
    EXPECT_EQ(o.error, ErrorKind::Closed);
    EXPECT_EQ(o.message, "Import: Cannot perform this operation on a closed dataset");
    EXPECT_EQ(o.total, -1);
    EXPECT_FALSE(window.NART.active());
    EXPECT_FALSE(window.NARTPIC.active());
  }
  // A FoxPro table whose memo file lost its end (the notes of the third and
  // fourth records): the two records before are written, then the run ends
  // with an error that names the damaged table.
  const std::string dbf = root.file("taiat.dbf");
  std::vector<engine::dbf::DbfRow> rows;
  // Each note is a little over 200 bytes long, so a cut of 300 bytes at the end of the memo file
  // reaches past the last note into the one before it.
  for (int code : {1, 2, 3, 42})
    rows.push_back({{std::to_string(code), "nota " + std::to_string(code) + " " + std::string(200, 'n')}, false});
  // The 'M' field puts the notes into a separate file beside the table, with the extension fpt,
  // which is the one cut short below.
  engine::dbf::writeDbfTable(dbf, {{"COD", 'C', 10}, {"NOTA", 'M'}}, rows, 1250);
  const std::string fpt = root.file("taiat.fpt");
  const std::string memo = test::readFile(fpt);
  test::writeFile(fpt, memo.substr(0, memo.size() - 300));
  {
    Window window;
    window.chooseFile(dbf);
    const Outcome o = window.run(company, kModeArticleCode);
    EXPECT_EQ(o.error, ErrorKind::Damaged);
    EXPECT_NE(o.message.find("taiat"), std::string::npos) << o.message;
    EXPECT_EQ(o.processed, 2);
    EXPECT_EQ(notesOf(company), (std::map<int32_t, std::string>{{1, rows[0].values[1]},
                                                                 {2, rows[1].values[1]},
                                                                 {42, "Nota veche 42"}}));
  }
}

// Every file below `dir`, by path, with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& dir) {
  // Comparing two of these maps shows a file that was added, removed or changed in any byte.
  // Directories are left out, so a new empty folder would go unnoticed.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path().string()] = test::readFile(entry.path().string());
  return files;
}

TEST(ImportRun, EachRecordSaysWhatBecameOfItAndADryRunSaysItFirst) {
  using O = RecordOutcome;
  constexpr auto kNone = IgnoredBecause::Nothing, kNoArticle = IgnoredBecause::NoArticle,
                 kNotAnInteger = IgnoredBecause::NotAnInteger;
  struct Expected {
    ImportRow row;
    RecordOutcome outcome;
    std::optional<int32_t> article;
    IgnoredBecause why;
  };
  struct Case {
    const char* mode;
    std::vector<Expected> records;
  };
  // Articles 2 and 42 have notes; a second record for an article whose row
  // the run appended edits that row.
  const std::vector<Case> cases = {
      {kModeName,
       {{{"Articol 000003", "n1"}, O::Added, 3, kNone},
        {{"Articol 000042", "n2"}, O::Modified, 42, kNone},
        {{"Nimic", "n3"}, O::Ignored, std::nullopt, kNoArticle},
        {{"ARTICOL 000003", "n4"}, O::Modified, 3, kNone},
        {{"42a", "n5"}, O::Added, 7, kNone}}},
      {kModeExternalCode,
       {{{"E000001", "n1"}, O::Added, 1, kNone},
        {{"e000001", "n2"}, O::Ignored, std::nullopt, kNoArticle},
        {{"E000001", "n3"}, O::Modified, 1, kNone},
        {{"E000002", "n4"}, O::Modified, 2, kNone}}},
      {kModeInternalCode,
       {{{"I42A", "n1"}, O::Added, 7, kNone},
        {{"I42A", "n2"}, O::Modified, 7, kNone},
        {{"I000099", "n3"}, O::Ignored, std::nullopt, kNoArticle}}},
      {kModeArticleCode,
       {{{"42a", "n1"}, O::Ignored, std::nullopt, kNotAnInteger},
        {{"$2A", "n2"}, O::Modified, 42, kNone},
        {{"99", "n3"}, O::Ignored, std::nullopt, kNoArticle},
        {{"3", "n4"}, O::Added, 3, kNone},
        {{" 3", "n5"}, O::Modified, 3, kNone},
        {{"3 ", "n6"}, O::Ignored, std::nullopt, kNotAnInteger}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ScratchDir root;
    const std::string company = makeCompany(root.path(), "FIRMA");
    std::vector<ImportRow> rows;
    std::vector<Said> expected;
    for (const Expected& e : c.records) {
      rows.push_back(e.row);
      // The size is read before the new entry goes in, so the first record gets number 1, as the
      // run numbers them.
      expected.push_back({static_cast<int64_t>(expected.size() + 1), e.row.identifier, e.outcome, e.article, e.why});
    }
    Window window;  // one window for both runs, as the program keeps its tables
    window.chooseFile(makeImport(root.file("i.db"), rows));
    const std::string notesTable = TablePath(company, kNotesTableName);
    const std::map<int32_t, std::string> notesBefore = notesOf(company);
    // Taken after the import table was made and chosen, so what differs after the dry run was done
    // by that run.
    const auto filesBefore = filesBelow(root.path());

    // Between its records the dry run holds no lock that a writer would wait
    // for, and its notes table cannot be written through.
    window.duringMessages = [&](Window& w, int) {
      EXPECT_TRUE(test::tableWriteLockFree(notesTable));
      EXPECT_FALSE(w.NARTPIC.canModify());
    };
    // A dry run writes nothing, yet it must call the second record for article 3 modified, because
    // the real run would have appended the row by then. It therefore has to remember the rows it
    // would have added.
    const Outcome dry = window.run(company, c.mode, -1, RunKind::DryRun);
    ASSERT_FALSE(dry.error) << dry.message;
    EXPECT_EQ(dry.records, expected);
    EXPECT_EQ(filesBelow(root.path()), filesBefore);

    // The real run, for contrast, keeps the write lock from one note to the
    // next once it has written.
    bool heldTheLock = false;
    // Replaces the checks for the dry run, which would fail on a notes table open for writing. The
    // result is gathered over all passes because a run may begin with an ignored record, such as
    // "42a" in code mode, before anything is locked.
    window.duringMessages = [&](Window&, int) { heldTheLock = heldTheLock || !test::tableWriteLockFree(notesTable); };
    const Outcome real = window.run(company, c.mode);
    ASSERT_FALSE(real.error) << real.message;
    EXPECT_TRUE(heldTheLock);
    EXPECT_EQ(real.records, dry.records);
    EXPECT_EQ(std::tie(real.ignored, real.modified, real.added), std::tie(dry.ignored, dry.modified, dry.added));
    EXPECT_EQ(real.summary, dry.summary);

    // What the records said is what the notes table holds now.
    std::map<int32_t, std::string> notes = notesBefore;
    int32_t ignored = 0;
    for (size_t i = 0; i < real.records.size(); ++i) {
      const Said& r = real.records[i];
      if (r.outcome == O::Ignored) {
        ++ignored;
        continue;
      }
      ASSERT_TRUE(r.article);
      // Replays the records over the notes from before the run. Article 3 is missing at first, so
      // its record must say added; the next line puts it in, and the second record for it must
      // then say modified.
      EXPECT_EQ(notes.count(*r.article) != 0, r.outcome == O::Modified) << r.identifier;
      notes[*r.article] = rows[i].note;
    }
    EXPECT_EQ(ignored, real.ignored);
    EXPECT_EQ(notesOf(company), notes);
  }
}

TEST(ImportRun, ADryRunMeetsTheErrorsOfTheRealRunAtTheSameRecord) {
  struct Case {
    const char* what;
    CompanyOptions options;
    std::function<void(const std::string& company)> spoil;
    const char* mode;
    std::vector<ImportRow> rows;
    ErrorKind error;
    std::optional<std::pair<int64_t, std::string>> failedRecord;  // none: the run failed before a record
  };
  CompanyOptions noNoteField;
  noNoteField.noteField = false;
  CompanyOptions shortCodes;
  shortCodes.codeType = FieldType::Short;
  const std::vector<Case> cases = {
      {"a notes table without Descriere", noNoteField, nullptr, kModeName,
       {{"Nimic", "a"}, {"Articol 000003", "b"}, {"Articol 000001", "c"}}, ErrorKind::NotFound,
       std::pair<int64_t, std::string>{2, "Articol 000003"}},
      {"a key the article code cannot hold", shortCodes, nullptr, kModeArticleCode,
       {{"3", "a"}, {"40000", "b"}}, ErrorKind::Conversion, std::pair<int64_t, std::string>{2, "40000"}},
      {"a company folder without NART.DB", {},
       [](const std::string& company) {
         std::filesystem::remove(TablePath(company, kArticleTableName));
         std::filesystem::remove(company + "/NART.PX");
       },
       kModeName, {{"Articol 000001", "a"}}, ErrorKind::Closed, std::pair<int64_t, std::string>{1, "Articol 000001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir root;
    const std::string company = makeCompany(root.path(), "FIRMA", c.options);
    // A std::function made from nullptr is empty, and calling it would throw, so cases that leave
    // the company as it is are skipped here.
    if (c.spoil) c.spoil(company);
    Window window;
    window.chooseFile(makeImport(root.file("i.db"), c.rows));
    const auto filesBefore = filesBelow(root.path());
    // The dry run has to come first. In the second case the real run adds a row for article 3, and
    // a dry run after it would report that record as modified instead of added.
    const Outcome dry = window.run(company, c.mode, -1, RunKind::DryRun);
    EXPECT_EQ(filesBelow(root.path()), filesBefore);
    const Outcome real = window.run(company, c.mode);
    EXPECT_EQ(real.error, c.error) << real.message;
    EXPECT_EQ(dry.error, real.error) << dry.message;
    // The whole text must be equal, so a dry run may not fail in another place or under another
    // table name than the real run does.
    EXPECT_EQ(dry.message, real.message);
    EXPECT_EQ(real.failedRecord, c.failedRecord);
    EXPECT_EQ(dry.failedRecord, real.failedRecord);
    EXPECT_EQ(dry.records, real.records);
    EXPECT_EQ(std::tie(dry.ignored, dry.modified, dry.added), std::tie(real.ignored, real.modified, real.added));
  }
}

}  // namespace
}  // namespace quorvane::data
