/*
 * Gives field types their display names and sorts them into integer, text and blob groups.
 */
#include "engine/schema.h"

namespace quorvane::engine {

const char* fieldTypeName(FieldType type) {
  // Without a default case, compilers can warn when a new type is missing here; a value outside
  // the enum reaches "?".
  switch (type) {
    case FieldType::Alpha: return "Alpha";
    case FieldType::Date: return "Date";
    case FieldType::Short: return "Short";
    case FieldType::Long: return "Long";
    case FieldType::Money: return "Money";
    case FieldType::Number: return "Number";
    case FieldType::Logical: return "Logical";
    case FieldType::Memo: return "Memo";
    case FieldType::Binary: return "Binary";
    case FieldType::FormattedMemo: return "FormattedMemo";
    case FieldType::Ole: return "OLE";
    case FieldType::Graphic: return "Graphic";
    case FieldType::Time: return "Time";
    case FieldType::Timestamp: return "Timestamp";
    case FieldType::Autoinc: return "Autoinc";
    case FieldType::Bcd: return "BCD";
    case FieldType::Bytes: return "Bytes";
  }
  return "?";
}

bool isIntegerType(FieldType t) {
  return t == FieldType::Short || t == FieldType::Long || t == FieldType::Autoinc;
}

// Overlaps with isBlobType: Memo and FormattedMemo are in both groups, Alpha only in this one, so
// code that branches on both must mind the order.
bool isTextType(FieldType t) {
  return t == FieldType::Alpha || t == FieldType::Memo || t == FieldType::FormattedMemo;
}

bool isBlobType(FieldType t) {
  return t == FieldType::Memo || t == FieldType::Binary || t == FieldType::FormattedMemo ||
         t == FieldType::Ole || t == FieldType::Graphic;
}

}  // namespace quorvane::engine
