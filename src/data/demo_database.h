// A demo company database made with the engine: the company table, one
// folder per company with its article and notes tables, sample import files
// and an engine configuration naming the folder as the alias KOLVAR.
#pragma once

#include <string>

namespace quorvane::data {

struct DemoOptions {
  int companies = 3;     // the first is "Demo SRL" (DEMO), then "Firma k SRL" (FIRMAk)
  // Article i has Cod i, "E000042" and "I000042", and is named
  // "Articol 000042", or when i ends in 6 after a product of Romanian name
  // (DemoArticleName).
  int articles = 1000;
  bool notes = false;    // a note "Nota veche i" for every even article
  // The language driver of every table (its sort-order ID, any letter
  // case), whose code page the tables' text is in. Pdox ANSI Slovene: a
  // code-page-1250 driver, as Romanian company databases have, under which
  // every Romanian letter (ă â î ş ţ) has its capital in a case-insensitive
  // index and sorts as an accented form of its base letter, with no pair of
  // letters that counts as one (Czech "ch" would sort "cheie" after "hartie").
  std::string languageDriver = "ANSISLOV";
};

// The name of article `article`, in UTF-8, with the Romanian letters that
// code page `codePage` lacks written without their marks (ţ as t).
std::string DemoArticleName(int article, int codePage);

// Builds the database in `dir` (created when missing). Refuses a folder that
// already holds a company table, so that nothing is ever overwritten.
// Throws EngineError.
void MakeDemoDatabase(const std::string& dir, const DemoOptions& options);

// Names of the sample import files in dir/import.
inline constexpr const char* kDemoDbfImport = "note_articole.dbf";
inline constexpr const char* kDemoParadoxImport = "note_coduri.db";

}  // namespace quorvane::data
