// Field bytes of a .DBF record to values.
//
// What each type delivers (the text is what AsString and `dump` show):
//  C        the text without the blanks (and NULs) padding it on the right;
//           leading blanks stay; empty is blank
//  V        the text at its stored length (VFP varchar)
//  N        an integer when the digits hold no decimal point (read exactly,
//           however long), else a double shown with up to 15 significant
//           digits; blanks, "." or a "*" overflow fill are blank; anything
//           else unreadable stays as its text
//  F        the same, but always a double
//  D        a date (YYYY-MM-DD); blanks, zeros and invalid dates are blank
//  L        True/False; "?", blank or any other byte is blank
//  I, +     a 32-bit integer (dBase 7: big-endian with the sign bit turned)
//  Y        the currency value as an exact decimal, no trailing zeros
//  B, O     a double (B of 8 bytes; O of dBase 7)
//  T, @     a timestamp, to the millisecond as stored (VFP often stores a
//           whole second 1 ms short; the value is kept as stored)
//  M        the memo's whole text; dBase memos lose their soft line breaks
//  G, P, W, B (10 bytes)   the memo's bytes (shown as hex)
//  Q        the bytes at their stored length (shown as hex)
//  other    the field's raw bytes (shown as hex)
// A VFP field whose NULL bit is set in the hidden _NullFlags field is blank.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codepage.h"
#include "engine/dbf/dbf_header.h"
#include "engine/dbf/memo_file.h"
#include "engine/schema.h"
#include "engine/value.h"

namespace quorvane::engine::dbf {

class FieldDecoder {
 public:
  // `memo` may be null: then a memo field that points somewhere fails with
  // `missingMemo` as the reason.
  FieldDecoder(const DbfHeader& header, CodePage codePage, MemoFile* memo, std::string tableName,
               std::string missingMemo);

  // The value of field `index` (of header.fields) in `record`, the bytes of
  // one whole record. Throws EngineError for a memo that cannot be read.
  Value decode(size_t index, std::string_view record) const;

  // The memo pointer of a memo field in `record`; 0 for none. Throws
  // EngineError(Damaged) when the field holds no number.
  uint64_t memoPointer(size_t index, std::string_view record) const;

  const std::string& fieldName(size_t index) const { return fieldNames_[index]; }
  const CodePage& codePage() const { return codePage_; }

 private:
  bool nullBitSet(int bit, std::string_view record) const;
  Value decodeText(std::string_view raw) const;
  Value decodeMemo(size_t index, const DbfField& f, std::string_view record) const;

  const DbfHeader& header_;
  CodePage codePage_;
  MemoFile* memo_;
  std::string tableName_;
  std::string missingMemo_;
  std::vector<std::string> fieldNames_;  // decoded once, for messages
};

// The engine's field definition of a .DBF field.
FieldDef fieldDefFor(const DbfField& field, const CodePage& codePage);

}  // namespace quorvane::engine::dbf
