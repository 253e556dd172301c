// quorvane-cli import: one headless import run, as the program would make it.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "data/import_report.h"
#include "data/import_run.h"
#include "data/matching.h"
#include "data/table_access.h"
#include "engine/error.h"
#include "tools/command.h"
#include "tools/table_args.h"

namespace quorvane::cli {

namespace {

using engine::EngineError;
using engine::Table;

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

// Opens Firme.DB and finds the company's folder by name, as the company
// list does.
std::string companyDir(Table& firme, const std::string& root, const std::string& company) {
  std::string reason;
  if (!data::OpenCompanyTable(firme, root, &reason))
    throw EngineError("the company table cannot be opened: " + reason +
                      (root.empty() ? " (the alias KOLVAR names no folder; give --root)" : ""));
  if (!data::FindCompany(firme, company))
    throw EngineError("Firme.DB: no company named \"" + company + "\"", engine::ErrorKind::NotFound);
  return data::CompanyDirOf(firme, root);
}

// Opens the import file as the file choice does, refusing what it refuses,
// and says why.
void openImportFile(Table& import, const std::string& path) {
  std::string reason;
  if (!data::AcceptImportFile(import, path, &reason))
    throw EngineError(std::string(data::kRejectedFileMessage) + "\n" + reason);
}

void printCounters(const data::ImportState& state, std::FILE* out) {
  std::fprintf(out, "ignored=%d modified=%d added=%d\n", state.IgnoredCount, state.ModifiedCount, state.AddedCount);
  std::fflush(out);
}

int runImport(const std::vector<std::string>& args) {
  ParsedArgs parsed =
      parseArgs(args, {"root", "company", "mode", "stop-after", "password", "report"}, {"dry-run"});
  const std::string* company = parsed.option("company");
  if (parsed.positional.size() != 1 || !company)
    throw EngineError(
        "usage: quorvane-cli import [--root DIR] --company NAME [--mode MODE] [--stop-after N] [--password -] "
        "[--report FILE] [--dry-run] FILE");
  const bool dryRun = parsed.flag("dry-run");
  const std::string* reportPath = parsed.option("report");
  // With the report on standard output, the summary and the counters go to
  // standard error, out of its way.
  std::FILE* const summaryOut = reportPath && *reportPath == "-" ? stderr : stdout;
  // A stop request reaches a run only after a record, so at least one is
  // always handled.
  const int stopAfter = parsed.number("stop-after", -1, 1);

  data::ImportState& state = data::importState();
  state = data::ImportState();
  const std::string* root = parsed.option("root");
  state.AliasRootPath = root ? *root : data::GetAliasPath(data::kRootAlias);
  state.IdentMode = parsed.option("mode") ? *parsed.option("mode") : data::kModeName;
  // The window offers only the four captions; any other text searches the
  // primary index, which a mistyped mode would not mean.
  const char* const modes[] = {data::kModeName, data::kModeExternalCode, data::kModeInternalCode,
                               data::kModeArticleCode};
  if (std::find(std::begin(modes), std::end(modes), state.IdentMode) == std::end(modes))
    std::fprintf(stderr, "quorvane-cli import: \"%s\" is none of the modes (\"%s\", \"%s\", \"%s\", \"%s\"); "
                 "it searches the article code, as \"%s\" does\n",
                 state.IdentMode.c_str(), modes[0], modes[1], modes[2], modes[3], data::kModeArticleCode);

  Table firme("FIRME"), nart("NART"), nartpic("NARTPIC"), import("Import");
  // An encrypted table asks for its password as it does in the other verbs:
  // from standard input with --password -, else on the terminal.
  const engine::PasswordCallback password = openOptionsFrom(parsed).password;
  for (Table* table : {&firme, &nart, &nartpic, &import}) table->setPasswordCallback(password);
  // A dry run opens every table for reading only.
  firme.setReadOnly(dryRun);
  import.setReadOnly(dryRun);
  nart.setIndexName("Denumire");
  state.CompanyDir = companyDir(firme, state.AliasRootPath, *company);

  state.ImportFileName = parsed.positional[0];
  openImportFile(import, state.ImportFileName);
  state.ImportLoaded = true;
  std::unique_ptr<data::RecordReport> report;
  if (reportPath) report = data::OpenRecordReport(*reportPath, state);

  Progress progress;
  data::RunHooks hooks;
  hooks.started = [&](int32_t total) { progress.start(total); };
  hooks.recordDone = [&] { progress.step(); };
  // The user's click on "Stop" is taken in with the window messages after a
  // record.
  bool stopRequested = false;
  hooks.processMessages = [&] { stopRequested = stopRequested || progress.done() == stopAfter; };
  hooks.stopRequested = [&] { return stopRequested; };
  // The windows leave a company table that did not open to fail at its first
  // use; the command line owes its user the reason as well, before that
  // error.
  hooks.tableNotOpened = [](const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "quorvane-cli import: %s could not be opened: %s\n", path.c_str(), reason.c_str());
  };
  if (report) {
    hooks.recordHandled = [&](int64_t number, const std::string& identifier, const data::RecordResult& result) {
      report->add(number, identifier, result, state.ActiveIndexName);
    };
    hooks.recordFailed = [&](int64_t number, const std::string& identifier, const std::exception& error) {
      report->addFailure(number, identifier, error.what());
    };
  }
  // The report's last lines; what stopped them, when something did.
  auto finishReport = [&]() -> std::string {
    try {
      if (report) report->flush();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  };
  const char* const dryRunNote = "quorvane-cli import: a dry run: nothing was written\n";
  try {
    data::RunImport({import, nart, nartpic}, state, hooks, dryRun ? data::RunKind::DryRun : data::RunKind::Write);
  } catch (const std::exception& e) {
    progress.finish();
    const std::string reportError = finishReport();
    std::fprintf(stderr, "quorvane-cli import: %s\n", e.what());
    if (!reportError.empty() && reportError != e.what())
      std::fprintf(stderr, "quorvane-cli import: %s\n", reportError.c_str());
    if (dryRun) std::fputs(dryRunNote, stderr);
    printCounters(state, summaryOut);
    return kExitError;
  }
  progress.finish();
  const std::string reportError = finishReport();
  std::string summary = data::RunSummary(state);
  if (!summary.empty()) std::fprintf(summaryOut, "%s\n", summary.c_str());
  if (dryRun) std::fputs(dryRunNote, stderr);
  printCounters(state, summaryOut);
  if (!reportError.empty()) {
    std::fprintf(stderr, "quorvane-cli import: %s\n", reportError.c_str());
    return kExitError;
  }
  return kExitOk;
}

}  // namespace

QUORVANE_COMMAND("import",
                 "import [--root DIR] --company NAME [--mode MODE] [--stop-after N] [--password -] [--report FILE] "
                 "[--dry-run] FILE",
                 runImport);

}  // namespace quorvane::cli
