// ImportState: the state of the import shared by the company and file
// choices, the run, and the viewer. It lasts for the whole program run.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::data {

struct ImportState {
  std::string AliasRootPath;    // directory the alias KOLVAR names
  std::string CompanyDir;       // AliasRootPath + "/" + the company's Prescurtat
  std::string ImportFileName;   // full path of the chosen import file; "" until chosen
  std::string IdentMode;        // caption of the chosen matching mode; "" until chosen
  std::string ActiveIndexName;  // article index of the current run; "" = primary
  int32_t IgnoredCount = 0;     // records of the current run not matched
  int32_t ModifiedCount = 0;    // notes rows edited in the current run
  int32_t AddedCount = 0;       // notes rows appended in the current run
  bool ImportLoaded = false;    // Import open with at least two fields
};

// The program's one ImportState.
ImportState& importState();

}  // namespace quorvane::data
