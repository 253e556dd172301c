// The language drivers' orders against Firebird's copies of Borland's sort
// tables (its PXW_* and PDOX_* collations), run through its embedded engine
// (isql-fb on a database of the test's own, no server): random values of
// each driver's code page, ordered by Firebird and by us, must come out in
// the same order, and Firebird's UPPER() must give our case folding.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/paradox/collation.h"
#include "tests/support/test_support.h"

namespace {

namespace px = quorvane::engine::paradox;
using quorvane::test::runProgram;
using quorvane::test::ScratchDir;
using quorvane::test::writeFile;

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Firebird's character set for a driver's code page.
std::string charsetOf(int codePage) {
  static const std::map<int, std::string> names = {
      {437, "DOS437"},   {850, "DOS850"},   {852, "DOS852"},   {861, "DOS861"},   {865, "DOS865"},
      {866, "CYRL"},     {1250, "WIN1250"}, {1251, "WIN1251"}, {1252, "WIN1252"}, {1253, "WIN1253"},
      {1254, "WIN1254"},
  };
  return names.at(codePage);
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// Distinct random values: letters of both cases with and without accents
// (every byte above 127 of the code page), digits, blanks, punctuation, and
// the pairs that some drivers count as one letter.
std::vector<std::string> randomValues(std::mt19937& rnd, size_t count) {
  std::vector<std::string> pieces;
  for (int b = 0x20; b < 0x7F; ++b) pieces.emplace_back(1, static_cast<char>(b));
  for (const char* s : {"a", "e", "i", "o", "u", "A", "E", "O", "1", " ", "-", "."}) pieces.emplace_back(s);
  for (const char* s : {"ch", "Ch", "CH", "cs", "Cs", "dz", "dzs", "gy", "ly", "ny", "sz", "ty", "zs", "ll", "rr",
                        "ss", "ae", "oe"})
    pieces.emplace_back(s);
  for (int b = 0x80; b < 0x100; ++b)
    for (int i = 0; i < 2; ++i) pieces.emplace_back(1, static_cast<char>(b));
  std::set<std::string> seen;
  std::vector<std::string> out;
  while (out.size() < count) {
    std::string v;
    const int n = std::uniform_int_distribution<int>(0, 7)(rnd);
    for (int j = 0; j < n; ++j) v += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rnd)];
    if (v.size() > 30) v.resize(30);
    if (seen.insert(v).second) out.push_back(v);
  }
  return out;
}

struct FirebirdAnswer {
  std::vector<int> order;                 // ids as Firebird sorted them
  std::map<int, std::string> upper;       // id -> UPPER() bytes
};

FirebirdAnswer askFirebird(const px::Collation& c, const std::vector<std::string>& values, const ScratchDir& dir) {
  const std::string charset = charsetOf(c.codePage());
  const std::string db = dir.file(c.reference() + ".fdb");
  std::string sql = "CREATE DATABASE '" + db + "' DEFAULT CHARACTER SET NONE;\n";
  // A NO PAD copy: trailing blanks count, as they do in a Paradox key.
  sql += "CREATE COLLATION NP FOR " + charset + " FROM " + c.reference() + " NO PAD;\n";
  sql += "CREATE TABLE T (ID INTEGER, S VARCHAR(40) CHARACTER SET " + charset + " COLLATE NP);\nCOMMIT;\n";
  for (size_t i = 0; i < values.size(); ++i)
    sql += "INSERT INTO T VALUES (" + std::to_string(i) + ", CAST(x'" + hex(values[i]) + "' AS VARCHAR(40) CHARACTER SET " +
           charset + "));\n";
  sql += "COMMIT;\nSELECT ID, CAST(UPPER(S) AS VARCHAR(40) CHARACTER SET OCTETS) FROM T ORDER BY S, ID;\n";
  const std::string script = dir.file(c.reference() + ".sql");
  writeFile(script, sql);
  const auto run = runProgram({"env", "-u", "FIREBIRD", "ISC_USER=SYSDBA", "isql-fb", "-q", "-i", script});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("Statement failed"), std::string::npos) << run.out;
  FirebirdAnswer answer;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream cells(line);
    std::string id, upper;
    if (!(cells >> id) || id.find_first_not_of("0123456789") != std::string::npos) continue;
    cells >> upper;
    answer.order.push_back(std::stoi(id));
    answer.upper[std::stoi(id)] = unhex(upper);
  }
  return answer;
}

std::string shown(const std::string& bytes) { return "x'" + hex(bytes) + "'"; }

TEST(CollationAgainstFirebird, EveryDriverOrdersAndUpperCasesAsFirebirdsCopyOfIt) {
  if (!onPath("isql-fb"))
    GTEST_SKIP() << "isql-fb is missing (Debian packages firebird3.0-utils and firebird3.0-server-core): the "
                    "drivers' orders were not compared with Firebird's";
  ScratchDir dir;
  std::mt19937 rnd(2024);
  int drivers = 0;
  for (const px::Collation* c : px::Collation::all()) {
    if (c->reference().empty()) continue;
    SCOPED_TRACE(c->id() + " / " + c->reference());
    const auto values = randomValues(rnd, 400);
    const FirebirdAnswer firebird = askFirebird(*c, values, dir);
    ASSERT_EQ(firebird.order.size(), values.size());
    std::vector<int> ours(values.size());
    for (size_t i = 0; i < ours.size(); ++i) ours[i] = static_cast<int>(i);
    std::stable_sort(ours.begin(), ours.end(), [&](int a, int b) { return c->compare(values[a], values[b]) < 0; });
    for (size_t i = 0; i < ours.size(); ++i) {
      if (ours[i] == firebird.order[i]) continue;
      ADD_FAILURE() << "position " << i << ": Firebird has " << shown(values[firebird.order[i]]) << ", we have "
                    << shown(values[ours[i]]);
      break;
    }
    for (size_t i = 0; i < values.size(); ++i) {
      std::string folded = values[i];
      c->foldCase(folded);
      EXPECT_EQ(shown(folded), shown(firebird.upper.at(static_cast<int>(i)))) << "UPPER(" << shown(values[i]) << ")";
    }
    ++drivers;
  }
  EXPECT_EQ(drivers, 21);
}

}  // namespace
