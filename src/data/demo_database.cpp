/*
 * Builds a sample database in a folder: a table of companies, a folder for each company with its
 * articles and notes, and two import files holding names and codes that match articles beside some
 * that match none. The options are checked first, then the language driver and its code page
 * travel together through the helpers, so the tables and the text put into them agree. Names and
 * codes come from numbers by fixed formulas that the company tables and the import files share;
 * changing a formula in one place breaks the matches in the other. The alias file is written last,
 * after the tables it leads to.
 */
#include "data/demo_database.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "data/table_access.h"
#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/open.h"
#include "engine/session.h"
#include "engine/table.h"

namespace quorvane::data {

namespace {

using engine::FieldType;
using engine::TableSpec;

// Pads to at least six digits and never cuts: 42 gives "000042", 2000000 keeps its seven digits.
// The buffer has room for any int with its sign.
std::string sixDigits(int i) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%06d", i);
  return buffer;
}

// The Romanian letters (their cedilla forms, as code page 1250 has them),
// and what each is written as where the code page lacks it.
struct RomanianLetter {
  // Both are UTF-8, and a letter takes more than one byte, so lengths are counted in bytes. The
  // last four pairs of the table are the comma forms, which are code points apart from the cedilla
  // forms and need entries of their own.
  const char* letter;
  const char* plain;
};
constexpr RomanianLetter kRomanianLetters[] = {
    {"ă", "a"}, {"Ă", "A"}, {"â", "a"}, {"Â", "A"}, {"î", "i"}, {"Î", "I"},
    {"ş", "s"}, {"Ş", "S"}, {"ţ", "t"}, {"Ţ", "T"}, {"ș", "s"}, {"Ș", "S"}, {"ț", "t"}, {"Ț", "T"},
};

// `text` with the Romanian letters the code page cannot hold unmarked.
std::string inCodePage(std::string text, const engine::CodePage& page) {
  for (const auto& [letter, plain] : kRomanianLetters) {
    // The page itself is asked, letter by letter: a result of "?" means it has no such letter.
    // Letters it does have keep their marks, so one text can come out partly unmarked.
    if (page.encode(letter) != "?") continue;
    // The search goes on from the replacement, not past it. That ends, because the plain letter is
    // ASCII and can't contain the letter looked for.
    for (size_t at = text.find(letter); at != std::string::npos; at = text.find(letter, at))
      text.replace(at, std::string_view(letter).size(), plain);
  }
  return text;
}

// Products whose names carry Romanian letters, for the articles ending in 6.
constexpr const char* kRomanianProducts[] = {
    "Şurub înecat", "Ţeavă PPR",   "Mâner uşă",  "Garnitură robinet", "Şaibă plată",
    "Dop ţeavă",    "Bucşă alamă", "Pânză flex", "Cheie fixă",        "Brăţară inox",
};

// The key is made of the leading fields, so "Cod" must stay first. "Prescurtat" takes 8
// characters, just enough for "FIRMA999", the longest short name the limit of 999 companies
// allows.
TableSpec companyTableSpec(const std::string& driver, int codePage) {
  TableSpec spec;
  spec.fields = {{"Cod", FieldType::Short},        {"Denumire", FieldType::Alpha, 50},
                 {"Adresa", FieldType::Alpha, 50}, {"Oras", FieldType::Alpha, 20},
                 {"Judet", FieldType::Alpha, 2},   {"CF", FieldType::Alpha, 13},
                 {"J", FieldType::Alpha, 20},      {"Prescurtat", FieldType::Alpha, 8},
                 {"Cp", FieldType::Alpha, 8},      {"Strada", FieldType::Alpha, 30},
                 {"Nr", FieldType::Alpha, 5},      {"Bloc", FieldType::Alpha, 5},
                 {"Scara", FieldType::Alpha, 5},   {"Etaj", FieldType::Alpha, 5},
                 {"Ap", FieldType::Alpha, 5},      {"Tel", FieldType::Alpha, 10},
                 {"Fax", FieldType::Alpha, 10},    {"Sector", FieldType::Alpha, 5},
                 {"Admin", FieldType::Alpha, 50},  {"AdminP", FieldType::Alpha, 50},
                 {"PersFiz", FieldType::Logical}};
  spec.keyFieldCount = 1;
  spec.indexes = {{"Prescurtat", {"Prescurtat"}, false}, {"Denumire", {"Denumire"}, false}};
  spec.languageDriver = driver;
  spec.codePage = codePage;
  return spec;
}

// The order of the fields is a contract: makeCompany fills them by position, 0 to 3. The flag that
// ends an index makes it ignore letter case: "Denumire" finds a name in any case, while
// "CodExtern" tells "E000003" from "e000003".
TableSpec articleTableSpec(const std::string& driver, int codePage) {
  TableSpec spec;
  spec.fields = {{"Cod", FieldType::Long},
                 {"Denumire", FieldType::Alpha, 60},
                 {"CodExtern", FieldType::Alpha, 20},
                 {"CodIntern", FieldType::Alpha, 20}};
  spec.keyFieldCount = 1;
  spec.indexes = {{"Denumire", {"Denumire"}, true}, {"CodExtern", {"CodExtern"}, false},
                  {"CodIntern", {"CodIntern"}, false}};
  spec.languageDriver = driver;
  spec.codePage = codePage;
  return spec;
}

// The key is the article's number, so an article has at most one note. The 60 is the part of a
// memo kept in the record itself; longer text goes to the memo file.
TableSpec notesTableSpec(const std::string& driver, int codePage) {
  TableSpec spec;
  spec.fields = {{"Cod", FieldType::Long}, {"Descriere", FieldType::Memo, 60}};
  spec.keyFieldCount = 1;
  spec.languageDriver = driver;
  spec.codePage = codePage;
  return spec;
}

// The demo's tables, all of one language driver and its code page.
struct Tables {
  std::string driver;
  engine::CodePage page;
  std::string text(const std::string& utf8) const { return inCodePage(utf8, page); }
};

// Opens a freshly created table for appending, in the demo's session.
void openForWriting(engine::Table& table, const std::string& path, engine::Session& session) {
  // The type, name and session are all set before open(), so that the table works in the session
  // given, with its sync mode, from the start.
  table.setTableType(engine::TableType::Paradox);
  table.setTableName(path);
  table.setSession(&session);
  table.open();
}

void makeCompanyTable(const std::string& dir, int companies, const Tables& tables, engine::Session& session) {
  const std::string path = TablePath(dir, kCompanyTableName);
  engine::createTable(path, engine::TableType::Paradox, companyTableSpec(tables.driver, tables.page.number()));
  engine::Table firme("FIRME");
  openForWriting(firme, path, session);
  for (int k = 1; k <= companies; ++k) {
    firme.append();
    firme.fieldByName("Cod").setAsInteger(k);
    firme.fieldByName("Denumire").setAsString(k == 1 ? "Demo SRL" : "Firma " + std::to_string(k) + " SRL");
    // The short name also names the company's folder: MakeDemoDatabase builds the same "DEMO" or
    // "FIRMA2" for CompanyDirFor, and the two must stay alike.
    firme.fieldByName("Prescurtat").setAsString(k == 1 ? "DEMO" : "FIRMA" + std::to_string(k));
    firme.fieldByName("Oras").setAsString(tables.text(k % 2 ? "Brașov" : "București"));
    firme.fieldByName("Judet").setAsString(k % 2 ? "BV" : "B");
    firme.fieldByName("Strada").setAsString(tables.text("Str. Lungă"));
    firme.fieldByName("Nr").setAsString(std::to_string(10 + k));
    firme.fieldByName("CF").setAsString("RO" + std::to_string(1000000 + k));
    firme.fieldByName("PersFiz").setValue(engine::Value::logical(false));
    firme.post();
  }
}

void makeCompany(const std::string& companyDir, const DemoOptions& options, const Tables& tables,
                 engine::Session& session) {
  std::filesystem::create_directories(companyDir);
  const std::string nartPath = TablePath(companyDir, kArticleTableName);
  const std::string nartpicPath = TablePath(companyDir, kNotesTableName);
  const int codePage = tables.page.number();
  engine::createTable(nartPath, engine::TableType::Paradox, articleTableSpec(tables.driver, codePage));
  engine::createTable(nartpicPath, engine::TableType::Paradox, notesTableSpec(tables.driver, codePage));
  engine::Table nart("NART"), nartpic("NARTPIC");
  openForWriting(nart, nartPath, session);
  openForWriting(nartpic, nartpicPath, session);
  for (int i = 1; i <= options.articles; ++i) {
    const std::string digits = sixDigits(i);
    nart.append();
    nart.fields(0).setAsInteger(i);
    nart.fields(1).setAsString(DemoArticleName(i, codePage));
    nart.fields(2).setAsString("E" + digits);
    nart.fields(3).setAsString("I" + digits);
    nart.post();
    // Only even articles get an old note: with 5 articles, numbers 2 and 4. Without the notes
    // option the table is still created, but left empty.
    if (options.notes && i % 2 == 0) {
      nartpic.append();
      nartpic.fields(0).setAsInteger(i);
      nartpic.fields(1).setAsString("Nota veche " + std::to_string(i));
      nartpic.post();
    }
  }
}

// Notes with Romanian letters, some short enough for the record's leader and
// some long enough for the memo file.
std::string sampleNote(int i, const Tables& tables) {
  static const char* const notes[] = {
      "Șurub autoforant cu cap înecat, oțel zincat.",
      "Țeavă PPR de 20 mm, presiune nominală 20 bar.\nSe livrează în bare de 4 m.",
      "Garanție 24 de luni. Nu se vinde la bucată.",
      "Livrare în 3 zile lucrătoare din depozitul de la Brașov; pentru comenzi mai mari de 100 de bucăți "
      "se acordă o reducere de 5%, iar transportul este gratuit în județele Brașov, Sibiu și Covasna.",
      "Produs înlocuit; vezi articolul următor.",
  };
  // The index wraps, so articles 3 and 8 share a text, and 5 takes the first one.
  return tables.text(notes[i % 5]);
}

void makeImportFiles(const std::string& dir, int articles, const Tables& tables, engine::Session& session) {
  const std::string importDir = dir + "/import";
  std::filesystem::create_directories(importDir);
  // By article name: names that match (one of them in other letter case,
  // found through the case-insensitive index) and names that match nothing.
  std::vector<std::vector<engine::Value>> byName;
  auto named = [&](const std::string& name, const std::string& note) {
    byName.push_back({engine::Value::text(tables.text(name)), engine::Value::text(tables.text(note))});
  };
  // At least 1, so that the names and codes below are formed from a positive number even when
  // there are no articles.
  const int last = articles > 0 ? articles : 1;
  // The list rises, so the first number beyond the last article can end the loop. None of its
  // numbers ends in 6, since those articles are not called "Articol".
  for (int i : {1, 2, 3, 4, 5, 8, 13, 21}) {
    if (i > last) break;
    named("Articol " + sixDigits(i), sampleNote(i, tables));
  }
  named("articol " + sixDigits(std::min(10, last)), "Scris cu literă mică: găsit oricum.");
  // This is article 6 in capitals. It passes through the same unmarking as the stored name, so
  // where the page lacks the letters both sides lose their marks alike.
  if (last >= 6) named("ŞURUB ÎNECAT 000006", "Scris cu majuscule, cu diacritice: găsit oricum.");
  named("Articol inexistent", "Nu există în NART: ignorat.");
  named("Șurub fără cod", "Nici acesta nu există.");
  named("Articol " + sixDigits(last + 1), "Dincolo de ultimul articol: ignorat.");
  TableSpec dbf;
  dbf.fields = {{"DENUMIRE", FieldType::Alpha, 60}, {"NOTA", FieldType::Memo}};
  dbf.codePage = tables.page.number();
  engine::createTable(importDir + "/" + kDemoDbfImport, engine::TableType::FoxPro, dbf, byName);

  // By external code, as a Paradox table.
  const std::string dbPath = importDir + "/" + kDemoParadoxImport;
  TableSpec spec;
  spec.fields = {{"CodExtern", FieldType::Alpha, 20}, {"Observatii", FieldType::Memo, 40}};
  spec.languageDriver = tables.driver;
  spec.codePage = tables.page.number();
  engine::createTable(dbPath, engine::TableType::Paradox, spec);
  engine::Table table("Import");
  openForWriting(table, dbPath, session);
  auto add = [&](const std::string& code, const std::string& note) {
    table.append();
    table.fields(0).setAsString(code);
    table.fields(1).setAsString(tables.text(note));
    table.post();
  };
  // Codes follow one pattern for every article, so 6 may stand here. When old notes were asked
  // for, 2, 4 and 6 already have one, while 7 and 9 have none.
  for (int i : {2, 4, 6, 7, 9}) {
    if (i <= last) add("E" + sixDigits(i), sampleNote(i, tables));
  }
  add("E999999", "Cod extern necunoscut: ignorat.");
  add("e" + sixDigits(std::min(3, last)), "Litere mici: indexul CodExtern ține cont de ele, deci ignorat.");
}

}  // namespace

// Numbers ending in 6 take a product in turn, by the tens: 6 gives the first, 16 the second, and
// 106 comes round to the first again. The number at the end keeps the names distinct.
std::string DemoArticleName(int article, int codePage) {
  const std::string digits = sixDigits(article);
  if (article % 10 != 6) return "Articol " + digits;
  const size_t products = sizeof kRomanianProducts / sizeof kRomanianProducts[0];
  return inCodePage(std::string(kRomanianProducts[static_cast<size_t>(article / 10) % products]) + " " + digits,
                    engine::CodePage(codePage));
}

void MakeDemoDatabase(const std::string& dir, const DemoOptions& options) {
  if (options.companies < 1 || options.companies > 999)
    throw engine::EngineError("the demo database holds 1 to 999 companies");
  if (options.articles < 0 || options.articles > 2000000)
    throw engine::EngineError("the demo companies hold 0 to 2,000,000 articles");
  // A code page of 0 stands for a driver without one. This is settled before the disk is touched,
  // so a refused option leaves no folder behind.
  const int codePage = engine::languageDriverCodePage(options.languageDriver);
  if (codePage == 0 || !engine::CodePage::supported(codePage))
    throw engine::EngineError("\"" + options.languageDriver +
                              "\" is not a language driver whose order of text this program keeps");
  const Tables tables{options.languageDriver, engine::CodePage(codePage)};
  // With an error code the call does not throw; the test after it decides, so a folder already
  // there is accepted and a failure becomes an EngineError.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir)) throw engine::EngineError("cannot create the folder " + dir);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // Lower case, so that "FIRME.DB" is recognised too. The cast is needed because tolower is
    // undefined for the negative values a plain char may hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "firme.db" || name == "engine.ini")
      throw engine::EngineError(dir + " already holds a company database; choose an empty folder");
  }
  // Absolute, because the alias stores this path and must not depend on the folder the program was
  // started from.
  const std::string root = std::filesystem::absolute(dir).lexically_normal().string();

  // A new database has nothing to lose to a power cut while it is being
  // made: its tables are written in a session of their own that syncs no
  // single row, and each table's files are synced once, as it is closed.
  engine::Session session("");
  session.setSyncMode(engine::SyncMode::ProcessCrashOnly);
  // The makers keep their tables as locals, so these are closed on return, while the session they
  // point to still lives.
  makeCompanyTable(root, options.companies, tables, session);
  for (int k = 1; k <= options.companies; ++k)
    makeCompany(CompanyDirFor(root, k == 1 ? "DEMO" : "FIRMA" + std::to_string(k)), options, tables, session);
  makeImportFiles(root, options.articles, tables, session);
  engine::writeStandardAlias(root + "/engine.ini", kRootAlias, root);
}

}  // namespace quorvane::data
