#include "tests/ui/ui_test_support.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "data/import_state.h"
#include "data/table_access.h"
#include "engine/dbf/dbf_writer.h"
#include "engine/session.h"
#include "engine/table.h"
#include "ui/application.h"
#include "ui/messages.h"

namespace quorvane::ui::test {

namespace {
std::string& aliasFile() {
  static std::string path;
  return path;
}
}  // namespace

Windows::Windows() {
  data::importState() = data::ImportState();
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
              const std::vector<std::vector<std::string>>& rows) {
  std::vector<engine::dbf::DbfFieldSpec> specs;
  for (const DbfField& f : fields) specs.push_back({f.name, 'C', f.length});
  std::vector<engine::dbf::DbfRow> records;
  for (const auto& row : rows) records.push_back({row, false});
  engine::dbf::writeDbfTable(path, specs, records, 1252);
}

void writeImportDbf(const std::string& path, int count, const std::string& identifierPrefix) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= count; ++i) rows.push_back({identifierPrefix + std::to_string(i), "Nota " + std::to_string(i)});
  writeDbf(path, {{"COD", 20}, {"NOTA", 60}}, rows);
}

bool dbfReadable() {
  static const bool readable = [] {
    quorvane::test::ScratchDir dir;
    const std::string path = dir.file("probe.dbf");
    writeImportDbf(path, 1);
    engine::Table probe("probe");
    return data::OpenTableFile(probe, path);
  }();
  return readable;
}

void setAliasRoot(const std::string& root) { engine::writeStandardAlias(aliasFile(), data::kRootAlias, root); }

void removeAliases() { std::remove(aliasFile().c_str()); }

int runTests(int argc, char** argv, QObject* tests) {
  static quorvane::test::ScratchDir scratch;
  aliasFile() = scratch.file("engine.ini");
  setenv("QUORVANE_ENGINE_CONFIG", aliasFile().c_str(), 1);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  selectPlatform();
  QApplication app(argc, argv);
  prepareApplication(app);
  return QTest::qExec(tests, argc, argv);
}

// ---- pointer ----

void Pointer::press(QWidget* control, QPoint local, Qt::MouseButton button) {
  const QPoint global = control->mapToGlobal(local);
  if (!held_) window_ = control->window();
  at_ = global;
  held_ |= button;
  QWindow* handle = window_->windowHandle();
  QTest::mousePress(handle, button, Qt::NoModifier, handle->mapFromGlobal(global));
}

void Pointer::moveTo(QPoint global, QWidget* window) {
  if (window && !held_) window_ = window;
  at_ = global;
  QWindow* handle = window_->windowHandle();
  QTest::mouseMove(handle, handle->mapFromGlobal(global));
}

void Pointer::walk(const std::vector<QPoint>& steps) {
  for (const QPoint& step : steps) moveTo(at_ + step);
}

void Pointer::release(Qt::MouseButton button) {
  QWindow* handle = window_->windowHandle();
  QTest::mouseRelease(handle, button, Qt::NoModifier, handle->mapFromGlobal(at_));
  held_ &= ~button;
}

}  // namespace quorvane::ui::test
