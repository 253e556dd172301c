// A second, independent reader for the tests: dumps a Paradox table through
// pxlib in the format of `quorvane-cli dump`, so that the two can be compared
// row by row. Test-only; the product never links pxlib.
//
// usage: pxlib_dump TABLE [ENCODING]
// ENCODING (an iconv name) decodes text when the table's header names no code
// page (level 3 tables, the ROMAN8 driver).
// pxlib reads an all-zero numeric, date or time field as its lowest value;
// the format stores a blank value that way, so such fields are written blank.
// Formatted memo columns are written as "<formatted memo>": pxlib returns
// them as raw bytes only. The .MB file is not opened: Debian's pxlib 0.6.8
// overruns its stack reading the blob file's header, so a blob that is not
// held whole in its record's leader is written as "<mb>".
#include <iconv.h>
extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string text(const std::string& bytes, const std::string& codePage) {
  iconv_t cd = iconv_open("UTF-8", codePage.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv for " + codePage + ">";
  std::string out;
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char buffer[4096];
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buffer, static_cast<size_t>(o - buffer));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {  // an undefined byte
      out += "\xEF\xBF\xBD";
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

std::string escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else out += static_cast<char>(c);
  }
  return out;
}

std::string hex(const char* data, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(data[i]));
    out += b;
  }
  return out;
}

std::string number(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.15g", v);
  return b;
}

std::string date(long days) {
  int y, m, d;
  PX_SdnToGregorian(days + 1721425, &y, &m, &d);
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
  return b;
}

std::string timeOfDay(long ms) {
  char b[32];
  std::snprintf(b, sizeof b, "%02ld:%02ld:%02ld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
  std::string out = b;
  if (ms % 1000) {
    std::snprintf(b, sizeof b, ".%03ld", ms % 1000);
    out += b;
  }
  return out;
}

void onError(pxdoc_t*, int, const char* message, void*) { std::fprintf(stderr, "pxlib: %s\n", message); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pxlib_dump TABLE [ENCODING]\n");
    return 2;
  }
  const std::string path = argv[1];
  pxdoc_t* px = PX_new2(onError, nullptr, nullptr, nullptr);
  if (!px || PX_open_file(px, path.c_str()) < 0) return 2;
  const int cp = px->px_head->px_doscodepage;
  const std::string codePage = cp ? "CP" + std::to_string(cp) : std::string(argc > 2 ? argv[2] : "CP1252");

  const int fieldCount = PX_get_num_fields(px);
  pxfield_t* fields = PX_get_fields(px);
  std::string out;
  for (int i = 0; i < fieldCount; ++i) out += (i ? "\t" : "") + escaped(text(fields[i].px_fname, codePage));
  out += "\n";
  std::string record(static_cast<size_t>(PX_get_recordsize(px)), '\0');
  const int records = PX_get_num_records(px);
  for (int r = 0; r < records; ++r) {
    if (!PX_get_record(px, r, record.data())) return 3;
    char* at = record.data();
    for (int i = 0; i < fieldCount; ++i) {
      if (i) out += "\t";
      const pxfield_t& f = fields[i];
      char* value = nullptr;
      long l = 0;
      short s = 0;
      double d = 0;
      char c = 0;
      int mod = 0, size = 0;
      const bool blank = std::all_of(at, at + (f.px_ftype == pxfBCD ? 17 : f.px_flen), [](char b) { return b == 0; });
      if (blank && f.px_ftype != pxfAlpha) {
        at += f.px_ftype == pxfBCD ? 17 : f.px_flen;
        continue;
      }
      switch (f.px_ftype) {
        case pxfAlpha:
          if (PX_get_data_alpha(px, at, f.px_flen, &value) > 0) out += escaped(text(value, codePage));
          break;
        case pxfDate:
          if (PX_get_data_long(px, at, f.px_flen, &l) > 0) out += date(l);
          break;
        case pxfShort:
          if (PX_get_data_short(px, at, f.px_flen, &s) > 0) out += std::to_string(s);
          break;
        case pxfLong:
        case pxfAutoInc:
          if (PX_get_data_long(px, at, f.px_flen, &l) > 0) out += std::to_string(l);
          break;
        case pxfTime:
          if (PX_get_data_long(px, at, f.px_flen, &l) > 0) out += timeOfDay(l);
          break;
        case pxfCurrency:
        case pxfNumber:
          if (PX_get_data_double(px, at, f.px_flen, &d) > 0) out += number(d);
          break;
        case pxfTimestamp:
          if (PX_get_data_double(px, at, f.px_flen, &d) > 0) {
            const long long ms = std::llround(d);
            out += date(static_cast<long>(ms / 86400000)) + " " + timeOfDay(static_cast<long>(ms % 86400000));
          }
          break;
        case pxfLogical:
          if (PX_get_data_byte(px, at, f.px_flen, &c) > 0) out += c ? "True" : "False";
          break;
        case pxfBCD:
          if (PX_get_data_bcd(px, reinterpret_cast<unsigned char*>(at), f.px_fdc, &value) > 0)
            out += number(std::strtod(value, nullptr));
          break;
        case pxfBytes:
          if (PX_get_data_bytes(px, at, f.px_flen, &value) > 0) out += hex(value, static_cast<size_t>(f.px_flen));
          break;
        case pxfFmtMemoBLOb:
          out += "<formatted memo>";
          break;
        case pxfMemoBLOb: {
          const int r = PX_get_data_blob(px, at, f.px_flen, &mod, &size, &value);
          if (r > 0 && value) out += escaped(text(std::string(value, static_cast<size_t>(size)), codePage));
          else if (r < 0) out += "<mb>";
          break;
        }
        default: {  // binary, OLE and graphic blobs
          const int r = f.px_ftype == pxfGraphic ? PX_get_data_graphic(px, at, f.px_flen, &mod, &size, &value)
                                                 : PX_get_data_blob(px, at, f.px_flen, &mod, &size, &value);
          if (r > 0 && value) out += hex(value, static_cast<size_t>(size));
          else if (r < 0) out += "<mb>";
          break;
        }
      }
      at += f.px_ftype == pxfBCD ? 17 : f.px_flen;
    }
    out += "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  PX_close(px);
  return 0;
}
