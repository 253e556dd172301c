// quorvane-cli import on make-demo databases: one headless run per call,
// checked by its exit code, its counters line and summary, and the notes
// table read back afterwards (by dump, and by pxlib where the notes are
// Alpha), every table still passing check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "engine/paradox/create.h"
#include "engine/paradox/header.h"
#include "engine/table.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

using engine::FieldType;
namespace px = engine::paradox;

constexpr int kArticles = 60;
constexpr const char* kCompany = "Demo SRL";
constexpr const char* kIgnoredRow = "";

// A demo database of kArticles articles per company, notes on the even ones,
// and one more article in DEMO that is named like a code and whose external
// code fills its 20-character field.
struct Demo {
  ScratchDir dir;
  std::string root = dir.file("contab");
  std::string company = root + "/DEMO";
  std::string notesTable = company + "/NARTPIC.DB";

  Demo() {
    RunResult made =
        runCli({"make-demo", "--companies", "2", "--articles", std::to_string(kArticles), "--notes", root});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    RunResult added = runCli({"upsert", company + "/NART.DB", "Cod=61", "Denumire=42a",
                              "CodExtern=EXTERN-DOUAZECI-CAR1", "CodIntern=I42A"});
    EXPECT_EQ(added.exitCode, 0) << added.err;
  }

  // Notes as make-demo leaves them.
  static std::map<int, std::string> initialNotes() {
    std::map<int, std::string> notes;
    for (int i = 2; i <= kArticles; i += 2) notes[i] = "Nota veche " + std::to_string(i);
    return notes;
  }

  // Replaces DEMO's notes table by one whose Descriere is Alpha, holding the
  // same notes, so that pxlib can read it back whole.
  void useAlphaNotes() {
    for (const auto& entry : std::filesystem::directory_iterator(company))
      if (entry.path().filename().string().rfind("NARTPIC.", 0) == 0) std::filesystem::remove(entry.path());
    px::TableSpec spec;
    spec.fields = {{"Cod", FieldType::Long}, {"Descriere", FieldType::Alpha, 120}};
    spec.keyFieldCount = 1;
    px::createTable(notesTable, spec);
    engine::Table t("NARTPIC");
    t.setTableName(notesTable);
    t.open();
    for (const auto& [cod, note] : initialNotes()) {
      t.append();
      t.fields(0).setAsInteger(cod);
      t.fields(1).setAsString(note);
      t.post();
    }
  }

  void expectTablesSound() const {
    for (const std::string& table : {root + "/Firme.DB", company + "/NART.DB", notesTable})
      EXPECT_EQ(runCli({"check", table}).out, "ok\n") << table;
  }
};

struct Row {
  std::string identifier, note;
  const char* outcome;  // "added", "modified", or kIgnoredRow
  int article = 0;
};

// An import table with an Alpha identifier (its blanks kept) and a memo note.
std::string makeImport(const std::string& path, const std::vector<Row>& rows) {
  px::TableSpec spec;
  spec.fields = {{"Identificator", FieldType::Alpha, 60}, {"Nota", FieldType::Memo, 30}};
  px::createTable(path, spec);
  engine::Table t("Import");
  t.setTableName(path);
  t.open();
  for (const Row& r : rows) {
    t.append();
    t.fields(0).setAsString(r.identifier);
    t.fields(1).setAsString(r.note);
    t.post();
  }
  return path;
}

// The note as the table holds it: code page 1250 has only the cedilla forms
// of the Romanian s and t.
std::string stored(std::string text) {
  const std::pair<const char*, const char*> forms[] = {{"ș", "ş"}, {"ț", "ţ"}, {"Ș", "Ş"}, {"Ț", "Ţ"}};
  for (const auto& [comma, cedilla] : forms)
    for (size_t at = text.find(comma); at != std::string::npos; at = text.find(comma, at))
      text.replace(at, std::string(comma).size(), cedilla);
  return text;
}

std::string dumpOf(const std::map<int, std::string>& notes) {
  std::string out = "Cod\tDescriere\n";
  for (const auto& [cod, note] : notes) out += std::to_string(cod) + "\t" + note + "\n";
  return out;
}

std::string counters(int ignored, int modified, int added) {
  return "ignored=" + std::to_string(ignored) + " modified=" + std::to_string(modified) +
         " added=" + std::to_string(added) + "\n";
}

std::string fullSummary(int ignored, int modified, int added) {
  return "Au fost ignorate " + std::to_string(ignored) + " inregistrari\ndeoarece ele nu au fost gasite in NART!\n" +
         "Au fost modificate " + std::to_string(modified) + " observatii si adaugate " + std::to_string(added) + "\n";
}

struct Scenario {
  const char* mode;  // nullptr: the default mode
  std::vector<Row> rows;
};

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"Cod 0 NART",
       {{"42", "a", "modified", 42},
        {"  42", "b", "modified", 42},
        {"42 ", "c", kIgnoredRow},
        {"4 2", "d", kIgnoredRow},
        {"42a", "e", kIgnoredRow},
        {"", "f", kIgnoredRow},
        {"   ", "g", kIgnoredRow},
        {"$2A", "h", "modified", 42},
        {"x2A", "i", "modified", 42},
        {"0x2A", "Notă cu ș și ț, scrisă ultima", "modified", 42},
        {"-$2A", "k", kIgnoredRow},
        {"+0x2A", "l", kIgnoredRow},
        {"2147483648", "m", kIgnoredRow},
        {"7", "Șapte", "added", 7},
        {"$b", "unsprezece", "added", 11}}},
      {nullptr,  // "Denumire articol"
       {{"42a", "numit ca un cod", "added", 61},
        {"Articol 000042", "patruzeci și doi", "modified", 42},
        {"ARTICOL 000003", "găsit cu majuscule", "added", 3},
        {"Articol 000003", "a doua notă câștigă", "modified", 3},
        {"42", "x", kIgnoredRow},
        {"Articol 000100", "x", kIgnoredRow},
        {"Articol 000042 ", "x", kIgnoredRow},
        {"Articol 000009", "", "added", 9},
        {"Articol 000004", "", "modified", 4}}},
      {"Cod Extern",
       {{"E000042", "extern", "modified", 42},
        {"e000042", "x", kIgnoredRow},
        {"EXTERN-DOUAZECI-CAR1 si inca ceva", "tăiat la 20", "added", 61},
        {"42a", "x", kIgnoredRow},
        {"E000011", "Țeavă", "added", 11},
        {"E000060", "ultimul", "modified", 60}}},
      {"Cod Intern",
       {{"I42A", "intern", "added", 61},
        {"I000012", "doisprezece", "modified", 12},
        {"E000012", "x", kIgnoredRow},
        {"i000012", "x", kIgnoredRow}}},
  };
  return all;
}

// Every file below `dir`, by path, with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path().string()] = readFile(entry.path().string());
  return files;
}

// A report's lines split into fields as RFC 4180 has them: CR LF ends a
// line, a quoted field may hold commas, doubled quotes and line breaks.
std::vector<std::vector<std::string>> csvLines(const std::string& text) {
  std::vector<std::vector<std::string>> lines(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        lines.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        lines.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      lines.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      if (i + 1 < text.size()) lines.emplace_back(1);
    } else {
      EXPECT_NE(c, '\n') << "a line feed outside quotes, without its CR";
      lines.back().back() += c;
    }
  }
  EXPECT_FALSE(quoted) << "the report ends inside a quoted field";
  EXPECT_TRUE(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") << "the last line is not ended";
  return lines;
}

const std::vector<std::string> kReportHeader = {"record", "identifier", "outcome", "article", "reason"};

TEST(ImportVerb, EveryModeOnADemoDatabase) {
  for (const bool alphaNotes : {false, true}) {
    for (const Scenario& s : scenarios()) {
      SCOPED_TRACE(std::string(s.mode ? s.mode : "default mode") + (alphaNotes ? ", Alpha notes" : ", memo notes"));
      Demo demo;
      if (alphaNotes) demo.useAlphaNotes();
      std::map<int, std::string> notes = Demo::initialNotes();
      int ignored = 0, modified = 0, added = 0;
      for (const Row& r : s.rows) {
        const std::string outcome = r.outcome;
        if (outcome.empty()) {
          ++ignored;
          continue;
        }
        (outcome == "added" ? added : modified)++;
        ASSERT_EQ(notes.count(r.article) != 0, outcome == "modified") << r.identifier;
        notes[r.article] = stored(r.note);
      }
      const std::string file = makeImport(demo.dir.file("import.db"), s.rows);

      std::vector<std::string> args = {"import", "--company", kCompany};
      if (s.mode) {
        args.insert(args.end(), {"--root", demo.root, "--mode", s.mode});
      } else {
        // The default mode, and the root from the alias store make-demo wrote.
        ::setenv("QUORVANE_ENGINE_CONFIG", (demo.root + "/engine.ini").c_str(), 1);
      }
      args.push_back(file);
      const RunResult r = runCli(args);
      ::unsetenv("QUORVANE_ENGINE_CONFIG");

      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out, fullSummary(ignored, modified, added) + counters(ignored, modified, added));
      char progress[32];
      std::snprintf(progress, sizeof progress, "%04zu din %04zu", s.rows.size(), s.rows.size());
      EXPECT_NE(r.err.find(progress), std::string::npos) << r.err;
      EXPECT_EQ(runCli({"dump", demo.notesTable}).out, dumpOf(notes));
      if (alphaNotes) {
        const RunResult pxlib = runProgram({QUORVANE_PXLIB_DUMP_PATH, demo.notesTable});
        EXPECT_EQ(pxlib.exitCode, 0) << pxlib.err;
        EXPECT_EQ(pxlib.out, dumpOf(notes));
      }
      demo.expectTablesSound();
    }
  }
}

TEST(ImportVerb, TheDemoSampleFilesAndAStopAfterTheSeventhRecord) {
  Demo demo;
  const std::string names = demo.root + "/import/note_articole.dbf";
  const std::string codes = demo.root + "/import/note_coduri.db";
  // Import files that can only be read are read all the same.
  std::string header = readFile(codes);
  header[px::offset::kWriteProtected] = 1;
  writeFile(codes, header);
  for (const auto& entry : std::filesystem::directory_iterator(demo.root + "/import"))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_read);
  struct Step {
    std::vector<std::string> options;
    std::string file;
    std::string out;
  };
  // note_articole.dbf: articles 1, 2, 3, 4, 5, 8, 13, 21, "articol 000010"
  // and "ŞURUB ÎNECAT 000006" (found through the name index, which ignores
  // letter case, Romanian letters too), then three names of no article.
  // note_coduri.db: E000002, 4, 6, 7, 9, then two external codes of no
  // article.
  const std::vector<Step> steps = {
      {{"--stop-after", "7"}, names, counters(0, 3, 4)},  // 1..13: no summary, all matched
      {{}, names, fullSummary(3, 9, 1) + counters(3, 9, 1)},  // from the first record again
      {{"--mode", "Cod Extern"}, codes, fullSummary(2, 3, 2) + counters(2, 3, 2)},
      {{"--mode", "Cod Extern", "--stop-after", "5"}, codes, counters(0, 5, 0)},
      {{"--mode", "Cod 0 NART"}, names, std::string("Nu s-a facut nimic!! Verifica codul identificare.\n") +
                                            counters(13, 0, 0)},
      // Any other caption searches the article code (with a warning).
      {{"--mode", "cod extern"}, codes, std::string("Nu s-a facut nimic!! Verifica codul identificare.\n") +
                                            counters(7, 0, 0)},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.file + (s.options.empty() ? "" : " " + s.options.back()));
    std::vector<std::string> args = {"import", "--root", demo.root, "--company", kCompany};
    args.insert(args.end(), s.options.begin(), s.options.end());
    args.push_back(s.file);
    const RunResult r = runCli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, s.out);
    const bool unknownMode = std::find(s.options.begin(), s.options.end(), "cod extern") != s.options.end();
    EXPECT_EQ(r.err.find("is none of the modes") != std::string::npos, unknownMode) << r.err;
  }
  // The memo notes of the FoxPro file arrive whole, with their line breaks.
  const RunResult found = runCli({"find", demo.notesTable, "1"});
  EXPECT_EQ(found.out,
            "Cod\tDescriere\n1\tŢeavă PPR de 20 mm, presiune nominală 20 bar.\\nSe livrează în bare de 4 m.\n");
  demo.expectTablesSound();
}

// The header of a dBase III table with two character fields, COD and NOTA,
// and `records` records.
std::string dbfHeader(uint32_t records) {
  std::string h(32, '\0');
  h[0] = 0x03;
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>(records >> (8 * i));
  h[8] = 32 + 2 * 32 + 1;  // header size
  h[10] = 1 + 10 + 20;     // record size: the deletion mark and the fields
  for (const auto& [name, size] : {std::pair<std::string, int>{"COD", 10}, {"NOTA", 20}}) {
    std::string field(32, '\0');
    field.replace(0, name.size(), name);
    field[11] = 'C';
    field[16] = static_cast<char>(size);
    h += field;
  }
  return h + "\x0d";
}

TEST(ImportVerb, BadInputEndsTheRunAndKeepsWhatWasWritten) {
  struct Case {
    const char* what;
    std::function<void(Demo&)> spoil;
    std::vector<Row> rows;  // of a Paradox import file, unless `file` is given
    std::function<std::string(Demo&)> file;
    const char* mode;
    std::string error;   // on stderr
    std::string out;     // counters (none when the run did not start)
    std::map<int, std::string> written = {};  // notes changed before the error
    const char* company = kCompany;
    bool superuserWrites = false;  // the superuser writes whatever the permissions say
  };
  auto garbage = [](const char* name, std::string bytes) {
    return [name, bytes](Demo& d) {
      writeFile(d.dir.file(name), bytes);
      return d.dir.file(name);
    };
  };
  const std::string refused = "Fisier corupt sau nu respecta configuratia din HELP!!!\n";
  const std::vector<Case> cases = {
      {"a text file", nullptr, {}, garbage("note.txt", "42;nota\n"), "Cod 0 NART", refused, ""},
      {"text named .dbf", nullptr, {}, garbage("note.dbf", "42;nota\n43;alta\n"), "Cod 0 NART", refused, ""},
      {"an empty .db", nullptr, {}, garbage("gol.db", ""), "Cod 0 NART", refused, ""},
      {"a .dbf cut inside its header", nullptr, {}, garbage("taiat.dbf", dbfHeader(3).substr(0, 40)), "Cod 0 NART",
       refused, ""},
      {"a FoxPro table cut after 22 of its 40 records", nullptr, {},
       [](Demo& d) {
         std::string bytes = dbfHeader(40);
         for (int i = 1; i <= 22; ++i) {
           std::string cod = std::to_string(i), note = "nota " + std::to_string(i);
           bytes += " " + cod + std::string(10 - cod.size(), ' ') + note + std::string(20 - note.size(), ' ');
         }
         writeFile(d.dir.file("taiat.dbf"), bytes);
         return d.dir.file("taiat.dbf");
       },
       "Cod 0 NART", refused + "taiat.dbf: the header promises 40 records, the file holds 22: it was cut short", ""},
      {"a table of one field",
       nullptr, {},
       [](Demo& d) {
         px::TableSpec spec;
         spec.fields = {{"Cod", FieldType::Alpha, 10}};
         px::createTable(d.dir.file("unu.db"), spec);
         return d.dir.file("unu.db");
       },
       "Cod 0 NART", "needs two fields, the identifier and the note", ""},
      {"a folder named .db",
       nullptr, {},
       [](Demo& d) {
         std::filesystem::create_directories(d.dir.file("dosar.db"));
         return d.dir.file("dosar.db");
       },
       "Cod 0 NART", refused, ""},
      {"a company folder without NART.DB",
       [](Demo& d) {
         for (const auto& entry : std::filesystem::directory_iterator(d.company))
           if (entry.path().filename().string().rfind("NART.", 0) == 0) std::filesystem::remove(entry.path());
       },
       {{"Articol 000001", "a", kIgnoredRow}}, nullptr, "Denumire articol",
       "NART: Cannot perform this operation on a closed dataset", counters(0, 0, 0)},
      {"a NARTPIC.DB without Descriere",
       [](Demo& d) {
         for (const char* ext : {".DB", ".PX", ".MB"}) std::filesystem::remove(d.company + "/NARTPIC" + ext);
         px::TableSpec spec;
         spec.fields = {{"Cod", FieldType::Long}, {"Nota", FieldType::Alpha, 40}};
         spec.keyFieldCount = 1;
         px::createTable(d.notesTable, spec);
       },
       {{"nimic", "a", kIgnoredRow}, {"Articol 000001", "b", kIgnoredRow}}, nullptr, "Denumire articol",
       "Field 'Descriere' not found", counters(1, 0, 0)},  // a record that failed is not counted
      {"a write-protected NARTPIC.DB",
       [](Demo& d) {
         std::string bytes = readFile(d.notesTable);
         bytes[px::offset::kWriteProtected] = 1;
         writeFile(d.notesTable, bytes);
       },
       {{"nimic", "a", kIgnoredRow}, {"Articol 000002", "b", kIgnoredRow}}, nullptr, "Denumire articol",
       "can only be read", counters(1, 0, 0)},
      {"a NARTPIC.DB its user may not write",
       [](Demo& d) {
         for (const auto& entry : std::filesystem::directory_iterator(d.company))
           if (entry.path().filename().string().rfind("NARTPIC.", 0) == 0)
             std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_read);
       },
       {{"Articol 000001", "b", kIgnoredRow}}, nullptr, "Denumire articol", "can only be read", counters(0, 0, 0),
       {}, kCompany, true},
      {"an identifier the integer key cannot hold",
       nullptr, {{"2", "scrisă înainte", kIgnoredRow}, {"-2147483648", "b", kIgnoredRow}, {"3", "c", kIgnoredRow}},
       nullptr, "Cod 0 NART", "out of range", counters(0, 1, 0), {{2, "scrisă înainte"}}},
      {"a company whose short name leads out of the root",
       [](Demo& d) {
         const RunResult r = runCli({"upsert", d.root + "/Firme.DB", "Cod=9", "Denumire=Iesire SRL", "Prescurtat=.."});
         EXPECT_EQ(r.exitCode, 0) << r.err;
       },
       {{"1", "a", kIgnoredRow}}, nullptr, "Cod 0 NART", "directly below the database root", "", {}, "Iesire SRL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.superuserWrites && ::geteuid() == 0) continue;  // the write-protected table stands in for it
    Demo demo;
    if (c.spoil) c.spoil(demo);
    const std::string notesBefore = runCli({"dump", demo.notesTable}).out;
    const std::string file = c.file ? c.file(demo) : makeImport(demo.dir.file("import.db"), c.rows);
    const RunResult r = runCli({"import", "--root", demo.root, "--company", c.company, "--mode", c.mode, file});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.written.empty()) {
      EXPECT_EQ(runCli({"dump", demo.notesTable}).out, notesBefore);
    } else {
      std::map<int, std::string> notes = Demo::initialNotes();
      for (const auto& [cod, note] : c.written) notes[cod] = stored(note);
      EXPECT_EQ(runCli({"dump", demo.notesTable}).out, dumpOf(notes));
    }
    for (const std::string& table : {demo.root + "/Firme.DB", demo.notesTable})
      EXPECT_EQ(runCli({"check", table}).out, "ok\n") << table;
    if (std::filesystem::exists(demo.company + "/NART.DB")) {
      EXPECT_EQ(runCli({"check", demo.company + "/NART.DB"}).out, "ok\n");
    }
  }
}

// A company table that does not open at the start of a run still fails at
// its first use, with the closed-table error the windows report; the command
// line prints, before that error, which file did not open and why.
TEST(ImportVerb, ACompanyTableThatDoesNotOpenIsReportedWithItsReason) {
  struct Case {
    const char* what;
    std::function<void(Demo&)> spoil;
    std::vector<Row> rows;
    std::string reason;  // after "<path> could not be opened: "
    std::string error;
    std::string out;
  };
  auto removeFamily = [](const char* stem) {
    return [stem](Demo& d) {
      for (const auto& entry : std::filesystem::directory_iterator(d.company))
        if (entry.path().filename().string().rfind(std::string(stem) + ".", 0) == 0)
          std::filesystem::remove(entry.path());
    };
  };
  const std::vector<Case> cases = {
      {"no NART.DB in the company folder", removeFamily("NART"), {{"Articol 000001", "a", kIgnoredRow}},
       "NART.DB: the table file does not exist", "NART: Cannot perform this operation on a closed dataset",
       counters(0, 0, 0)},
      {"a NARTPIC.DB that is no table",
       [](Demo& d) { writeFile(d.notesTable, std::string(3000, 'x')); },
       {{"Articol 000100", "a", kIgnoredRow}, {"Articol 000001", "b", kIgnoredRow}}, "NARTPIC.DB: ",
       "NARTPIC: Cannot perform this operation on a closed dataset", counters(1, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Demo demo;
    c.spoil(demo);
    const std::string file = makeImport(demo.dir.file("import.db"), c.rows);
    const RunResult r = runCli({"import", "--root", demo.root, "--company", kCompany, file});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, c.out);
    const std::string table = c.reason.substr(0, c.reason.find(':'));
    const size_t reason = r.err.find(demo.company + "/" + table + " could not be opened: " + c.reason);
    const size_t error = r.err.find(c.error);
    EXPECT_NE(reason, std::string::npos) << r.err;
    EXPECT_NE(error, std::string::npos) << r.err;
    EXPECT_LT(reason, error) << r.err;
  }
}

// An encrypted import table is read with its password as the other verbs
// read one: from standard input with --password -, else asked for on the
// terminal; a wrong password is refused with a clear error.
TEST(ImportVerb, AnEncryptedImportTableIsReadWithItsPassword) {
  Demo demo;
  std::filesystem::create_directories(demo.dir.file("plain"));
  std::filesystem::create_directories(demo.dir.file("secret"));
  makeImport(demo.dir.file("plain/note.db"), {{"Articol 000001", "secretă", "added", 1},
                                              {"Articol 000002", "tot secretă", "modified", 2},
                                              {"nimeni", "x", kIgnoredRow}});
  const std::string file = makeEncryptedCopy(demo.dir.file("plain"), "note", demo.dir.file("secret"), "Taina9");
  const std::vector<std::string> import = {"import", "--root", demo.root, "--company", kCompany};
  const auto with = [&](std::vector<std::string> options) {
    std::vector<std::string> args = import;
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(file);
    return args;
  };
  std::map<int, std::string> written = Demo::initialNotes();
  written[1] = stored("secretă");
  written[2] = stored("tot secretă");

  const RunResult wrong = runCli(with({"--password", "-"}), "Taina8\n");
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_NE(wrong.err.find("note.db: the table is encrypted and the right password was not given"), std::string::npos)
      << wrong.err;
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(runCli({"dump", demo.notesTable}).out, dumpOf(Demo::initialNotes()));

  const RunResult asked = runCliOnTerminal(with({}), "Password for note.db: ", {"Taina8", "Taina9"});
  EXPECT_EQ(asked.exitCode, 0) << asked.err;
  EXPECT_NE(asked.err.find("Wrong password. Password for note.db: "), std::string::npos) << asked.err;
  EXPECT_EQ(asked.out, fullSummary(1, 1, 1) + counters(1, 1, 1));
  EXPECT_EQ(runCli({"dump", demo.notesTable}).out, dumpOf(written));

  const RunResult given = runCli(with({"--password", "-"}), "Taina9\n");
  EXPECT_EQ(given.exitCode, 0) << given.err;
  EXPECT_EQ(given.out, fullSummary(1, 2, 0) + counters(1, 2, 0));
  EXPECT_EQ(runCli({"dump", demo.notesTable}).out, dumpOf(written));
  demo.expectTablesSound();
}

TEST(ImportVerb, TheCompanyIsFoundByNameAsTheCompanyListFindsIt) {
  // A second "Demo SRL" that comes first in the name index (ties go by the
  // company number), and a company whose empty short name puts its tables in
  // the root itself.
  Demo demo;
  const std::string other = demo.root + "/ALTA";
  std::filesystem::create_directories(other);
  for (const char* stem : {"NART", "NARTPIC"}) {
    copyFamily(demo.company, stem, other);
    copyFamily(demo.company, stem, demo.root);
  }
  const std::vector<std::vector<std::string>> companies = {{"Cod=0", "Denumire=Demo SRL", "Prescurtat=ALTA"},
                                                          {"Cod=9", "Denumire=Radacina SRL", "Prescurtat="}};
  for (const std::vector<std::string>& company : companies) {
    std::vector<std::string> args = {"upsert", demo.root + "/Firme.DB"};
    args.insert(args.end(), company.begin(), company.end());
    const RunResult added = runCli(args);
    ASSERT_EQ(added.exitCode, 0) << added.err;
  }
  struct Case {
    const char* company;
    std::string notesTable;
  };
  const std::vector<Case> cases = {{"Demo SRL", other + "/NARTPIC.DB"}, {"Radacina SRL", demo.root + "/NARTPIC.DB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.company);
    const std::string file = makeImport(demo.dir.file(std::string(c.company) + ".db"), {{"1", c.company, "added", 1}});
    const RunResult r = runCli({"import", "--root", demo.root, "--company", c.company, "--mode", "Cod 0 NART", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, counters(0, 0, 1));
    std::map<int, std::string> notes = Demo::initialNotes();
    notes[1] = c.company;
    EXPECT_EQ(runCli({"dump", c.notesTable}).out, dumpOf(notes));
    EXPECT_EQ(runCli({"check", c.notesTable}).out, "ok\n");
  }
  EXPECT_EQ(runCli({"dump", demo.notesTable}).out, dumpOf(Demo::initialNotes()));
}

TEST(ImportVerb, TwoImportsIntoOneCompanyAtOnceBothComplete) {
  // Another user's import into the same notes table: the writes of the two
  // runs take turns and neither loses or damages the other's. One run writes
  // the odd articles (new rows), the other the even ones (edits), each file
  // naming its articles several times over so that the runs overlap in time.
  Demo demo;
  constexpr int kRounds = 3;
  std::vector<Row> odd, even;
  std::map<int, std::string> notes = Demo::initialNotes();
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 1; i <= kArticles; ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "E%06d", i);
      const std::string note = "runda " + std::to_string(round) + ", articolul " + std::to_string(i);
      if (i % 2)
        odd.push_back({std::to_string(i), note, round ? "modified" : "added", i});
      else
        even.push_back({code, note, "modified", i});
      notes[i] = note;
    }
  }
  const std::string a = makeImport(demo.dir.file("a.db"), odd);
  const std::string b = makeImport(demo.dir.file("b.db"), even);
  RunResult ra, rb;
  std::thread other(
      [&] { rb = runCli({"import", "--root", demo.root, "--company", kCompany, "--mode", "Cod Extern", b}); });
  ra = runCli({"import", "--root", demo.root, "--company", kCompany, "--mode", "Cod 0 NART", a});
  other.join();
  EXPECT_EQ(ra.exitCode, 0) << ra.err;
  EXPECT_EQ(ra.out, counters(0, (kRounds - 1) * kArticles / 2, kArticles / 2));
  EXPECT_EQ(rb.exitCode, 0) << rb.err;
  EXPECT_EQ(rb.out, counters(0, kRounds * kArticles / 2, 0));
  EXPECT_EQ(runCli({"dump", demo.notesTable}).out, dumpOf(notes));
  demo.expectTablesSound();
}

TEST(ImportVerb, AReportAndADryRunInEveryModeAgreeWithTheRunAndTheNotesTable) {
  for (const Scenario& s : scenarios()) {
    const std::string mode = s.mode ? s.mode : "Denumire articol";
    SCOPED_TRACE(mode);
    Demo demo;
    ScratchDir out;
    const std::string file = makeImport(demo.dir.file("import.db"), s.rows);
    auto run = [&](const std::vector<std::string>& options) {
      std::vector<std::string> args = {"import", "--root", demo.root, "--company", kCompany, "--mode", mode};
      args.insert(args.end(), options.begin(), options.end());
      args.push_back(file);
      return runCli(args);
    };

    // The dry run changes no byte of the database nor of the import file.
    const auto before = filesBelow(demo.dir.path());
    const RunResult dry = run({"--dry-run", "--report", out.file("dry.csv")});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.err.find("a dry run: nothing was written"), std::string::npos) << dry.err;
    EXPECT_EQ(filesBelow(demo.dir.path()), before);

    const RunResult real = run({"--report", out.file("real.csv")});
    EXPECT_EQ(real.exitCode, 0) << real.err;
    EXPECT_EQ(dry.out, real.out);  // the summary and the counters line
    const std::string report = readFile(out.file("real.csv"));
    EXPECT_EQ(readFile(out.file("dry.csv")), report);

    // One line per record, in the import table's order, as the scenario
    // expects; the counters line counts them.
    const auto lines = csvLines(report);
    ASSERT_EQ(lines.size(), s.rows.size() + 1);
    EXPECT_EQ(lines[0], kReportHeader);
    const std::string notFound = mode == "Cod 0 NART"   ? "not an integer"
                                 : mode == "Cod Extern" ? "no article with that external code"
                                 : mode == "Cod Intern" ? "no article with that internal code"
                                                        : "no article with that name";
    std::map<std::string, int> counted;
    std::map<int, std::string> notes = Demo::initialNotes();
    for (size_t i = 0; i < s.rows.size(); ++i) {
      const Row& row = s.rows[i];
      const std::vector<std::string>& line = lines[i + 1];
      SCOPED_TRACE("'" + row.identifier + "'");
      ASSERT_EQ(line.size(), 5u);
      EXPECT_EQ(line[0], std::to_string(i + 1));
      EXPECT_EQ(line[1], row.identifier);
      const std::string outcome = *row.outcome ? row.outcome : "ignored";
      EXPECT_EQ(line[2], outcome);
      ++counted[line[2]];
      if (outcome == "ignored") {
        EXPECT_EQ(line[3], "");
        EXPECT_EQ(line[4], notFound);
        continue;
      }
      EXPECT_EQ(line[3], std::to_string(row.article));
      EXPECT_EQ(line[4], "");
      // What the line says of the notes table: an edit where a row was.
      const int article = std::stoi(line[3]);
      EXPECT_EQ(notes.count(article) != 0, line[2] == "modified");
      notes[article] = stored(row.note);
    }
    EXPECT_NE(real.out.find(counters(counted["ignored"], counted["modified"], counted["added"])), std::string::npos)
        << real.out;
    EXPECT_EQ(runCli({"dump", demo.notesTable}).out, dumpOf(notes));
    demo.expectTablesSound();
  }
}

TEST(ImportVerb, AReportOnStandardOutputAndReportsOfRunsCutShort) {
  Demo demo;
  ScratchDir out;
  const std::string file = makeImport(demo.dir.file("import.db"), {{"2", "a", "modified", 2},
                                                                  {"x", "b", kIgnoredRow},
                                                                  {"-2147483648", "c", kIgnoredRow},
                                                                  {"3", "d", "added", 3}});
  struct Case {
    std::vector<std::string> options;
    int exitCode;
    std::string report;  // without the header
    std::string error;
  };
  const std::vector<Case> cases = {
      // The report on standard output; the summary and counters go aside.
      {{"--report", "-", "--dry-run", "--stop-after", "2"}, 0,
       "1,2,modified,2,\r\n2,x,ignored,,not an integer\r\n", "ignored=1 modified=1 added=0\n"},
      {{"--report", "-", "--stop-after", "1"}, 0, "1,2,modified,2,\r\n", "ignored=0 modified=1 added=0\n"},
      // An error ends the run: the lines of the records done, then the one
      // it ended at.
      {{"--report", out.file("r.csv")}, 2,
       "1,2,modified,2,\r\n2,x,ignored,,not an integer\r\n3,-2147483648,failed,,\"NART.DB: ", "out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back());
    std::vector<std::string> args = {"import", "--root", demo.root, "--company", kCompany, "--mode", "Cod 0 NART"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file);
    const RunResult r = runCli(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    const bool toStdout = c.options[1] == "-";
    const std::string report = toStdout ? r.out : readFile(out.file("r.csv"));
    EXPECT_EQ(report.rfind("record,identifier,outcome,article,reason\r\n" + c.report, 0), 0u) << report;
    if (!toStdout) {
      EXPECT_EQ(r.out, counters(1, 1, 0));
    }
  }
  std::map<int, std::string> notes = Demo::initialNotes();
  notes[2] = "a";
  EXPECT_EQ(runCli({"dump", demo.notesTable}).out, dumpOf(notes));
}

TEST(ImportVerb, ArgumentsItRefuses) {
  Demo demo;
  const std::string file = demo.root + "/import/note_articole.dbf";
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{"import", "--root", demo.root, file}, "usage"},
      {{"import", "--root", demo.root, "--company", kCompany}, "usage"},
      {{"import", "--root", demo.root, "--company", "Nimeni SRL", file}, "no company named \"Nimeni SRL\""},
      {{"import", "--root", demo.dir.file("gol"), "--company", kCompany, file}, "the company table cannot be opened"},
      {{"import", "--root", demo.root, "--company", kCompany, "--stop-after", "0", file}, "1 or more"},
      {{"import", "--root", demo.root, "--company", kCompany, "--stop-after", "sapte", file}, "1 or more"},
      // A report that cannot be written, or would take the place of a file
      // of the database or of the import table, stops the run before it
      // starts.
      {{"import", "--root", demo.root, "--company", kCompany, "--report", demo.dir.file("lipsa/r.csv"), file},
       "lipsa/r.csv: cannot be written"},
      {{"import", "--root", demo.root, "--company", kCompany, "--report", "/dev/full", file},
       "/dev/full: cannot write: No space left on device"},
      {{"import", "--root", demo.root, "--company", kCompany, "--report", demo.company + "/raport.csv", file},
       "not written into the company database"},
      {{"import", "--root", demo.root, "--company", kCompany, "--dry-run", "--report", demo.notesTable, file},
       "name of a table's file"},
      {{"import", "--root", demo.root, "--company", kCompany, "--report", demo.root + "/import/note_articole.fpt",
        file},
       "name of a table's file"},
  };
  const auto before = filesBelow(demo.dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const RunResult r = runCli(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(filesBelow(demo.dir.path()), before);
  EXPECT_EQ(runCli({"dump", demo.notesTable}).out, dumpOf(Demo::initialNotes()));
}

}  // namespace
}  // namespace quorvane::test
