/*
 * Holds the shared fixtures of the window tests: it builds tables on disk, points the alias at
 * them, creates the windows and drives them with mouse events. A test program enters through
 * runTests, which fixes the alias file's path before the application exists; the alias helpers
 * then write or remove that same file. Tables and alias have to be in place before the windows
 * that are to list the companies are created. Notes are read back from the tables on disk, not
 * from the windows.
 */
#include "tests/ui/ui_test_support.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "data/demo_database.h"
#include "data/import_state.h"
#include "data/table_access.h"
#include "engine/dbf/dbf_writer.h"
#include "engine/paradox/create.h"
#include "engine/session.h"
#include "engine/table.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/messages.h"

namespace quorvane::ui::test {

namespace {
// Empty until runTests assigns it, so the alias helpers work only inside a run started there.
std::string& aliasFile() {
  static std::string path;
  return path;
}
}  // namespace

Windows::Windows() {
  data::importState() = data::ImportState();
  // Set before the windows are created, so that a box shown during their creation is caught too.
  // The lambda holds this, which is why the destructor replaces the sink.
  setMessageSink([this](MessageKind kind, const QString& text) { shown.push_back({kind == MessageKind::Error, text}); });
  createWindows();
}

Windows::~Windows() {
  destroyWindows();
  setMessageSink({});
  resetTerminate();
  data::importState() = data::ImportState();
}

QStringList Windows::texts() const {
  QStringList result;
  for (const Shown& s : shown) result << s.text;
  return result;
}

// ---- tables ----

void writeDbf(const std::string& path, const std::vector<DbfField>& fields,
              const std::vector<std::vector<std::string>>& rows, int codePage) {
  std::vector<engine::dbf::DbfFieldSpec> specs;
  for (const DbfField& f : fields) specs.push_back({f.name, 'C', f.length});
  std::vector<engine::dbf::DbfRow> records;
  for (const auto& row : rows) records.push_back({row, false});
  engine::dbf::writeDbfTable(path, specs, records, codePage);
}

void writeImportDbf(const std::string& path, int count, const std::string& identifierPrefix) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= count; ++i) rows.push_back({identifierPrefix + std::to_string(i), "Nota " + std::to_string(i)});
  writeDbf(path, {{"COD", 20}, {"NOTA", 60}}, rows);
}

void writeCompanyTable(const std::string& root, const std::vector<CompanyRow>& rows, bool nameIndex) {
  engine::paradox::TableSpec spec;
  spec.fields = {{"Cod", engine::FieldType::Short},
                 {"Denumire", engine::FieldType::Alpha, 50},
                 {"Prescurtat", engine::FieldType::Alpha, 8}};
  spec.keyFieldCount = 1;
  if (nameIndex) spec.indexes = {{"Denumire", {"Denumire"}, false}};
  const std::string path = data::TablePath(root, data::kCompanyTableName);
  engine::paradox::createTable(path, spec);
  engine::Table firme("FIRME");
  if (!data::OpenTableFile(firme, path)) throw std::runtime_error("cannot open " + path);
  int16_t code = 0;
  for (const CompanyRow& row : rows) {
    firme.append();
    // Codes count from 1 in the order of the rows: the third row gets Cod 3. The positions 0, 1
    // and 2 follow the field order of the spec above.
    firme.fields(0).setAsInteger(++code);
    firme.fields(1).setAsString(row.name);
    firme.fields(2).setAsString(row.shortName);
    firme.post();
  }
}

void makeDemoRoot(const std::string& root, int companies, int articles) {
  data::DemoOptions options;
  options.companies = companies;
  options.articles = articles;
  options.notes = true;
  data::MakeDemoDatabase(root, options);
  setAliasRoot(root);
}

void writeArticleImport(const std::string& path, const std::vector<int>& articles) {
  std::vector<std::vector<std::string>> rows;
  for (int i : articles) {
    // Article -3 becomes "Necunoscut 3" with the note "Nota noua -3". The name is asked for in
    // code page 1250 because the table is written in it below.
    const std::string name = i > 0 ? data::DemoArticleName(i, 1250) : "Necunoscut " + std::to_string(-i);
    rows.push_back({name, "Nota noua " + std::to_string(i)});
  }
  writeDbf(path, {{"DENUMIRE", 40}, {"NOTA", 60}}, rows, 1250);
}

std::optional<std::string> storedNote(const std::string& companyDir, int32_t code) {
  engine::Table notes("NARTPIC");
  if (!data::OpenTableFile(notes, data::TablePath(companyDir, data::kNotesTableName)))
    throw std::runtime_error("no notes table in " + companyDir);
  // No row gives nullopt, while a row with an empty note gives an empty string; a table that can't
  // be opened throws, so it can't pass for a missing note.
  if (!notes.findKey(engine::Key(code))) return std::nullopt;
  return notes.fieldByName("Descriere").asString();
}

int32_t storedNoteCount(const std::string& companyDir) {
  engine::Table notes("NARTPIC");
  if (!data::OpenTableFile(notes, data::TablePath(companyDir, data::kNotesTableName)))
    throw std::runtime_error("no notes table in " + companyDir);
  return notes.recordCount();
}

void pickItem(QComboBox* list, int index) {
  // The list has to be open first, since the item's rectangle comes from the laid-out view. That
  // rectangle is in viewport coordinates, hence the click on the viewport.
  list->showPopup();
  QAbstractItemView* view = list->view();
  const QRect item = view->visualRect(view->model()->index(index, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
  if (view->isVisible()) list->hidePopup();
}

namespace {
void clickAt(QWidget* control, int delay) {
  // The control's window must have been shown, or it may have no native handle yet. The point goes
  // through screen coordinates because the event is sent to the window, not to the control.
  QWindow* window = control->window()->windowHandle();
  const QPoint at = window->mapFromGlobal(control->mapToGlobal(control->rect().center()));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at, delay);
}
}  // namespace

void clickThroughWindow(QWidget* control) { clickAt(control, -1); }

void clickSoonAfter(QWidget* control, int milliseconds) {
  // Qt Test moves its clock on by a double-click time after every release, so
  // that its clicks never make a double-click; this one comes sooner.
  QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
  clickAt(control, milliseconds);
}

AtCounter::AtCounter(const QString& counter, std::function<void()> action)
    : counter_(counter), action_(std::move(action)) {
  timer_.setInterval(0);
  // With interval 0 this is checked on each pass of the event loop. The comparison is on the
  // label's text, so leading zeros count: "0015", not "15". The timer stops before the action, so
  // an action that itself processes events isn't started twice.
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (fMain->lContor->text() != counter_) return;
    timer_.stop();
    action_();
  });
  timer_.start();
}

void setAliasRoot(const std::string& root) { engine::writeStandardAlias(aliasFile(), data::kRootAlias, root); }

void removeAliases() { std::remove(aliasFile().c_str()); }

int runTests(int argc, char** argv, QObject* tests) {
  static quorvane::test::ScratchDir scratch;
  aliasFile() = scratch.file("engine.ini");
  setenv("QUORVANE_ENGINE_CONFIG", aliasFile().c_str(), 1);
  // Qt reads this when the application is constructed, so it comes first; a platform set from
  // outside is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  selectPlatform();
  QApplication app(argc, argv);
  prepareApplication(app);
  return QTest::qExec(tests, argc, argv);
}

// ---- pointer ----

void Pointer::press(QWidget* control, QPoint local, Qt::MouseButton button) {
  const QPoint global = control->mapToGlobal(local);
  // Only the first button picks the window; a second one pressed during a drag stays with it.
  if (!held_) window_ = control->window();
  at_ = global;
  held_ |= button;
  QWindow* handle = window_->windowHandle();
  QTest::mousePress(handle, button, Qt::NoModifier, handle->mapFromGlobal(global));
}

void Pointer::moveTo(QPoint global, QWidget* window) {
  // With a button held, the argument is ignored, as a drag belongs to the window it began in.
  // Before any press, the first move needs a window.
  if (window && !held_) window_ = window;
  at_ = global;
  QWindow* handle = window_->windowHandle();
  // Mapped anew at each move, because a drag may have shifted the window itself since the last
  // one.
  QTest::mouseMove(handle, handle->mapFromGlobal(global));
}

void Pointer::walk(const std::vector<QPoint>& steps) {
  // Steps add up: from (300, 30), the steps (-120, 45) and (7, -3) end at (187, 72).
  for (const QPoint& step : steps) moveTo(at_ + step);
}

void Pointer::release(Qt::MouseButton button) {
  QWindow* handle = window_->windowHandle();
  QTest::mouseRelease(handle, button, Qt::NoModifier, handle->mapFromGlobal(at_));
  held_ &= ~button;
}

}  // namespace quorvane::ui::test
