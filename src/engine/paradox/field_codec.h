// Field values inside records, in both directions.
//
// Numbers, dates and times are stored big-endian with the top bit flipped so
// that unsigned byte comparison gives their order (the "sortable" encoding);
// all-zero bytes are a blank value. Alpha is code-page bytes padded with NUL.
// Blob fields hold a leader (the first bytes) and a 10-byte reference into
// the .MB file; BlobRef decodes that reference, blob_file.h reads the data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/codepage.h"
#include "engine/coding.h"
#include "engine/schema.h"
#include "engine/value.h"

namespace quorvane::engine::paradox {

// One field of a record layout: its type, its bytes in the record and where
// they start.
struct FieldLayout {
  FieldType type = FieldType::Alpha;
  int size = 0;      // bytes in the record
  int decimals = 0;  // BCD only
  int offset = 0;    // from the start of the record
};

// Decodes a non-blob field (blob fields: decodeBlobRef).
Value decodeField(const FieldLayout& field, std::string_view bytes, const CodePage& codePage);

// Encodes a value into the field's record bytes (field.size bytes). Text for
// a text field is encoded in the code page and cut to the field's size;
// integers are range-checked. Throws EngineError(Conversion) with a message
// naming `subject` when the field cannot take the value.
std::string encodeField(const FieldLayout& field, const Value& value, const CodePage& codePage,
                        std::string_view subject);
// The bytes of an Alpha field of `size` bytes holding `utf8` (cut to the
// field, padded with NULs): encodeField's Alpha case, for a text at hand.
std::string encodeAlpha(std::string_view utf8, size_t size, const CodePage& codePage);

// Blob reference at the end of a blob field.
struct BlobRef {
  std::string leader;     // the leader's bytes (size - 10)
  uint32_t offset = 0;    // of the .MB block (a multiple of 4096)
  uint8_t index = 0;      // 0xFF: a block of its own; else a slot of a shared block
  uint32_t length = 0;    // of the whole blob
  uint16_t modNr = 0;
  bool blank() const { return length == 0; }
  bool inLeader() const { return length <= leader.size(); }
};

BlobRef decodeBlobRef(std::string_view fieldBytes);
std::string encodeBlobRef(const BlobRef& ref, size_t fieldSize);
// The same, written over record[at, at + fieldSize) (a Post sets the field
// in its row without a string of its own).
void encodeBlobRefAt(const BlobRef& ref, std::string& record, size_t at, size_t fieldSize);

bool allZero(std::string_view bytes);

// BCD (17 bytes) <-> its decimal text ("-12.30"); blank when not a value.
std::string decodeBcd(std::string_view bytes, int decimals, bool& blank);
std::string encodeBcd(std::string_view decimalText, int decimals);

}  // namespace quorvane::engine::paradox
