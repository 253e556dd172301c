// A demo company database made with the engine: the company table, one
// folder per company with its article and notes tables, sample import files
// and an engine configuration naming the folder as the alias KOLVAR.
#pragma once

#include <string>

namespace quorvane::data {

struct DemoOptions {
  int companies = 3;     // the first is "Demo SRL" (DEMO), then "Firma k SRL" (FIRMAk)
  int articles = 1000;   // article i has Cod i, "Articol 000042", "E000042", "I000042"
  bool notes = false;    // a note "Nota veche i" for every even article
};

// Builds the database in `dir` (created when missing). Refuses a folder that
// already holds a company table, so that nothing is ever overwritten.
// Throws EngineError.
void MakeDemoDatabase(const std::string& dir, const DemoOptions& options);

// Names of the sample import files in dir/import.
inline constexpr const char* kDemoDbfImport = "note_articole.dbf";
inline constexpr const char* kDemoParadoxImport = "note_coduri.db";

}  // namespace quorvane::data
