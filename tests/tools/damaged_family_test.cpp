// quorvane-cli import and upsert on families whose files disagree (a header,
// an order, an index put back from an earlier moment) or whose journal is
// damaged: the verb ends with status 2 naming the file, and every file of
// the family stays byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "engine/paradox/create.h"
#include "engine/table.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

namespace px = engine::paradox;

// The name that --company takes; the files of this company lie in the folder DEMO under the root.
constexpr const char* kCompany = "Demo SRL";

// Takes a snapshot of a family as file name to bytes, so comparing two snapshots shows a changed,
// a new and a vanished file alike. The dot after the stem keeps "NART" from also taking in
// NARTPIC.DB. The journal (.QJL) is left out, so its coming or going does not count as a change.
std::map<std::string, std::string> filesOf(const std::string& directory, const std::string& stem) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(stem + ".", 0) == 0 && name != stem + ".QJL") files[name] = readFile(entry.path().string());
  }
  return files;
}

// A demo company of 200 articles in a scratch directory of its own, which goes with the object.
// The order of the members matters: `root` is built from `dir` and `company` from `root`, all
// before the constructor's body runs make-demo.
struct Demo {
  ScratchDir dir;
  std::string root = dir.file("contab");
  std::string company = root + "/DEMO";

  Demo() {
    // EXPECT and not ASSERT, because ASSERT returns from the function, which GoogleTest does not
    // allow in a constructor.
    const RunResult made = runCli({"make-demo", "--companies", "1", "--articles", "200", "--notes", root});
    EXPECT_EQ(made.exitCode, 0) << made.err;
  }
  // An import table of identifiers and notes.
  std::string importOf(const std::vector<std::pair<std::string, std::string>>& rows) const {
    // The file name is fixed, so one Demo serves for one import table. It lies beside the root and
    // not in the company's folder, so it never shows up in a snapshot.
    const std::string path = dir.file("import.db");
    px::TableSpec spec;
    spec.fields = {{"Identificator", engine::FieldType::Alpha, 40}, {"Nota", engine::FieldType::Alpha, 60}};
    px::createTable(path, spec);
    engine::Table t("Import");
    t.setTableName(path);
    t.open();
    for (const auto& [identifier, note] : rows) {
      t.append();
      t.fields(0).setAsString(identifier);
      t.fields(1).setAsString(note);
      t.post();
    }
    return path;
  }
  RunResult import(const std::string& mode, const std::string& file) const {
    return runCli({"import", "--root", root, "--company", kCompany, "--mode", mode, file});
  }
};

// Overwrites bytes in place by rewriting the whole file. The length stays the same only while `at`
// plus the size of `bytes` lies within the file; a start past the end makes replace throw.
void patch(const std::string& path, size_t at, const std::string& bytes) {
  std::string all = readFile(path);
  all.replace(at, bytes.size(), bytes);
  writeFile(path, all);
}

// Each damage gets a fresh Demo, so none builds on another. The snapshot is taken after the damage
// is done: what import and upsert must preserve is the damaged state, not the sound one.
TEST(DamagedFamilies, ImportAndUpsertRefuseThemAndChangeNoByte) {
  struct Damage {
    const char* name;
    std::function<void(Demo&)> make;
    const char* file;  // named by the error
  };
  const Damage damages[] = {
      {"a header counting five records more than the blocks hold",
       [](Demo& d) {
         const std::string path = d.company + "/NARTPIC.DB";
         const std::string all = readFile(path);
         // The count is read low byte first and written back the same way: 254 (FE 00) becomes 259
         // (03 01). The casts to uint8_t keep a byte above 0x7F from being sign-extended where
         // char is signed. No block is touched, so only the header disagrees.
         const uint32_t count = static_cast<uint8_t>(all[6]) | static_cast<uint8_t>(all[7]) << 8;
         patch(path, 6, std::string{static_cast<char>((count + 5) & 0xFF), static_cast<char>((count + 5) >> 8)});
       },
       "NARTPIC.DB"},
      {"two records of the first block swapped",
       [](Demo& d) {
         const std::string path = d.company + "/NARTPIC.DB";
         std::string all = readFile(path);
         // Record size and header size are both stored low byte first, at offsets 0 and 2.
         const size_t recordSize = static_cast<uint8_t>(all[0]) | static_cast<uint8_t>(all[1]) << 8;
         const size_t headerSize = static_cast<uint8_t>(all[2]) | static_cast<uint8_t>(all[3]) << 8;
         // The first record follows the file header and the six bytes that open the block. With a
         // header of 2048 bytes it starts at 2054, and the second one a record size later.
         const size_t first = headerSize + 6;
         // Both records are copied out before either is replaced, as the first replace overwrites
         // the bytes of `a`. Header and index stay as they were, so only the order of the records
         // is wrong.
         const std::string a = all.substr(first, recordSize), b = all.substr(first + recordSize, recordSize);
         all.replace(first, recordSize, b);
         all.replace(first + recordSize, recordSize, a);
         writeFile(path, all);
       },
       "NARTPIC.DB"},
      {"the primary index put back from before more notes went in",
       [](Demo& d) {
         // The index is saved first, eleven upserts (codes 101 to 121 in steps of two) then move
         // the table on, and the old index goes back over the new one. Here the error must name
         // the index and not the table.
         const std::string px = readFile(d.company + "/NARTPIC.PX");
         for (int cod = 101; cod <= 121; cod += 2) {
           const RunResult r = runCli({"upsert", d.company + "/NARTPIC.DB", "Cod=" + std::to_string(cod), "Descriere=noua"});
           // A failure here leaves only this lambda; the test would go on with the index not put
           // back.
           ASSERT_EQ(r.exitCode, 0) << r.err;
         }
         writeFile(d.company + "/NARTPIC.PX", px);
       },
       "NARTPIC.PX"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    Demo demo;
    damage.make(demo);
    const auto before = filesOf(demo.company, "NARTPIC");
    const std::string file = demo.importOf({{"1", "nota unu"}, {"2", "nota doi"}, {"3", "nota trei"}});
    const RunResult imported = demo.import("Cod 0 NART", file);
    EXPECT_EQ(imported.exitCode, 2) << imported.out;
    EXPECT_NE(imported.err.find(damage.file), std::string::npos) << imported.err;
    EXPECT_EQ(filesOf(demo.company, "NARTPIC"), before);
    // The upsert is held to the same snapshot, so it meets exactly the damage that the import was
    // refused for.
    const RunResult upserted = runCli({"upsert", demo.company + "/NARTPIC.DB", "Cod=2", "Descriere=alta"});
    EXPECT_EQ(upserted.exitCode, 2) << upserted.out;
    EXPECT_NE(upserted.err.find(damage.file), std::string::npos) << upserted.err;
    EXPECT_EQ(filesOf(demo.company, "NARTPIC"), before);
    // For check the damage is a finding, not a failure: status 1 with the file named on standard
    // output, where import and upsert end with 2 and name it on standard error.
    const RunResult checked = runCli({"check", demo.company + "/NARTPIC.DB"});
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_NE(checked.out.find(damage.file), std::string::npos) << checked.out;
  }
}

// Both files of the index are put back together, so they agree with each other but not with the
// table: they still list article 7 under "Articol 000007" although it is now called "Redenumit".
TEST(DamagedFamilies, AStaleArticleIndexEndsTheRunBeforeANoteGoesToTheWrongArticle) {
  Demo demo;
  const std::string x = readFile(demo.company + "/NART.XG0"), y = readFile(demo.company + "/NART.YG0");
  const RunResult renamed = runCli({"upsert", demo.company + "/NART.DB", "Cod=7", "Denumire=Redenumit"});
  ASSERT_EQ(renamed.exitCode, 0) << renamed.err;
  writeFile(demo.company + "/NART.XG0", x);
  writeFile(demo.company + "/NART.YG0", y);
  const auto before = filesOf(demo.company, "NARTPIC");
  const RunResult found = runCli({"find", "--index", "Denumire", demo.company + "/NART.DB", "Articol 000007"});
  EXPECT_EQ(found.exitCode, 2) << found.out;
  EXPECT_NE(found.err.find("NART.XG0: index out of date"), std::string::npos) << found.err;

  // The order of the rows matters. Article 5 still matches its index entry and gets its note; the
  // next row then runs into the stale entry. The import is thus not all or nothing, and the
  // searches below check both sides of the stopping point.
  const RunResult imported =
      demo.import("Denumire articol", demo.importOf({{"Articol 000005", "a cincea"}, {"Articol 000007", "a saptea"}}));
  EXPECT_EQ(imported.exitCode, 2) << imported.out;
  EXPECT_NE(imported.err.find("NART.XG0: index out of date"), std::string::npos) << imported.err;
  // The record before the stale entry was written; the one it would have
  // sent to the renamed article was not.
  const RunResult seventh = runCli({"find", demo.company + "/NARTPIC.DB", "7"});
  // Only the text is checked, not the exit status, since article 7 may or may not have had a note
  // of its own before.
  EXPECT_EQ(seventh.out.find("a saptea"), std::string::npos) << seventh.out;
  const RunResult fifth = runCli({"find", demo.company + "/NARTPIC.DB", "5"});
  EXPECT_NE(fifth.out.find("a cincea"), std::string::npos) << fifth.out;
  EXPECT_NE(runCli({"check", demo.company + "/NART.DB"}).out.find("NART.XG0"), std::string::npos);
}

TEST(DamagedFamilies, ADamagedJournalIsReportedAndDiscardedOnlyWhenAskedFor) {
  Demo demo;
  const std::string table = demo.company + "/NARTPIC.DB";
  // The text is 41 bytes long, the number that the message about discarding repeats below; change
  // one and the other must follow.
  writeFile(demo.company + "/NARTPIC.QJL", "QVJRNL01 and then nothing a journal holds");
  const auto before = filesOf(demo.company, "NARTPIC");
  // A verb that only reads is refused just like one that writes.
  for (const std::vector<std::string>& verb :
       {std::vector<std::string>{"dump", table}, std::vector<std::string>{"upsert", table, "Cod=2", "Descriere=x"}}) {
    const RunResult r = runCli(verb);
    EXPECT_EQ(r.exitCode, 2) << verb[0];
    EXPECT_NE(r.err.find("NARTPIC.QJL: the journal of NARTPIC.DB is damaged"), std::string::npos) << r.err;
  }
  const RunResult checked = runCli({"check", table});
  EXPECT_EQ(checked.exitCode, 1);
  EXPECT_EQ(checked.out.rfind("NARTPIC.QJL: the journal of NARTPIC.DB is damaged", 0), 0u) << checked.out;
  // The snapshot does not cover the journal itself; that it survived these runs shows in the next
  // one, which still finds it to discard.
  EXPECT_EQ(filesOf(demo.company, "NARTPIC"), before);
  // This has to come last, as it removes the damage the runs above depend on. The check then
  // carries on with the table, hence the "ok" after the message and status 0.
  const RunResult discarded = runCli({"check", "--discard-journal", table});
  EXPECT_EQ(discarded.exitCode, 0) << discarded.err;
  EXPECT_EQ(discarded.out, "NARTPIC.QJL: discarded a damaged journal of 41 bytes; whatever change of NARTPIC.DB it "
                           "guarded was not undone\nok\n");
  EXPECT_EQ(runCli({"dump", table}).exitCode, 0);
}

}  // namespace
}  // namespace quorvane::test
