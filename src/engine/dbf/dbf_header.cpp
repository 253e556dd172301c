#include "engine/dbf/dbf_header.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>

#include "engine/codepage.h"
#include "engine/coding.h"
#include "engine/dbf/code_page_mark.h"
#include "engine/error.h"

namespace quorvane::engine::dbf {

namespace {

constexpr size_t kPrefixSize = 32;
constexpr size_t kDescriptorSize = 32;
constexpr size_t kDbase7DescriptorSize = 48;
constexpr size_t kDbase7FirstDescriptor = 68;
constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kEncryptedFlag = 0x01;

std::string formatName(uint8_t version) {
  switch (version) {
    case 0x02: return "FoxBASE";
    case 0x03: return "dBase III";
    case 0x04: return "dBase 7";
    case 0x05: return "dBase 5";
    case 0x30: return "Visual FoxPro";
    case 0x31: return "Visual FoxPro (autoincrement)";
    case 0x32: return "Visual FoxPro 9 (varchar)";
    case 0x43: return "dBase IV SQL table";
    case 0x63: return "dBase IV SQL system table";
    case 0x83: return "dBase III with memo";
    case 0x8B: return "dBase IV with memo";
    case 0x8C: return "dBase 7 with memo";
    case 0xCB: return "dBase IV SQL table with memo";
    case 0xE5: return "HiPer-Six with memo";
    case 0xF5: return "FoxPro 2.x with memo";
    case 0xFB: return "FoxBASE";
    default: return "dBase (version byte " + hexByte(version) + ")";
  }
}

bool isFoxProVersion(uint8_t version) {
  return version == 0x02 || version == 0x30 || version == 0x31 || version == 0x32 || version == 0xF5 ||
         version == 0xFB;
}

bool isVisualFoxPro(uint8_t version) { return version >= 0x30 && version <= 0x32; }

std::string nameOf(std::string_view bytes) {
  size_t end = bytes.find('\0');
  return std::string(bytes.substr(0, end));
}

// A field's name for a message, in the code page the header names.
std::string nameForMessage(const DbfHeader& h, const DbfField& f) {
  int codePage = codePageForMark(h.codePageMark);
  if (codePage == 0 && h.dbase7) codePage = codePageForDriverName(h.driverName);
  if (codePage == 0 || !CodePage::supported(codePage)) codePage = kFallbackCodePage;
  return CodePage(codePage).decode(f.rawName);
}

// The widths a descriptor may give a type, and whether its decimal count
// must be smaller than its width; a reader takes each value at the width its
// descriptor gives. Types this reader does not know are read as bytes, at
// any width. The odd widths are those of real files: dates and times of
// 3 or 4 bytes (Harbour), integers of 1 to 8 bytes (Harbour), memo pointers
// of 4 bytes (Visual FoxPro) or 10 digits, blobs as wide as a writer chose.
struct WidthRule {
  char type;
  std::initializer_list<int> widths;  // empty: any width from 1 to 255
  bool decimalsWithin = false;
};
const WidthRule kWidthRules[] = {
    {'C', {}},         {'V', {}},           {'Q', {}},           {'W', {}},        {'0', {}},
    {'N', {}, true},   {'F', {}, true},     {'D', {3, 4, 8}},    {'L', {1}},       {'I', {1, 2, 3, 4, 8}},
    {'+', {1, 2, 3, 4, 8}}, {'Y', {8}},     {'T', {4, 8}},       {'@', {4, 8}},    {'O', {8}},
    {'B', {4, 8, 10}}, {'M', {4, 10}},      {'G', {4, 10}},      {'P', {4, 10}},
};

void checkFieldWidths(const DbfHeader& h, std::string_view tableName) {
  for (const DbfField& f : h.fields) {
    const WidthRule* rule = nullptr;
    for (const WidthRule& r : kWidthRules)
      if (r.type == f.type) rule = &r;
    if (!rule) continue;
    auto fail = [&](const std::string& problem) {
      throw tableError(tableName, "field \"" + nameForMessage(h, f) + "\" (" + std::string(1, f.type) + ") " + problem,
                       ErrorKind::Damaged);
    };
    const bool widthFits = rule->widths.size() == 0
                               ? f.width >= 1
                               : std::find(rule->widths.begin(), rule->widths.end(), f.width) != rule->widths.end();
    if (!widthFits) {
      std::string allowed;
      for (int w : rule->widths) allowed += (allowed.empty() ? "" : w == *(rule->widths.end() - 1) ? " or " : ", ") + std::to_string(w);
      fail("is " + std::to_string(f.width) + " bytes wide, but such a field takes " +
           (allowed.empty() ? std::string("at least 1") : allowed));
    }
    if (rule->decimalsWithin && f.decimals >= f.width)
      fail("declares " + std::to_string(f.decimals) + " decimals in a width of " + std::to_string(f.width));
  }
}

// Lays the fields out one after the other, with or without the FoxPro high
// byte of character widths, and picks the stride the file bears out.
struct Layout {
  bool wideCharacters = false;
  uint32_t stride = 0;
};

uint32_t fieldBytes(const std::vector<DbfField>& fields, bool wideCharacters) {
  uint32_t sum = 0;
  for (const DbfField& f : fields)
    sum += static_cast<uint32_t>(f.width) + (wideCharacters && f.type == 'C' ? static_cast<uint32_t>(f.decimals) * 256 : 0);
  return sum;
}

std::optional<Layout> chooseLayout(const std::vector<DbfField>& fields, const DbfHeader& h, uint64_t fileSize,
                                   std::vector<std::string>& deviations) {
  const uint32_t wide = 1 + fieldBytes(fields, true);
  const uint32_t plain = 1 + fieldBytes(fields, false);
  if (h.recordLength == wide) return Layout{true, wide};
  if (h.recordLength == plain) return Layout{false, plain};
  // The header's record length matches neither reading: believe the one the
  // file size confirms.
  const uint64_t data = fileSize - h.headerLength;
  auto fitsCount = [&](uint32_t stride) {
    uint64_t need = uint64_t{h.recordCount} * stride;
    return h.recordCount > 0 && (data == need || data == need + 1);
  };
  auto fitsSize = [&](uint32_t stride) { return data > 1 && (data % stride == 0 || data % stride == 1); };
  const std::string said = "the header's record length " + std::to_string(h.recordLength) + " differs from the fields' ";
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t stride : {wide, plain}) {
      bool ok = pass == 0 ? fitsCount(stride) : fitsSize(stride);
      if (ok) {
        deviations.push_back(said + std::to_string(stride) + "; the file holds records of " + std::to_string(stride) +
                             " bytes");
        return Layout{stride == wide, stride};
      }
    }
  }
  return std::nullopt;
}

// Why the header's record length fits no reading of the fields. A numeric
// field whose decimal count, taken as the high byte of its width as for a
// character field, makes the lengths agree, declares a width no numeric field
// has: it is named.
std::string recordLengthProblem(const DbfHeader& h) {
  const uint32_t plain = 1 + fieldBytes(h.fields, false);
  for (const DbfField& f : h.fields) {
    if ((f.type != 'N' && f.type != 'F') || f.decimals == 0) continue;
    const uint32_t declared = static_cast<uint32_t>(f.width) + static_cast<uint32_t>(f.decimals) * 256;
    if (plain - static_cast<uint32_t>(f.width) + declared == h.recordLength)
      return "field \"" + nameForMessage(h, f) + "\" (" + std::string(1, f.type) + ") declares " + std::to_string(declared) +
             " digits (its width " + std::to_string(f.width) + " with " + std::to_string(f.decimals) +
             " as a high byte), but a numeric field holds at most 255";
  }
  return "record length " + std::to_string(h.recordLength) + " is " +
         (h.recordLength < plain ? "shorter" : "longer") + " than its fields need (" + std::to_string(plain) + ")";
}

// Hands out the bits of the hidden _NullFlags field: in field order, a V/Q
// field gets its length bit and then, when nullable, its null bit; any other
// nullable field gets a null bit.
void assignNullFlagBits(DbfHeader& h) {
  if (h.nullFlagsField < 0) return;
  const int available = h.fields[static_cast<size_t>(h.nullFlagsField)].width * 8;
  int next = 0;
  for (DbfField& f : h.fields) {
    if (f.hidden) continue;
    if (f.type == 'V' || f.type == 'Q') f.varLengthBit = next++;
    if (f.flags & kNullableFlag) f.nullBit = next++;
    if (f.varLengthBit >= available) f.varLengthBit = -1;
    if (f.nullBit >= available) f.nullBit = -1;
  }
}

// Parses everything but the dBase II question; nullopt with `problem` set
// when the bytes are no dBase III-style header.
std::optional<DbfHeader> parseLayout(std::string_view b, uint64_t fileSize, std::string& problem) {
  DbfHeader h;
  h.version = u8At(b, 0);
  h.dbase7 = (h.version & 0x07) == 4;
  h.foxPro = isFoxProVersion(h.version);
  h.dbaseIvMemo = !h.foxPro && (h.version & 0x08) != 0;
  h.format = formatName(h.version);
  h.recordCount = le32At(b, 4);
  h.headerLength = le16At(b, 8);
  h.recordLength = le16At(b, 10);
  h.codePageMark = u8At(b, 29);

  const size_t firstDescriptor = h.dbase7 ? kDbase7FirstDescriptor : kPrefixSize;
  const size_t descriptorSize = h.dbase7 ? kDbase7DescriptorSize : kDescriptorSize;
  if (h.headerLength < firstDescriptor) {
    problem = "header length " + std::to_string(h.headerLength) + " is too small";
    return std::nullopt;
  }
  if (h.headerLength > fileSize) {
    problem = "header length " + std::to_string(h.headerLength) + " runs past the end of the file (" +
              std::to_string(fileSize) + " bytes)";
    return std::nullopt;
  }
  if (b.size() < h.headerLength) {
    problem = "the header is cut short";
    return std::nullopt;
  }
  if (h.recordLength < 1) {
    problem = "record length 0";
    return std::nullopt;
  }
  if (h.dbase7) h.driverName = nameOf(b.substr(32, 32));

  size_t offset = firstDescriptor;
  bool terminated = false;
  while (offset + descriptorSize <= h.headerLength) {
    const uint8_t first = u8At(b, offset);
    if (first == kTerminator || first == 0x00 || first == 0x0A) {
      terminated = first == kTerminator;
      break;
    }
    std::string_view d = b.substr(offset, descriptorSize);
    DbfField f;
    if (h.dbase7) {
      f.rawName = nameOf(d.substr(0, 32));
      f.type = static_cast<char>(u8At(d, 32));
      f.width = u8At(d, 33);
      f.decimals = u8At(d, 34);
    } else {
      f.rawName = nameOf(d.substr(0, 11));
      f.type = static_cast<char>(u8At(d, 11));
      f.width = u8At(d, 16);
      f.decimals = u8At(d, 17);
      if (isVisualFoxPro(h.version) || f.type == '0') f.flags = u8At(d, 18);
    }
    h.fields.push_back(std::move(f));
    offset += descriptorSize;
  }
  if (!terminated && offset < h.headerLength) terminated = u8At(b, offset) == kTerminator;
  if (!terminated) h.deviations.push_back("the field descriptors have no terminator (0x0D)");

  std::optional<Layout> layout = chooseLayout(h.fields, h, fileSize, h.deviations);
  if (!layout) {
    problem = recordLengthProblem(h);
    return std::nullopt;
  }
  h.stride = layout->stride;
  int position = 1;
  for (size_t i = 0; i < h.fields.size(); ++i) {
    DbfField& f = h.fields[i];
    if (f.type == 'C' && layout->wideCharacters) {
      f.width += f.decimals * 256;
      f.decimals = 0;
    }
    f.offset = position;
    position += f.width;
    if (f.type == '0' && h.nullFlagsField < 0) {
      f.hidden = true;
      h.nullFlagsField = static_cast<int>(i);
    }
  }
  assignNullFlagBits(h);
  return h;
}

}  // namespace

bool isMemoPointer(const DbfField& f) {
  switch (f.type) {
    case 'M':
    case 'G':
    case 'P': return true;
    case 'W': return f.width == 4;  // VFP blob; wider ones are some writers' own
    case 'B': return f.width != 8;  // a dBase binary memo; 8 bytes is a double
    default: return false;
  }
}

bool DbfHeader::hasMemoFields() const {
  for (const DbfField& f : fields)
    if (isMemoPointer(f)) return true;
  return false;
}

uint32_t headerLengthOf(std::string_view first32) {
  return first32.size() >= kPrefixSize ? le16At(first32, 8) : 0;
}

DbfHeader parseDbfHeader(std::string_view b, uint64_t fileSize, std::string_view tableName) {
  if (fileSize < kPrefixSize || b.size() < kPrefixSize)
    throw tableError(tableName, "the file is too short to be a dBase table (" + std::to_string(fileSize) + " bytes)",
                     ErrorKind::Damaged);
  std::string problem;
  std::optional<DbfHeader> h = parseLayout(b.substr(0, std::min<size_t>(b.size(), le16At(b, 8))), fileSize, problem);
  if (!h) {
    // FoxBASE shares version byte 2 with dBase II, whose header is laid out
    // differently; a 2 that is no sound dBase III-style header is dBase II.
    if (u8At(b, 0) == 0x02)
      throw tableError(tableName, "dBase II tables are not supported", ErrorKind::Unsupported);
    throw tableError(tableName, "not a readable dBase table: " + problem, ErrorKind::Damaged);
  }
  if (!h->foxPro && u8At(b, 15) == kEncryptedFlag)
    throw tableError(tableName, "the table is encrypted, which is not supported", ErrorKind::Unsupported);
  checkFieldWidths(*h, tableName);
  return std::move(*h);
}

}  // namespace quorvane::engine::dbf
