// quorvane-cli import: one headless import run, as the program would make it.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/import_run.h"
#include "data/matching.h"
#include "data/table_access.h"
#include "engine/error.h"
#include "tools/command.h"

namespace quorvane::cli {

namespace {

using engine::EngineError;
using engine::Table;

// The message the file choice shows for a file it cannot use.
constexpr const char* kRejectedFileMessage = "Fisier corupt sau nu respecta configuratia din HELP!!!";

class Progress {
 public:
  void start(int32_t total) {
    total_ = total;
    done_ = 0;
    lastTenth_ = -1;
  }
  void step() {
    ++done_;
    if (terminal_) {
      if (done_ % 64 == 0 || done_ == total_) draw();
    } else if (total_ > 0) {
      int tenth = static_cast<int>(static_cast<int64_t>(done_) * 10 / total_);
      if (tenth != lastTenth_) {
        lastTenth_ = tenth;
        std::fprintf(stderr, "%s din %s\n", data::FormatCount(done_).c_str(), data::FormatCount(total_).c_str());
      }
    }
  }
  void finish() {
    if (terminal_ && total_ > 0) {
      draw();
      std::fputc('\n', stderr);
    }
  }
  int32_t done() const { return done_; }

 private:
  void draw() {
    const int width = 40;
    int filled = total_ > 0 ? static_cast<int>(static_cast<int64_t>(std::min(done_, total_)) * width / total_) : 0;
    std::fprintf(stderr, "\r[%s%s] %s din %s", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), '.').c_str(), data::FormatCount(done_).c_str(),
                 data::FormatCount(total_).c_str());
  }
  bool terminal_ = isatty(STDERR_FILENO) != 0;
  int32_t total_ = 0;
  int32_t done_ = 0;
  int lastTenth_ = -1;
};

// Opens Firme.DB on its "Denumire" index and stands on the named company.
std::string companyShortName(Table& firme, const std::string& root, const std::string& company) {
  firme.setIndexName("Denumire");
  data::OpenTableFile(firme, data::TablePath(root, data::kCompanyTableName));
  firme.first();  // a table that failed to open reports itself here
  if (!firme.findKey(engine::Key(company)))
    throw EngineError("Firme.DB: no company named \"" + company + "\"", engine::ErrorKind::NotFound);
  return firme.fieldByName("Prescurtat").asString();
}

void printCounters(const data::ImportState& state) {
  std::printf("ignored=%d modified=%d added=%d\n", state.IgnoredCount, state.ModifiedCount, state.AddedCount);
  std::fflush(stdout);
}

int runImport(const std::vector<std::string>& args) {
  ParsedArgs parsed = parseArgs(args, {"root", "company", "mode", "stop-after"});
  const std::string* company = parsed.option("company");
  if (parsed.positional.size() != 1 || !company)
    throw EngineError(
        "usage: quorvane-cli import [--root DIR] --company NAME [--mode MODE] [--stop-after N] FILE");
  long stopAfter = -1;
  if (const std::string* n = parsed.option("stop-after")) {
    char* end = nullptr;
    stopAfter = std::strtol(n->c_str(), &end, 10);
    if (n->empty() || *end || stopAfter < 0) throw EngineError("--stop-after needs a number of records");
  }

  data::ImportState& state = data::importState();
  state = data::ImportState();
  const std::string* root = parsed.option("root");
  state.AliasRootPath = root ? *root : data::GetAliasPath(data::kRootAlias);
  state.IdentMode = parsed.option("mode") ? *parsed.option("mode") : data::kModeName;

  Table firme("FIRME"), nart("NART"), nartpic("NARTPIC"), import("Import");
  nart.setIndexName("Denumire");
  state.CompanyDir = data::CompanyDirFor(state.AliasRootPath, companyShortName(firme, state.AliasRootPath, *company));

  state.ImportFileName = parsed.positional[0];
  if (!data::OpenTableFile(import, state.ImportFileName) || import.fieldDefs().size() < 2)
    throw EngineError(kRejectedFileMessage);
  state.ImportLoaded = true;

  Progress progress;
  data::RunHooks hooks;
  hooks.started = [&](int32_t total) { progress.start(total); };
  hooks.recordDone = [&] { progress.step(); };
  hooks.stopRequested = [&] { return stopAfter >= 0 && progress.done() >= stopAfter; };
  try {
    data::RunImport({import, nart, nartpic}, state, hooks);
  } catch (const EngineError& e) {
    progress.finish();
    std::fprintf(stderr, "quorvane-cli import: %s\n", e.what());
    printCounters(state);
    return kExitError;
  }
  progress.finish();
  std::string summary = data::RunSummary(state);
  if (!summary.empty()) std::printf("%s\n", summary.c_str());
  printCounters(state);
  return kExitOk;
}

}  // namespace

QUORVANE_COMMAND("import", "import [--root DIR] --company NAME [--mode MODE] [--stop-after N] FILE", runImport);

}  // namespace quorvane::cli
