#include "memdata/data_set_xml.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "foundation/numeric/bcd.h"
#include "foundation/xml/xml_text_writer.h"
#include "memdata/file_stream.h"
#include "memdata/mem_data_set.h"
#include "memdata/virtual_table.h"
#include "platform/data/db_error.h"
#include "platform/data/field.h"
#include "platform/date_time.h"
#include "platform/number_text.h"

namespace vorn {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::size_t kFlushBytes = 1 << 16;

bool IsPlainColumnName(std::string_view name) {
  if (name.empty()) return false;
  const auto c0 = static_cast<unsigned char>(name[0]);
  if (c0 >= '0' && c0 <= '9') return false;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

void AppendQuoted(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "='";
  out += value;
  out += '\'';
}

std::string FixedText(double value, int decimals) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return FloatToStr(value);
  std::string text(buf, r.ptr);
  if (text.starts_with("-") && text.find_first_not_of("0.", 1) == std::string::npos)
    text.erase(0, 1);
  return text;
}

std::string TwoDigits(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

std::string DatePart(const TDateParts& p) {
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return b;
}

std::string TimePart(const TDateParts& p) {
  return TwoDigits(p.Hour) + ":" + TwoDigits(p.Minute) + ":" + TwoDigits(p.Second);
}

// Whole seconds: the file carries no fraction, and a value a few ms before
// midnight must not show second 60.
TDateParts SecondsOf(TDateTime value) {
  TDateParts p = DecodeDateTime(value);
  p.MilliSecond = 0;
  return p;
}

std::string Hex(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.resize(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  return out;
}

void AppendTypeAttributes(std::string& out, const TField& field, const TFieldDesc& desc) {
  const std::string size = std::to_string(desc.Size);
  const std::string length = std::to_string(desc.Length);
  const std::string scale = std::to_string(desc.Scale);
  const bool isLong = field.IsBlob() && !desc.Fixed;
  auto longAttr = [&] {
    if (isLong) AppendQuoted(out, "rs:long", "true");
  };
  const TDataType code = desc.DataType();
  switch (code) {
    case dtUnknown: case dtVariant:
      AppendQuoted(out, "dt:type", "string");
      break;
    case dtString: case dtExtString:
      AppendQuoted(out, "dt:type", "string");
      AppendQuoted(out, "dt:maxLength", length);
      AppendQuoted(out, "rs:dbtype", "str");
      longAttr();
      break;
    case dtWideString: case dtExtWideString:
      AppendQuoted(out, "dt:type", "string");
      AppendQuoted(out, "dt:maxLength", length);
      longAttr();
      break;
    case dtMemo:
      AppendQuoted(out, "dt:type", "string");
      AppendQuoted(out, "dt:maxLength", "2147483647");
      AppendQuoted(out, "rs:dbtype", "str");
      longAttr();
      break;
    case dtWideMemo:
      AppendQuoted(out, "dt:type", "string");
      AppendQuoted(out, "dt:maxLength", "2147483647");
      longAttr();
      break;
    case dtInt8: case dtUInt8: case dtUInt16: case dtUInt32: {
      const char* name = code == dtInt8 ? "i1" : code == dtUInt8 ? "ui1" : code == dtUInt16 ? "ui2" : "ui4";
      AppendQuoted(out, "dt:type", name);
      AppendQuoted(out, "dt:maxLength", size);
      AppendQuoted(out, "rs:precision", length);
      break;
    }
    case dtInt16: case dtInt32: case dtInt64: case dtUInt64: {
      const char* name = code == dtInt16 ? "i2" : code == dtInt32 ? "int" : code == dtInt64 ? "i8" : "ui8";
      const char* precision = code == dtInt16 ? "5" : code == dtInt32 ? "10" : "19";
      // A virtual table's counter goes into the file so that loading it continues the count.
      const auto* autoInc = dynamic_cast<const TVirtualAutoIncField*>(&field);
      AppendQuoted(out, "dt:type", name);
      if (autoInc) AppendQuoted(out, "rs:dbtype", "autoinc");
      AppendQuoted(out, "dt:maxLength", size);
      AppendQuoted(out, "rs:precision", precision);
      if (autoInc) {
        AppendQuoted(out, "rs:generate", std::to_string(autoInc->AutoGenerateValue()));
        AppendQuoted(out, "rs:current", std::to_string(autoInc->CurrentValue()));
        AppendQuoted(out, "rs:initial", std::to_string(autoInc->InitialValue()));
        AppendQuoted(out, "rs:increment", std::to_string(autoInc->Increment()));
      }
      break;
    }
    case dtSingle: case dtFloat: case dtExtended:
      if (desc.Length > 7 || desc.Size > 4) {
        AppendQuoted(out, "dt:type", "float");
        AppendQuoted(out, "dt:maxLength", size);
      } else {
        AppendQuoted(out, "dt:type", "r4");
        AppendQuoted(out, "dt:maxLength", "4");
      }
      AppendQuoted(out, "rs:precision", length);
      break;
    case dtCurrency: case dtBCD:
      AppendQuoted(out, "dt:type", "number");
      AppendQuoted(out, "rs:dbtype", "currency");
      AppendQuoted(out, "dt:maxLength", size);
      AppendQuoted(out, "rs:precision", length);
      break;
    case dtFMTBCD:
      AppendQuoted(out, "dt:type", "number");
      AppendQuoted(out, "rs:dbtype", "numeric");
      AppendQuoted(out, "dt:maxLength", size);
      AppendQuoted(out, "rs:scale", scale);
      AppendQuoted(out, "rs:precision", length);
      break;
    case dtDate: case dtTime: case dtDateTime: case dtSQLTimeStamp:
      if (code == dtDate) {
        AppendQuoted(out, "dt:type", "date");
      } else if (code == dtTime) {
        AppendQuoted(out, "dt:type", "time");
      } else {
        AppendQuoted(out, "dt:type", "datetime");
        AppendQuoted(out, "rs:dbtype", code == dtDateTime ? "variantdate" : "timestamp");
      }
      AppendQuoted(out, "dt:maxLength", size);
      AppendQuoted(out, "rs:scale", scale);
      AppendQuoted(out, "rs:precision", length);
      break;
    case dtBoolean:
      AppendQuoted(out, "dt:type", "boolean");
      AppendQuoted(out, "dt:maxLength", size);
      break;
    case dtBytes: case dtVarBytes: case dtExtVarBytes:
      AppendQuoted(out, "dt:type", "bin.hex");
      AppendQuoted(out, "dt:maxLength", length);
      longAttr();
      break;
    case dtBlob:
      AppendQuoted(out, "dt:type", "bin.hex");
      AppendQuoted(out, "dt:maxLength", "2147483647");
      longAttr();
      break;
    case dtGuid:
      AppendQuoted(out, "dt:type", "uuid");
      AppendQuoted(out, "dt:maxLength", "38");
      break;
    default:
      throw EDatabaseError("Data type is not supported");
  }
  if (desc.Fixed && code != dtUnknown && code != dtVariant) AppendQuoted(out, "rs:fixedlength", "true");
  if (field.Required && !field.ReadOnly) AppendQuoted(out, "rs:maybenull", "false");
}

// The value text of a field that is not null.
std::string ValueText(TField& field, const TFieldDesc& desc) {
  switch (desc.DataType()) {
    case dtInt8: case dtInt16: case dtInt32: case dtInt64:
    case dtUInt8: case dtUInt16: case dtUInt32: case dtUInt64:
      return field.AsString();
    case dtSingle: case dtExtended:
      if (desc.Length != 0 || desc.Scale != 0) return FloatToStr(field.AsFloat(), desc.Length > 0 ? desc.Length : 15);
      return FloatToStr(field.AsFloat(), desc.DataType() == dtSingle ? 7 : 15);
    case dtFloat:
      if (desc.Scale != 0) return FixedText(field.AsFloat(), desc.Scale);
      return FloatToStr(field.AsFloat());
    case dtCurrency: case dtBCD:
      return CurrToStr(field.AsCurrency());
    case dtFMTBCD:
      return BcdToStr(field.AsBCD());
    case dtDate:
      return DatePart(SecondsOf(field.AsDateTime()));
    case dtTime:
      return TimePart(SecondsOf(field.AsDateTime()));
    case dtDateTime: case dtSQLTimeStamp: {
      const TDateParts p = SecondsOf(field.AsDateTime());
      return DatePart(p) + "T" + TimePart(p);
    }
    case dtBoolean:
      return BoolToStr(field.AsBoolean());
    case dtBytes: case dtVarBytes: case dtExtVarBytes: case dtBlob: {
      const TBytes bytes = field.AsBytes();
      return Hex(bytes.data(), bytes.size());
    }
    default:
      return XmlTextWriter::Escape(field.AsString());
  }
}

struct Column {
  TField* field;
  const TFieldDesc* desc;
  std::string name;
};

void WriteXml(TMemDataSet& ds, TStream& stream) {
  std::vector<Column> columns;
  std::vector<const TField*> fieldList;
  for (const auto& f : ds.Fields()) {
    const TFieldKind kind = f->FieldKind();
    if (kind != fkData && kind != fkInternalCalc && kind != fkAggregate) continue;
    const TFieldDesc* desc = ds.FieldDesc(*f);
    if (!desc) continue;
    columns.push_back({f.get(), desc, {}});
    fieldList.push_back(f.get());
  }
  std::vector<bool> generated;
  const std::vector<std::string> names = XmlColumnNames(fieldList, generated);
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i].name = names[i];

  std::string out;
  auto flush = [&](bool force) {
    if (out.size() >= kFlushBytes || (force && !out.empty())) {
      stream.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
      out.clear();
    }
  };
  out += "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
         "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
         "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>";
  out += kCrLf;
  out += "  <s:Schema id='RowsetSchema'>";
  out += kCrLf;
  out += "    <s:ElementType name='row' content='eltOnly' rs:updatable='true'>";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    out += kCrLf;
    out += "      <s:AttributeType";
    AppendQuoted(out, "name", c.name);
    if (generated[i]) AppendQuoted(out, "rs:name", XmlTextWriter::Escape(c.field->FieldName()));
    AppendQuoted(out, "rs:number", std::to_string(c.desc->FieldNo));
    if (!c.field->Required && !c.field->ReadOnly) AppendQuoted(out, "rs:nullable", "true");
    if (!c.field->ReadOnly) AppendQuoted(out, "rs:writeunknown", "true");
    if (!c.desc->ActualName.empty()) AppendQuoted(out, "rs:basecolumn", XmlTextWriter::Escape(c.desc->ActualName));
    if (c.desc->IsKey) AppendQuoted(out, "rs:keycolumn", "true");
    if (c.desc->IsAutoIncrement()) AppendQuoted(out, "rs:autoincrement", "true");
    out += ">";
    out += kCrLf;
    out += "        <s:datatype";
    AppendTypeAttributes(out, *c.field, *c.desc);
    out += " />";
    out += kCrLf;
    out += "      </s:AttributeType>";
  }
  out += kCrLf;
  out += "      <s:extends type='rs:rowbase' />";
  out += kCrLf;
  out += "    </s:ElementType>";
  out += kCrLf;
  out += "  </s:Schema>";
  out += "\r  <rs:data>";
  ds.First();
  while (!ds.Eof()) {
    out += "\r    <z:row";
    for (const Column& c : columns) {
      if (c.field->IsNull()) continue;
      AppendQuoted(out, c.name, ValueText(*c.field, *c.desc));
    }
    out += " />";
    flush(false);
    ds.Next();
  }
  out += "\r  </rs:data>";
  out += kCrLf;
  out += "</xml>";
  flush(true);
}

}  // namespace

std::vector<std::string> XmlColumnNames(const std::vector<const TField*>& fields, std::vector<bool>& generated) {
  std::vector<std::string> names(fields.size());
  generated.assign(fields.size(), false);
  auto taken = [&](const std::string& candidate) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!generated[i] && SameText(fields[i]->FieldName(), candidate)) return true;
      if (generated[i] && SameText(names[i], candidate)) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (IsPlainColumnName(fields[i]->FieldName())) names[i] = fields[i]->FieldName();
    else generated[i] = true;
  }
  int counter = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!generated[i]) continue;
    std::string candidate;
    do {
      candidate = "c" + std::to_string(++counter);
    } while (taken(candidate));
    names[i] = candidate;
  }
  return names;
}

void SaveDataSetToXML(TMemDataSet& ds, TStream& stream) {
  const bool wasActive = ds.Active();
  if (!wasActive) ds.Open();
  ds.DisableControls();
  TBookmark position;
  if (wasActive) position = ds.GetBookmark();
  try {
    WriteXml(ds, stream);
  } catch (...) {
    if (!wasActive) ds.Close();
    else if (!position.empty() && ds.BookmarkValid(position)) ds.GotoBookmark(position);
    ds.EnableControls();
    throw;
  }
  if (!wasActive) ds.Close();
  else if (!position.empty() && ds.BookmarkValid(position)) ds.GotoBookmark(position);
  ds.EnableControls();
}

void SaveDataSetToXMLFile(TMemDataSet& ds, const std::string& fileName) {
  TFileStream file(fileName, TFileMode::fmCreate);
  SaveDataSetToXML(ds, file);
  file.Flush();
}

}  // namespace vorn

namespace vorn {

void TMemDataSet::SaveToXML(TStream& stream) { SaveDataSetToXML(*this, stream); }
void TMemDataSet::SaveToXML(const std::string& fileName) { SaveDataSetToXMLFile(*this, fileName); }

}  // namespace vorn
