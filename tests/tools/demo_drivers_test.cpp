// make-demo databases of several language drivers: after upserts of
// articles with accented names into NART.DB, every table passes check, the
// independent checker and pxlib's reading, the name and external-code
// indexes are in the driver's order (Firebird's copy of Borland's tables is
// the oracle), and an import finds the articles by name in another letter
// case.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/codepage.h"
#include "engine/open.h"
#include "engine/paradox/collation.h"
#include "engine/table.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

using engine::CodePage;
using engine::FieldType;
using engine::Key;
using engine::Value;

constexpr int kArticles = 300;

// Names of the code page's own letters: Romanian words, and letters of the
// languages the drivers are made for, where the code page holds them.
std::string randomName(std::mt19937& random, const CodePage& page, int code) {
  static const std::vector<std::string> words = {
      "şurub", "ŢEAVĂ", "mâner", "Îmbinare", "brăţară", "Cheie", "chiuvetă", "cablu", "Lanţ",   "hârtie",
      "ÁRVÍZ", "tűrő",  "szál",  "Czech",    "čistič", "Ďábel", "łódź",     "Żuraw", "Straße", "Ærø",
      "año",   "llave", "CH",    "ch",       "a-b",    "A B",   "x.",       "1/2",   "Zz",     "ae"};
  std::string name;
  const size_t count = 1 + random() % 3;
  for (size_t i = 0; i < count; ++i) {
    std::string word = words[random() % words.size()];
    // Letters the code page lacks would be written as "?": left out.
    if (page.decode(page.encode(word)) != word) word = "art";
    name += word + " ";
  }
  return name + std::to_string(code);
}

// The name with some of its letters upper-cased as the driver upper-cases
// them (under ANSIINTL "â" becomes "A", and "Â" stays: the same text to the
// driver's case-insensitive index, which "HÂRTIE" for "hârtie" is not).
std::string otherCase(const std::string& utf8, const engine::paradox::Collation& driver, std::mt19937& random) {
  const CodePage page(driver.codePage());
  std::string bytes = page.encode(utf8);
  for (char& c : bytes)
    if (random() % 4) c = static_cast<char>(driver.upperTable()[static_cast<unsigned char>(c)]);
  return page.decode(bytes);
}

struct Article {
  std::string name;      // UTF-8
  std::string external;  // UTF-8
};

TEST(DemoDrivers, UpsertsKeepTheIndexesInTheDriversOrderAndAnImportFindsNamesInAnyCase) {
  if (!firebirdAvailable()) GTEST_SKIP() << "isql-fb is missing: Firebird is the oracle of the drivers' orders";
  struct Driver {
    const char* option;     // "" for make-demo's default
    const char* shown;      // as info prints it
    const char* reference;  // Firebird's copy of its order
  };
  const std::vector<Driver> drivers = {{"", "ansislov", "PXW_SLOV"},
                                       {"anczech", "anczech", "PXW_CSY"},
                                       {"ANSIINTL", "ANSIINTL", "PXW_INTL"},
                                       {"Polish", "polish", "PDOX_PLK"}};
  std::mt19937 random(7);
  for (const Driver& d : drivers) {
    SCOPED_TRACE(d.shown);
    ScratchDir dir;
    const std::string root = dir.file("contab");
    std::vector<std::string> args = {"make-demo", "--companies", "1", "--articles", std::to_string(kArticles), "--notes"};
    if (*d.option) args.insert(args.end(), {"--language-driver", d.option});
    args.push_back(root);
    const RunResult made = runCli(args);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string nart = root + "/DEMO/NART.DB";
    const int codePage = engine::languageDriverCodePage(d.shown);
    const CodePage page(codePage);
    const engine::paradox::Collation& driver = *engine::paradox::Collation::find(d.shown, codePage);
    const std::string info = runCli({"info", nart}).out;
    EXPECT_NE(info.find("code page: " + std::to_string(codePage) + "\nlanguage driver: " + d.shown + "\n"),
              std::string::npos)
        << info;

    // Upserts: new articles, and existing ones renamed.
    std::map<int, Article> touched;
    {
      engine::Table t("NART");
      t.setTableName(nart);
      t.open();
      t.keepWriteLock(true);
      for (int i = 0; i < 200; ++i) {
        const int code = i % 2 ? 1000 + i : 1 + static_cast<int>(random() % kArticles);
        const std::string external = randomName(random, page, code);
        const Article a{randomName(random, page, code), external.substr(0, external.find(' ')) + std::to_string(code)};
        if (t.findKey(Key(code))) {
          t.edit();
        } else {
          t.append();
          t.fields(0).setAsInteger(code);
          t.fields(3).setAsString("I" + std::to_string(code));
        }
        t.fields(1).setAsString(a.name);
        t.fields(2).setAsString(a.external);
        t.post();
        touched[code] = a;
      }
      t.keepWriteLock(false);
    }
    EXPECT_EQ(runCli({"check", nart}).out, "ok\n");
    EXPECT_EQ(runProgram({"/usr/bin/python3", QUORVANE_PXCHECK_PATH, "--hints", nart}).out, "ok\n");
    const RunResult pxlib = runProgram({QUORVANE_PXLIB_DUMP_PATH, nart, CodePage::iconvName(codePage)});
    EXPECT_EQ(pxlib.exitCode, 0) << pxlib.err;

    // The indexes' orders: the names upper-cased, the external codes as they are.
    for (const auto& [index, field, upperCased] :
         std::vector<std::tuple<std::string, int, size_t>>{{"Denumire", 1, 1}, {"CodExtern", 2, 0}}) {
      SCOPED_TRACE(index);
      engine::OpenOptions options;
      options.readOnly = true;
      options.indexName = index;
      auto cursor = engine::openCursor(nart, engine::TableType::Paradox, options);
      std::vector<std::vector<std::string>> rows;
      for (bool more = cursor->first(); more; more = cursor->next()) rows.push_back({page.encode(cursor->read(field).toText())});
      ASSERT_EQ(rows.size(), static_cast<size_t>(kArticles + 100));
      const FirebirdOrder firebird = firebirdOrder(d.reference, codePage, rows, dir.path(), upperCased);
      ASSERT_EQ(firebird.order.size(), rows.size());
      for (size_t i = 0; i < rows.size(); ++i)
        if (firebird.order[i] != static_cast<int>(i)) {
          ADD_FAILURE() << "at " << i << " Firebird has \"" << page.decode(rows[static_cast<size_t>(firebird.order[i])][0])
                        << "\", the index \"" << page.decode(rows[i][0]) << "\"";
          break;
        }
    }

    // An import of notes by the new names in other letter case: every one is found.
    std::vector<std::vector<Value>> records;
    int modified = 0;
    for (const auto& [code, a] : touched) {
      records.push_back({Value::text(otherCase(a.name, driver, random)), Value::text("nota " + std::to_string(code))});
      modified += code <= kArticles && code % 2 == 0;
    }
    engine::TableSpec spec;
    spec.fields = {{"DENUMIRE", FieldType::Alpha, 60}, {"NOTA", FieldType::Alpha, 20}};
    spec.codePage = codePage;
    const std::string import = dir.file("note.dbf");
    engine::createTable(import, engine::TableType::FoxPro, spec, records);
    const RunResult run = runCli({"import", "--root", root, "--company", "Demo SRL", import});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string counters = "ignored=0 modified=" + std::to_string(modified) +
                                 " added=" + std::to_string(records.size() - static_cast<size_t>(modified)) + "\n";
    EXPECT_NE(run.out.find(counters), std::string::npos) << run.out;
    EXPECT_EQ(runCli({"check", root + "/DEMO/NARTPIC.DB"}).out, "ok\n");
  }
}

}  // namespace
}  // namespace quorvane::test
