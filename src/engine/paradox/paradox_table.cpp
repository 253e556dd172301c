/*
 * Opens a Paradox table family as a cursor, lists the disagreements among its files, and discards
 * a damaged journal, each by handing over to the family and journal code.
 */
#include "engine/paradox/paradox_table.h"

#include "engine/paradox/check.h"
#include "engine/paradox/family.h"
#include "engine/paradox/paradox_cursor.h"
#include "engine/port/file.h"

namespace quorvane::engine::paradox {

std::unique_ptr<Cursor> openParadoxTable(const std::string& path, const OpenOptions& options) {
  return std::make_unique<ParadoxCursor>(Family::open(path, options), options.indexName);
}

std::vector<std::string> checkParadoxFamily(const std::string& path, const OpenOptions& options) {
  std::vector<std::string> problems;
  if (std::string journal = damagedJournalProblem(envOf(options), path); !journal.empty())
    problems.push_back(std::move(journal));
  // A damaged journal does not end the check: its problem is already listed, and the family's own
  // follow it.
  auto family = Family::openBesideDamagedJournal(path, options);
  for (auto& p : checkFamily(*family)) problems.push_back(std::move(p));
  return problems;
}

std::string discardParadoxJournal(const std::string& path, const OpenOptions& options) {
  return discardDamagedJournal(envOf(options), path);
}

}  // namespace quorvane::engine::paradox
