// Helpers of the window tests: a fresh set of windows per test with the
// message boxes caught, import tables written at test time, the alias root,
// and a pointer walked along a path in screen coordinates.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

class QComboBox;
class QWidget;

namespace quorvane::ui::test {

// One message box the program showed.
struct Shown {
  bool error;  // the exception report (else the plain box)
  QString text;
};

// createWindows() with cleared import state and caught message boxes;
// destroyWindows() at the end.
class Windows {
 public:
  Windows();
  ~Windows();
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;
  // Every box shown so far, oldest first.
  std::vector<Shown> shown;
  QStringList texts() const;
};

// A dBase III table of character fields, written byte by byte (test only).
struct DbfField {
  std::string name;
  int length;
};
void writeDbf(const std::string& path, const std::vector<DbfField>& fields,
              const std::vector<std::vector<std::string>>& rows, int codePage = 1252);
// An import table "identifier, note" of `count` rows: ("ID1", "Nota 1") ...
void writeImportDbf(const std::string& path, int count, const std::string& identifierPrefix = "ID");

// A company table Firme.DB in `root`: one row per company, keyed by Cod in
// the order given, with the index "Denumire" unless `nameIndex` is false.
struct CompanyRow {
  std::string name;       // Denumire
  std::string shortName;  // Prescurtat: the company's folder
};
void writeCompanyTable(const std::string& root, const std::vector<CompanyRow>& rows, bool nameIndex = true);

// The demo database in `root` (companies "Demo SRL" in DEMO, "Firma 2 SRL" in
// FIRMA2, ...; article i named "Articol 00000i", with an old note when even)
// and the alias pointing at it.
void makeDemoRoot(const std::string& root, int companies, int articles);
// An import table of article names, in code page 1250: (the demo's name of
// article i, "Nota noua i") for each i; 0 and below give names no article
// has ("Necunoscut -i").
void writeArticleImport(const std::string& path, const std::vector<int>& articles);

// The note stored for article `code` in the company's notes table; nothing
// when the article has no row there.
std::optional<std::string> storedNote(const std::string& companyDir, int32_t code);
int32_t storedNoteCount(const std::string& companyDir);

// Picks item `index` of a drop-down list as a person does: the list opened,
// a click on the item.
void pickItem(QComboBox* list, int index);

// A left click on `control` through the window system (which tells a
// double-click by the time and place of the presses).
void clickThroughWindow(QWidget* control);
// The same, `milliseconds` after the click before: within the double-click
// time, the window system takes it for the second click of a double-click.
void clickSoonAfter(QWidget* control, int milliseconds);

// Runs `action` once, between two records of a run (from the run's message
// pass), when the main window's counter reads `counter`.
class AtCounter : public QObject {
 public:
  AtCounter(const QString& counter, std::function<void()> action);

 private:
  QString counter_;
  std::function<void()> action_;
  QTimer timer_;
};

// Points the alias KOLVAR at `root` (the alias file the tests' process uses).
void setAliasRoot(const std::string& root);
// Leaves the tests' process without any alias.
void removeAliases();

// The test program's entry: the alias file in a scratch folder, the
// application prepared as the program prepares it, then the Qt Test run.
int runTests(int argc, char** argv, QObject* tests);

// The pointer, driven through the window system as a person would move it.
// Positions are in screen coordinates.
class Pointer {
 public:
  // A press of `button` at `local` in `control`'s client coordinates.
  void press(QWidget* control, QPoint local, Qt::MouseButton button = Qt::LeftButton);
  // Moves to a screen position; the event goes to the window that has the
  // pressed control (or to `window` when nothing is pressed).
  void moveTo(QPoint global, QWidget* window = nullptr);
  // Moves by steps of (dx, dy) from where the pointer is.
  void walk(const std::vector<QPoint>& steps);
  void release(Qt::MouseButton button = Qt::LeftButton);
  QPoint position() const { return at_; }

 private:
  QWidget* window_ = nullptr;
  QPoint at_;
  Qt::MouseButtons held_;
};

}  // namespace quorvane::ui::test

#define QUORVANE_UI_TEST_MAIN(TestClass)                        \
  int main(int argc, char** argv) {                             \
    TestClass tests;                                            \
    return ::quorvane::ui::test::runTests(argc, argv, &tests);  \
  }
