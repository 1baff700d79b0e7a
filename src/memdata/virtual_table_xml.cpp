// Reading the XML rowset format into a virtual table image.

#include <cstring>

#include "foundation/numeric/bcd.h"
#include "foundation/xml/xml_text_reader.h"
#include "memdata/blob.h"
#include "memdata/virtual_table_format.h"
#include "platform/data/db_error.h"
#include "platform/date_time.h"
#include "platform/number_text.h"

namespace vorn {
namespace {

constexpr const char* SInvalidXml = "Invalid XML document";
// Columns of a file; more cannot be meant (the binary format counts them in 16 bits).
constexpr std::size_t kMaxXmlColumns = 0xFFFF;

[[noreturn]] void InvalidXml() { throw EDatabaseError(SInvalidXml); }

// Changes ASCII letters only. The bytes of other UTF-8 characters stay as they are, so names
// containing them must match exactly in those places.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool Attr(XmlTextReader& r, std::string_view name, std::string& value) {
  // `value` is left alone when the attribute is missing, so callers can rely on what they put in
  // it, usually an empty string.
  if (!r.MoveToAttribute(name)) return false;
  value = r.Value();
  return true;
}

int IntAttr(XmlTextReader& r, std::string_view name, int fallback) {
  std::string v;
  // The fallback covers a missing attribute only; one that is present but unreadable is an error.
  if (!Attr(r, name, v)) return fallback;
  const auto n = TryStrToInt64(v);
  // Parsed in 64 bits and then checked, so 3000000000 is refused instead of wrapping to a negative
  // number.
  if (!n || *n < INT32_MIN || *n > INT32_MAX) InvalidXml();
  return static_cast<int>(*n);
}

bool BoolAttr(XmlTextReader& r, std::string_view name) {
  std::string v;
  // A missing attribute counts as false, and so does text other than "true", such as "1".
  return Attr(r, name, v) && SameText(v, "true");
}

// The column type of dt:type / rs:dbtype.
TFieldType XmlFieldType(const std::string& type, const std::string& dbType, bool isLong, bool hasSize) {
  // The comparisons are exact, so both names must arrive in lower case.
  if (type == "i8") return dbType == "currency" ? ftCurrency : ftLargeint;
  if (type == "bin.hex") return isLong ? ftBlob : ftBytes;
  if (type == "boolean") return ftBoolean;
  if (type == "string") {
    if (dbType == "variant") return ftVariant;
    // A string column without a database type depends on its size: with a maximum length of 20 it
    // becomes a wide string, or a memo if it is long, and with no size at all a Variant.
    if (dbType.empty()) {
      if (!hasSize) return ftVariant;
      return isLong ? ftMemo : ftWideString;
    }
    if (dbType == "str" || dbType == "string") return isLong ? ftMemo : ftString;
    InvalidXml();
  }
  // A number with another database type matches none of the tests below either and ends in the
  // exception at the bottom.
  if (type == "number") {
    if (dbType == "currency" || dbType == "decimal") return ftCurrency;
    if (dbType == "numeric") return ftFMTBcd;
  }
  if (type == "datetime") return ftDateTime;
  if (type == "date") return ftDate;
  if (type == "time") return ftTime;
  if (type == "float" || type == "extended" || type == "r4") return ftFloat;
  if (type == "uuid") return ftGuid;
  if (type == "i2" || type == "i1") return ftSmallint;
  if (type == "ui2" || type == "ui1") return ftWord;
  if (type == "int") return dbType == "autoinc" ? ftAutoInc : ftInteger;
  // Unsigned 32-bit values can exceed a signed 32-bit integer, so they get the 64-bit type.
  if (type == "ui4" || type == "ui8") return ftLargeint;
  throw EDatabaseError("Data type is not supported");
}

// Tells for which types dt:maxLength becomes the column size. For the others, such as integers,
// the attribute is ignored.
bool KeepsSize(TFieldType t) {
  switch (t) {
    case ftString: case ftBCD: case ftBytes: case ftVarBytes: case ftBlob: case ftMemo: case ftFixedChar:
    case ftWideString: case ftVariant: case ftGuid: case ftTimeStamp: case ftFMTBcd:
      return true;
    default:
      return false;
  }
}

// Reads exactly n digits starting at `at`; signs and blanks are refused. Callers ask for at most
// four digits, so the result cannot overflow.
int Digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) InvalidXml();
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') InvalidXml();
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

TDateTime XmlDate(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  // The length is tested first, because the separators are then read at fixed places. In
  // 2024-03-15 the year starts at 0, the month at 5 and the day at 8.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') InvalidXml();
  const int y = Digits(s, 0, 4), m = Digits(s, 5, 2), d = Digits(s, 8, 2);
  if (!IsValidDate(y, m, d)) InvalidXml();
  return EncodeDate(y, m, d);
}

TDateTime XmlTime(std::string_view s) {
  // Only the first eight characters count, so a fraction such as .250 after the seconds is
  // ignored.
  if (s.size() < 8 || s[2] != ':' || s[5] != ':') InvalidXml();
  const int h = Digits(s, 0, 2), n = Digits(s, 3, 2), sec = Digits(s, 6, 2);
  if (h > 23 || n > 59 || sec > 59) InvalidXml();
  return EncodeTime(h, n, sec, 0);
}

// Before 1899-12-30 the day count is negative and the time of day still runs
// forward from midnight, so it is subtracted.
TDateTime JoinDateTime(TDateTime date, TDateTime time) { return date >= 0 ? date + time : date - time; }

TDateTime XmlDateTime(std::string_view s) {
  const std::size_t t = s.find('T');
  if (t == std::string_view::npos) {
    // Text with a colon but no T is a time alone and is placed on 1000-01-01. That date is before
    // 1899-12-30, so JoinDateTime subtracts the time.
    if (s.find(':') != std::string_view::npos) return JoinDateTime(EncodeDate(1000, 1, 1), XmlTime(s));
    return XmlDate(s);
  }
  return JoinDateTime(XmlDate(s.substr(0, t)), XmlTime(s.substr(t + 1)));
}

std::string XmlHex(std::string_view s) {
  std::string out;
  out.reserve(s.size() / 2);
  // Holds the first digit of a pair until the second arrives; -1 means that none is waiting. For
  // 1F it is 1, and the byte becomes 1 x 16 + 15 = 31.
  int high = -1;
  for (char c : s) {
    // Line breaks and tabs may stand anywhere, even inside a pair. A space is refused like other
    // foreign characters.
    if (c == '\r' || c == '\n' || c == '\t') continue;
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else InvalidXml();
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  // A digit is left without its partner, so the text does not make whole bytes.
  if (high >= 0) InvalidXml();
  return out;
}

}  // namespace

void SetXmlValue(TMemData& store, const TFieldDesc& desc, TRecordBuffer rec, const std::string& text) {
  switch (desc.DataType()) {
    case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32: {
      const auto v = TryStrToInt64(text);
      if (!v) InvalidXml();
      // A number can parse and still not suit the column. The store's conversion error is
      // replaced, so that callers only meet the XML error.
      try {
        store.SetInteger(desc, rec, *v);
      } catch (const EConvertError&) {
        InvalidXml();
      }
      break;
    }
    case dtBoolean: {
      const auto v = TryStrToBool(text);
      if (!v) InvalidXml();
      store.SetInteger(desc, rec, *v ? 1 : 0);
      break;
    }
    case dtSingle: case dtFloat: {
      const auto v = TryStrToFloat(text);
      if (!v) InvalidXml();
      store.SetFloat(desc, rec, *v, true);
      break;
    }
    case dtCurrency: case dtBCD: {
      const auto v = TryStrToCurr(text);
      if (!v) InvalidXml();
      store.SetFieldAsVariant(desc, rec, Variant(*v), true);
      break;
    }
    case dtFMTBCD: {
      TBcd b;
      if (!TryStrToBcd(text, b)) InvalidXml();
      store.SetFieldAsVariant(desc, rec, Variant(b), true);
      break;
    }
    case dtDate: store.SetDateTime(desc, rec, XmlDate(text)); break;
    case dtTime: store.SetDateTime(desc, rec, XmlTime(text)); break;
    case dtDateTime: store.SetDateTime(desc, rec, XmlDateTime(text)); break;
    case dtSQLTimeStamp:
      store.SetFieldAsVariant(desc, rec, Variant(DateTimeToSQLTimeStamp(XmlDateTime(text))), true);
      break;
    case dtBytes: case dtVarBytes: {
      const std::string bytes = XmlHex(text);
      // Compared after decoding, because the text has two characters for each byte.
      if (bytes.size() > desc.Length) InvalidXml();
      store.SetBytes(desc, rec, bytes);
      break;
    }
    case dtBlob:
      store.GetBlob(desc, rec).SetAsString(XmlHex(text));
      // As in the binary decoder, filling the blob object is followed by clearing the null flag,
      // so an empty attribute gives an empty blob and not null.
      store.SetFieldNull(desc, rec, false);
      break;
    default:
      // Strings, memos, GUIDs, Variants: the text as a (UTF-8) string value.
      store.SetFieldAsVariant(desc, rec, Variant(text), true);
      break;
  }
}

// Makes a single pass over the elements: s:AttributeType opens a column, the s:datatype after it
// fills that column in, rs:data ends the declarations, and each z:row adds one row. Values stay
// text here; FillStore has them converted later through SetXmlValue.
TVirtualTableImage ReadXmlTableImage(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  TVirtualTableImage image;
  image.Xml = true;
  image.Version = 4;
  std::vector<std::string> columnNames;  // lower case
  try {
    XmlTextReader r = XmlTextReader::FromText(bytes, true);
    // Points into image.Defs, whose elements can move when it grows, so it is set again after each
    // push_back.
    TVirtualTable::TColumnDef* current = nullptr;
    bool inData = false;
    while (r.Read()) {
      if (r.NodeKind() != XmlNodeKind::xnElement && r.NodeKind() != XmlNodeKind::xnEmptyElement) continue;
      // Prefixes are compared as plain text, so the file has to use s:, rs: and z: themselves.
      const std::string name = Lower(r.Name());
      if (name == "s:attributetype") {
        if (image.Defs.size() >= kMaxXmlColumns) InvalidXml();
        TVirtualTable::TColumnDef c;
        std::string plain, shown;
        Attr(r, "name", plain);
        // The shown name becomes the column name, while rows use the plain one. With name "c1" and
        // rs:name "Unit Price" the column is called Unit Price and its values come in the
        // attribute c1.
        if (Attr(r, "rs:name", shown)) c.Name = shown;
        else c.Name = plain;
        if (c.Name.empty()) InvalidXml();
        for (const auto& d : image.Defs)
          if (SameText(d.Name, c.Name)) InvalidXml();
        // Kept at the same index as the entry in image.Defs, which the row lookup depends on.
        columnNames.push_back(Lower(plain.empty() ? c.Name : plain));
        image.Defs.push_back(std::move(c));
        current = &image.Defs.back();
      } else if (name == "s:datatype") {
        // Fails for a data type before the first column or after rs:data, where no column is open.
        if (!current) InvalidXml();
        std::string type, dbType, size;
        const bool hasType = Attr(r, "dt:type", type);
        const bool hasDbType = Attr(r, "rs:dbtype", dbType);
        if (!hasType && !hasDbType) InvalidXml();
        type = Lower(type);
        dbType = Lower(dbType);
        const bool hasSize = Attr(r, "dt:maxLength", size);
        const bool isLong = BoolAttr(r, "rs:long");
        const bool fixed = BoolAttr(r, "rs:fixedlength");
        // A present but empty rs:dbtype also counts as a size, so such a string column becomes a
        // wide string and not a Variant.
        TFieldType t = XmlFieldType(type, dbType, isLong, hasSize || hasDbType);
        if (t == ftBytes && !fixed) t = ftVarBytes;
        current->Type = t;
        current->Fixed = fixed;
        if (hasSize && KeepsSize(t) && !isLong) {
          const auto n = TryStrToInt64(size);
          if (!n || *n < 0) InvalidXml();
          if (*n > 0xFFFF && t != ftBlob && t != ftMemo) InvalidXml();
          current->Size = static_cast<int>(std::min<std::int64_t>(*n, 0xFFFF));
        }
        const int precision = IntAttr(r, "rs:precision", 0);
        const int scale = IntAttr(r, "rs:scale", 0);
        if (precision < 0 || precision > 0xFFFF || scale < 0 || scale > 64) InvalidXml();
        // For these types Size means the scale and replaces a length taken from dt:maxLength:
        // precision 18 and scale 4 give Precision 18 and Size 4.
        if (t == ftBCD || t == ftFMTBcd) {
          if (precision > 64 || scale > precision) InvalidXml();
          current->Precision = precision;
          current->Size = scale;
        } else if (t == ftFloat || t == ftCurrency) {
          current->Precision = precision;
        }
        if (t == ftGuid) current->Size = kGuidTextLength;
        if (t == ftMemo || t == ftBlob) current->Size = 0;
        // A column is required only when the attribute is present and says false.
        current->Required = r.MoveToAttribute("rs:maybenull") && SameText(r.Value(), "false");
        if (t == ftAutoInc) {
          auto state = std::make_shared<TAutoIncState>();
          const int generate = IntAttr(r, "rs:generate", 1);
          // Checked before the cast to the enum. The attribute can be negative, so both ends are
          // tested.
          if (generate < 0 || generate > arDefault) InvalidXml();
          state->AutoGenerateValue = static_cast<TAutoRefreshFlag>(generate);
          state->CurrentValue = IntAttr(r, "rs:current", 1);
          state->InitialValue = IntAttr(r, "rs:initial", -1);
          state->Increment = IntAttr(r, "rs:increment", 1);
          current->AutoInc = std::move(state);
        }
      } else if (name == "rs:data") {
        inData = true;
        // Closes the last column, so a data type inside the data section is refused.
        current = nullptr;
      } else if (name == "z:row") {
        if (!inData) InvalidXml();
        // The record count of the image is a 32-bit signed number, so the rows must not exceed it.
        if (image.XmlRows.size() >= static_cast<std::size_t>(INT32_MAX)) InvalidXml();
        std::vector<std::string> values(image.Defs.size());
        std::vector<bool> present(image.Defs.size(), false);
        for (int i = 0; i < r.AttributeCount(); ++i) {
          r.MoveToAttribute(i);
          const std::string attr = Lower(r.Name());
          std::size_t col = 0;
          while (col < columnNames.size() && columnNames[col] != attr) ++col;
          // Falls back to the shown column name when no plain name fits, so rows may use either.
          if (col == columnNames.size()) {
            col = 0;
            while (col < image.Defs.size() && Lower(image.Defs[col].Name) != attr) ++col;
          }
          // Refuses an attribute that belongs to no column, and a second one for the same column,
          // which can happen when a row uses both of its names.
          if (col == image.Defs.size() || present[col]) InvalidXml();
          values[col] = r.Value();
          // Recorded apart from the text, so that an empty attribute stays different from a
          // missing one, which is read as null.
          present[col] = true;
        }
        image.XmlRows.push_back(std::move(values));
        image.XmlPresent.push_back(std::move(present));
      }
    }
  } catch (const XmlException& e) {
    // Parser errors become database errors, with the parser's text kept. The errors raised by
    // InvalidXml already have that type and pass through unchanged.
    throw EDatabaseError(std::string(SInvalidXml) + ": " + e.what());
  }
  // Catches columns that were declared but never received a data type. It has to wait until the
  // end, since the type comes in a later element.
  for (const auto& d : image.Defs)
    if (d.Type == ftUnknown) InvalidXml();
  image.RecordCount = static_cast<std::int32_t>(image.XmlRows.size());
  return image;
}

}  // namespace vorn
