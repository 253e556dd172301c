// The order of text keys under a Paradox language driver, and the case
// folding of its case-insensitive indexes.
//
// Every Paradox table names its language driver (the sort-order ID of its
// header, with its code page; level 3 tables only a sort-order byte). The
// 'ascii' drivers order Alpha values as plain bytes. The others are
// Borland's dictionary orders: each byte has a primary weight (the letter),
// a secondary one (its accent, and under some drivers its case) and a
// tertiary one (its case); two letters may count as one ("cs" in Hungarian,
// "ch" in Czech and Spanish) and one letter as two ("ß" as "ss"); some
// characters count only when everything else is equal, by position. Two
// values compare by their primary weights first, then by their first accent
// difference (the last one under a reversed driver), then by their first
// case difference, then by which side had a letter that counts as two.
//
// A case-insensitive index stores its text keys upper-cased with the
// driver's own upper-case table (which leaves some accented letters alone)
// and compares them in the driver's order.
//
// The weights are the tables of Borland's drivers as Firebird ships them
// (collation_tables.inc says where they come from). Comparing allocates
// nothing, so that a search may compare as many keys as it passes.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paradox/field_codec.h"

namespace quorvane::engine::paradox {

struct FileHeader;

namespace collation_data {
struct Table;
}

class Collation {
 public:
  // The driver a header names by its sort-order ID (any letter case) and
  // code page, or for a level 3 table by its sort-order byte; null when the
  // engine does not reproduce its order.
  static const Collation* find(std::string_view sortOrderId, int codePage);
  // As find(), and the 'ascii' drivers ("ascii", "DBWINUS0") with any code
  // page: tables made with one of them in another code page than its own
  // keep their text in that code page, ordered by its bytes.
  static const Collation* forHeader(const FileHeader& header);
  // Every driver known, in a fixed order.
  static const std::vector<const Collation*>& all();
  // The code page of the driver of this ID (any letter case; 'ascii': 437),
  // 0 when none is known.
  static int codePageOf(std::string_view sortOrderId);

  // The sort-order ID ("ANSII850", "ascii", "ANSISLOV").
  const std::string& id() const { return id_; }
  // The same as the format's own engine writes it into a header, whose
  // letter case differs for some ("ansislov").
  const std::string& headerId() const { return headerId_; }
  // The header's one-byte code of the driver (shared by several drivers).
  uint8_t sortOrderByte() const { return sortOrder_; }
  // The code page of its text.
  int codePage() const { return codePage_; }
  // True for the drivers whose order is that of the bytes.
  bool byteOrder() const { return table_ == nullptr; }
  // Firebird's copy of the driver's order ("PXW_INTL850"), "" for none.
  const std::string& reference() const { return reference_; }

  // Compares two stored Alpha values (their bytes up to the first NUL; the
  // NUL padding of a field changes nothing) in the driver's order: < 0,
  // 0 or > 0. Case-sensitive.
  int compare(std::string_view a, std::string_view b) const;
  // The same between the upper-cased forms of both, as a case-insensitive
  // index compares them.
  int compareFolded(std::string_view a, std::string_view b) const;

  // The upper case of each byte, as a case-insensitive index stores it.
  const std::array<uint8_t, 256>& upperTable() const { return upper_; }
  // Upper-cases stored bytes in place (up to the first NUL).
  void foldCase(std::string& bytes) const;
  // True when upper-casing twice gives what upper-casing once gives: a value
  // upper-cased beforehand then compares folded as it would have unfolded.
  bool foldsOnce() const { return foldsOnce_; }

  // Appends a sort key of the value: byte strings whose memcmp order is the
  // driver's order, equal exactly where compare() gives 0. A key is
  // self-delimiting, so the keys of several fields can be appended one after
  // the other. `folded`: the key of the upper-cased value.
  void appendSortKey(std::string& out, std::string_view value, bool folded = false) const;

 private:
  Collation(std::string id, std::string headerId, uint8_t sortOrder, int codePage, std::string reference,
            const collation_data::Table* table);
  int compareWith(std::string_view a, std::string_view b, const uint8_t* map) const;

  std::string id_;
  std::string headerId_;
  uint8_t sortOrder_ = 0;
  int codePage_ = 0;
  std::string reference_;
  const collation_data::Table* table_ = nullptr;  // null: byte order
  std::array<uint8_t, 256> upper_{};
  std::array<uint8_t, 256> identity_{};
  bool foldsOnce_ = true;
  // Contractions of the table grouped by their first byte: [begin, end).
  std::array<uint16_t, 257> contractionStart_{};
};

// The order of whole index keys: records laid out by `fields` (an index's
// key fields, as in its file), compared field by field. Alpha fields follow
// the driver, the first `foldedFields` of them upper-cased first (the
// indexed fields of a case-insensitive index; the table's key fields that
// follow them keep their case); every other type is stored sortable and
// compares by its bytes. A null driver orders Alpha fields by their bytes.
class KeyOrder {
 public:
  KeyOrder(const Collation* collation, std::vector<FieldLayout> fields, size_t foldedFields = 0);

  int compare(std::string_view a, std::string_view b) const;
  // Compares only the first `fieldCount` fields (a search by leading fields).
  // Integer and date keys (the notes table's article code) are compared by
  // every step of every search through their trees and blocks: a key of one
  // such field compares here, as one number.
  int compare(std::string_view a, std::string_view b, size_t fieldCount) const {
    if (fieldCount < plainEnd_.size() && plainEnd_[fieldCount] == 4 && a.size() >= 4 && b.size() >= 4) {
      const uint32_t x = bigEndian32(a.data()), y = bigEndian32(b.data());
      return x < y ? -1 : x > y ? 1 : 0;
    }
    return compareFields(a, b, fieldCount);
  }
  // The concatenated sort keys of the fields (see Collation::appendSortKey),
  // or of the first `fieldCount` of them.
  void appendSortKey(std::string& out, std::string_view record) const;
  void appendSortKey(std::string& out, std::string_view record, size_t fieldCount) const;

  const std::vector<FieldLayout>& fields() const { return fields_; }
  // The bytes the first `fieldCount` fields span.
  size_t length(size_t fieldCount) const;
  const Collation* collation() const { return collation_; }
  // True when an Alpha field is ordered by a driver whose order is not that
  // of the bytes: an order that files made under a variant of the driver
  // may not share.
  bool dictionaryText() const;
  // True when the first `fieldCount` fields hold no Alpha field whose order
  // is unknown (a null driver): the order can be searched.
  bool known(size_t fieldCount) const;

 private:
  int compareFields(std::string_view a, std::string_view b, size_t fieldCount) const;
  static uint32_t bigEndian32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
  }

  const Collation* collation_;
  std::vector<FieldLayout> fields_;
  size_t foldedFields_;
  // The leading fields stored sortable (no Alpha among them) and laid out
  // one after the other from the key's start: a comparison of only those is
  // one comparison of their bytes. plainEnd_[k]: the bytes of the first k.
  std::vector<size_t> plainEnd_{0};
};

}  // namespace quorvane::engine::paradox
