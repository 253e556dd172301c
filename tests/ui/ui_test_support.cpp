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

namespace {
void put16(std::string& b, size_t at, unsigned v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace

void writeDbf(const std::string& path, const std::vector<DbfField>& fields,
              const std::vector<std::vector<std::string>>& rows) {
  const size_t headerLength = 32 + 32 * fields.size() + 1;
  size_t recordLength = 1;
  for (const DbfField& f : fields) recordLength += static_cast<size_t>(f.length);
  std::string bytes(headerLength, '\0');
  bytes[0] = 0x03;  // dBase III without memo
  bytes[1] = 107;   // last update 2007-03-29
  bytes[2] = 3;
  bytes[3] = 29;
  put32(bytes, 4, static_cast<uint32_t>(rows.size()));
  put16(bytes, 8, static_cast<unsigned>(headerLength));
  put16(bytes, 10, static_cast<unsigned>(recordLength));
  bytes[29] = 0x03;  // code page 1252
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t at = 32 + 32 * i;
    for (size_t c = 0; c < fields[i].name.size() && c < 10; ++c) bytes[at + c] = fields[i].name[c];
    bytes[at + 11] = 'C';
    bytes[at + 16] = static_cast<char>(fields[i].length);
  }
  bytes[headerLength - 1] = 0x0D;
  for (const auto& row : rows) {
    std::string record(recordLength, ' ');
    size_t at = 1;
    for (size_t i = 0; i < fields.size(); ++i) {
      const std::string value = i < row.size() ? row[i] : std::string();
      record.replace(at, std::min(value.size(), static_cast<size_t>(fields[i].length)), value.substr(0, fields[i].length));
      at += static_cast<size_t>(fields[i].length);
    }
    bytes += record;
  }
  bytes += '\x1A';
  quorvane::test::writeFile(path, bytes);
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
