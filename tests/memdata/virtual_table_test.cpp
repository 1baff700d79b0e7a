// The virtual table: columns, auto-increment counters, rows kept across
// close, round trips through its binary format and the XML rowset format,
// files of the older layouts, and malformed files.

#include "memdata/virtual_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/numeric/bcd.h"
#include "memdata/virtual_table_format.h"
#include "platform/data/data_source.h"
#include "platform/data/numeric_fields.h"
#include "platform/data/stream.h"
#include "platform/data/string_fields.h"
#include "platform/date_time.h"
#include "platform/number_text.h"

namespace vorn {
namespace {

void MakeMixed(TVirtualTable& t) {
  t.AddField("Id", ftAutoInc);
  t.AddField("Name", ftString, 20);
  t.AddField("Wide", ftWideString, 10);
  t.AddField("Small", ftSmallint);
  t.AddField("Big", ftLargeint);
  t.AddField("Flag", ftBoolean);
  t.AddField("Amount", ftFloat);
  t.AddField("Price", ftCurrency);
  t.AddField("Num", ftFMTBcd);
  t.AddField("When", ftDateTime);
  t.AddField("Day", ftDate);
  t.AddField("Bin", ftVarBytes, 8);
  t.AddField("Note", ftMemo);
  t.AddField("Data", ftBlob);
  t.AddField("Order Date", ftDate);
  t.Open();
  t.Append();
  t.FieldByName("Name").SetAsString("first <'&\">");
  t.FieldByName("Wide").SetAsString("\xC3\xA9t\xC3\xA9");
  t.FieldByName("Small").SetAsInteger(-300);
  t.FieldByName("Big").SetAsLargeInt(-9000000000LL);
  t.FieldByName("Flag").SetAsBoolean(true);
  t.FieldByName("Amount").SetAsFloat(2.25);
  t.FieldByName("Price").SetAsCurrency(StrToCurr("12.3456"));
  t.FieldByName("Num").SetAsBCD(StrToBcd("-98765.4321"));
  t.FieldByName("When").SetAsDateTime(EncodeDateTime({2023, 7, 1, 8, 9, 10, 0}));
  t.FieldByName("Day").SetAsDateTime(EncodeDate(2001, 2, 3));
  t.FieldByName("Bin").SetAsBytes(TBytes{1, 0, 255});
  t.FieldByName("Note").SetAsString("two\r\nlines");
  t.FieldByName("Data").SetAsBytes(TBytes{0, 1, 2, 3});
  t.FieldByName("Order Date").SetAsDateTime(EncodeDate(1999, 1, 2));
  t.Post();
  // Empty but not null values, everything else null.
  t.Append();
  t.FieldByName("Name").SetAsString("");
  t.FieldByName("Note").SetAsString("");
  t.Post();
}

// Every field's text (or "<null>"), row by row.
std::vector<std::string> Rows(TVirtualTable& t) {
  std::vector<std::string> out;
  if (!t.Active()) t.Open();
  t.First();
  while (!t.Eof()) {
    std::string row;
    for (const auto& f : t.Fields()) {
      row += f->FieldName() + "=";
      if (f->IsNull()) row += "<null>";
      else if (f->DataType() == ftBlob || f->DataType() == ftVarBytes) row += std::to_string(f->AsBytes().size()) + "b";
      else row += f->AsString();
      row += ";";
    }
    out.push_back(row);
    t.Next();
  }
  return out;
}

TEST(VirtualTable, RoundTripsThroughTheBinaryAndTheXmlFormat) {
  TVirtualTable source;
  MakeMixed(source);
  const std::vector<std::string> expected = Rows(source);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_NE(expected[0].find("Id=1;"), std::string::npos);

  TBytesStream binary;
  source.SaveToStream(binary);
  binary.SetPosition(0);
  TVirtualTable fromBinary;
  fromBinary.LoadFromStream(binary);
  EXPECT_EQ(Rows(fromBinary), expected);
  // Saving the loaded table gives the same bytes.
  TBytesStream again;
  fromBinary.SaveToStream(again);
  EXPECT_EQ(again.Bytes(), binary.Bytes());

  TBytesStream xml;
  source.SaveToXML(xml);
  xml.SetPosition(0);
  TVirtualTable fromXml;
  fromXml.LoadFromStream(xml);
  // The XML has no fractions and names "Order Date" by c1 with rs:name.
  EXPECT_NE(xml.Bytes().find("name='c1' rs:name='Order Date'"), std::string::npos);
  EXPECT_EQ(Rows(fromXml), expected);
}

TEST(VirtualTable, AutoIncrementCountersFollowWritesAndSurviveFiles) {
  TVirtualTable t;
  t.AddField("Id", ftAutoInc);
  t.AddField("Name", ftString, 10);
  t.Open();
  for (int i = 0; i < 3; ++i) {
    t.Append();
    t.FieldByName("Name").SetAsString("n");
    t.Post();
  }
  t.Append();
  t.FieldByName("Id").SetAsInteger(10);
  t.Post();
  t.Append();
  t.Post();
  std::vector<int> ids;
  for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("Id").AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 10, 11}));

  TBytesStream file;
  t.SaveToStream(file);
  file.SetPosition(0);
  TVirtualTable loaded;
  loaded.LoadFromStream(file);
  // Loaded into a closed table with persistent rows: closed again, rows kept.
  EXPECT_FALSE(loaded.Active());
  loaded.Open();
  EXPECT_EQ(loaded.RecordCount(), 5);
  loaded.Append();
  loaded.Post();
  EXPECT_EQ(loaded.FieldByName("Id").AsInteger(), 12);

  // The XML file carries the counter too.
  TBytesStream xml;
  t.SaveToXML(xml);
  xml.SetPosition(0);
  TVirtualTable fromXml;
  fromXml.LoadFromStream(xml);
  fromXml.Open();
  fromXml.Append();
  fromXml.Post();
  EXPECT_EQ(fromXml.FieldByName("Id").AsInteger(), 12);

  // Clear keeps the columns; with voResetAutoInc the counter starts again.
  loaded.Options |= voResetAutoInc;
  loaded.Clear();
  EXPECT_EQ(loaded.RecordCount(), 0);
  loaded.Append();
  loaded.Post();
  EXPECT_EQ(loaded.FieldByName("Id").AsInteger(), 1);
}

TEST(VirtualTable, StoredDataComesBackIntoAFreshTable) {
  TVirtualTable t;
  t.AddField("Id", ftAutoInc);
  t.Open();
  t.Append();
  t.Post();
  TVirtualTable formCopy;
  formCopy.LoadStoredData(t.StoredData(), true);
  EXPECT_TRUE(formCopy.Active());
  EXPECT_EQ(formCopy.RecordCount(), 1);
  t.Options &= static_cast<TVirtualTableOptions>(~voStored);
  EXPECT_TRUE(t.StoredData().empty());
}

TEST(VirtualTable, RowsStayAcrossCloseOnlyWithPersistentData) {
  for (const bool persistent : {true, false}) {
    TVirtualTable t;
    if (!persistent) t.Options &= static_cast<TVirtualTableOptions>(~voPersistentData);
    t.AddField("Id", ftInteger);
    t.Open();
    t.Append();
    t.FieldByName("Id").SetAsInteger(7);
    t.Post();
    t.Close();
    t.Open();
    EXPECT_EQ(t.RecordCount(), persistent ? 1 : 0) << persistent;
  }
}

TEST(VirtualTable, ColumnsChangeWithRowsKeptByName) {
  TVirtualTable t;
  t.AddField("A", ftInteger);
  t.AddField("B", ftString, 5);
  t.Open();
  t.Append();
  t.FieldByName("A").SetAsInteger(1);
  t.FieldByName("B").SetAsString("x");
  t.Post();
  t.AddField("C", ftFloat);
  t.DeleteField("A");
  ASSERT_TRUE(t.Active());
  EXPECT_EQ(Rows(t), (std::vector<std::string>{"B=x;C=<null>;"}));
  try {
    t.AddField("G", ftCursor);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), SVirtualTypeNotSupported);
  }
  EXPECT_THROW(t.AddField("Huge", ftString, 70000), EDatabaseError);
  t.DeleteFields();
  EXPECT_FALSE(t.Active());
  EXPECT_TRUE(t.ColumnDefs().empty());
}

TEST(VirtualTable, AssignCopiesAnotherDataSet) {
  TMemDataSet source;
  source.FieldDefs().Add("Id", ftInteger);
  source.FieldDefs().Add("Note", ftMemo);
  source.FieldDefs().Add("Data", ftBlob);
  source.Open();
  source.Append();
  source.FieldByName("Id").SetAsInteger(5);
  source.FieldByName("Note").SetAsString("memo text");
  source.FieldByName("Data").SetAsBytes(TBytes{9, 8, 7});
  source.Post();
  TVirtualTable t;
  t.Assign(source);
  EXPECT_EQ(Rows(t), (std::vector<std::string>{"Id=5;Note=memo text;Data=3b;"}));

  TVirtualTable copy;
  copy.Assign(t);
  EXPECT_EQ(Rows(copy), Rows(t));
}

// ---- older layouts and malformed files -----------------------------------------------------------

// Little-endian bytes for hand-made files.
struct Bytes {
  std::string s;
  Bytes& u16(std::uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); return *this; }
  Bytes& i32(std::int32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); return *this; }
  Bytes& str(std::string_view v) { u16(static_cast<std::uint16_t>(v.size())); s += v; return *this; }
  Bytes& raw(std::string_view v) { s += v; return *this; }
};

TEST(VirtualTable, ReadsTheOlderLayouts) {
  struct Case {
    const char* what;
    std::string file;
  };
  // Columns Id (integer) and Name (string 10); rows (1, "ab") and (null, "").
  auto defs = [](Bytes& b, bool precision) {
    b.u16(2).str("Id").u16(ftInteger).u16(0);
    if (precision) b.i32(0);
    b.str("Name").u16(ftString).u16(10);
    if (precision) b.i32(0);
  };
  Bytes v0; v0.u16(0); defs(v0, false);
  v0.i32(2).i32(4).i32(1).i32(2).raw("ab").i32(0).i32(1).raw(std::string(1, '\0'));
  Bytes v1; v1.u16(1); defs(v1, false);
  v1.u16(0).i32(2).u16(4).i32(1).u16(2).raw("ab").u16(0).u16(1).raw(std::string(1, '\0'));
  Bytes v3; v3.u16(3); defs(v3, true);
  v3.u16(1).str("Id").u16(fkData).u16(ftInteger).u16(0);
  v3.i32(2).i32(4).i32(1).i32(2).raw("ab").i32(0).i32(1).raw(std::string(1, '\0'));
  for (const Case& c : {Case{"version 0", v0.s}, Case{"version 1", v1.s}, Case{"version 3", v3.s}}) {
    TBytesStream in(c.file);
    TVirtualTable t;
    t.LoadFromStream(in);
    EXPECT_EQ(Rows(t), (std::vector<std::string>{"Id=1;Name=ab;", "Id=<null>;Name=;"})) << c.what;
  }
}

TEST(VirtualTable, MalformedFilesGiveClearErrorsAndKeepTheTable) {
  TVirtualTable source;
  MakeMixed(source);
  TBytesStream good;
  source.SaveToStream(good);
  const std::string file = good.Bytes();

  TVirtualTable t;
  t.AddField("Keep", ftInteger);
  t.Open();
  t.Append();
  t.FieldByName("Keep").SetAsInteger(1);
  t.Post();
  auto expectRejected = [&](const std::string& bytes, const std::string& fragment) {
    TBytesStream in(bytes);
    try {
      t.LoadFromStream(in);
      ADD_FAILURE() << "accepted: " << fragment;
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
    }
    EXPECT_EQ(Rows(t), (std::vector<std::string>{"Keep=1;"}));
  };
  // Every truncation is an error, never a crash.
  for (std::size_t n = 0; n < file.size(); n += (n < 200 ? 1 : 37)) expectRejected(file.substr(0, n), "Invalid virtual table data");

  Bytes head;
  head.u16(4).u16(1).str("Id").u16(ftInteger).u16(0).i32(0).u16(0);
  expectRejected(Bytes{head}.i32(0x7FFFFFFF).i32(4).i32(1).s, "record count beyond the data");
  expectRejected(Bytes{head}.i32(-1).s, "negative record count");
  expectRejected(Bytes{head}.i32(1).i32(-5).s, "negative value length");
  expectRejected(Bytes{head}.i32(1).i32(0x7FFFFFF0).i32(1).s, "truncated value");
  expectRejected(Bytes{head}.i32(1).i32(2).raw("ab").s, "invalid value of field \"Id\"");
  expectRejected(Bytes{head}.i32(0).raw("x").s, "unexpected data after the last record");
  expectRejected(Bytes().u16(5).s, "unsupported version 5");
  expectRejected(Bytes().u16(4).u16(1).str("G").u16(ftCursor).u16(0).i32(0).s, "unsupported field type");
  expectRejected(Bytes().u16(4).u16(2).str("a").u16(ftInteger).u16(0).i32(0).str("A").u16(ftInteger).u16(0).i32(0).s,
                 "duplicate field name");
  // A date outside the calendar, a Variant of an unknown kind.
  Bytes date;
  date.u16(4).u16(1).str("D").u16(ftDate).u16(0).i32(0).u16(0).i32(1).i32(8).i32(-5).i32(0);
  expectRejected(date.s, "invalid value of field \"D\"");
  Bytes variant;
  variant.u16(4).u16(1).str("V").u16(ftVariant).u16(0).i32(0).u16(0).i32(1).i32(4).u16(0).u16(0x4000);
  expectRejected(variant.s, "Variant subtype is not supported: 16384");
  // XML: a time alone lands on 1000-01-01; non-digits where digits belong.
  {
    TBytesStream in(std::string("<xml><s:AttributeType name='w'><s:datatype dt:type='datetime' rs:dbtype='variantdate'/>"
                                "</s:AttributeType><rs:data><z:row w='13:14:15'/></rs:data></xml>"));
    TVirtualTable x;
    x.LoadFromStream(in);
    x.Open();
    const TDateParts p = DecodeDateTime(x.FieldByName("w").AsDateTime());
    EXPECT_EQ((std::vector<int>{p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second}),
              (std::vector<int>{1000, 1, 1, 13, 14, 15}));
  }
  expectRejected("<xml><s:AttributeType name='d'><s:datatype dt:type='date'/></s:AttributeType>"
                 "<rs:data><z:row d='2020-0x-01'/></rs:data></xml>",
                 "Invalid XML document");
  // XML: an attribute that names no column.
  expectRejected("<xml><s:Schema><s:ElementType><s:AttributeType name='a'><s:datatype dt:type='int'/>"
                 "</s:AttributeType></s:ElementType></s:Schema><rs:data><z:row b='1'/></rs:data></xml>",
                 "Invalid XML document");
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

void AddNumbered(TVirtualTable& t, const char* key, int rows, int modulo = 0) {
  t.AddField("Id", ftInteger);
  t.AddField(key, ftInteger);
  t.Open();
  for (int i = 1; i <= rows; ++i) {
    t.Append();
    t.FieldByName("Id").SetAsInteger(i);
    t.FieldByName(key).SetAsInteger(modulo ? i % modulo : i);
    t.Post();
  }
}

TEST(VirtualTable, LocalFilterSortAndMasterDetailShapeWhatIsSaved) {
  TVirtualTable t;
  AddNumbered(t, "K", 5);
  t.SetFilterText("Id > 3");
  t.SetFiltered(true);
  t.SetIndexFieldNames("Id DESC");
  t.First();
  EXPECT_EQ(t.FieldByName("Id").AsInteger(), 5);
  std::vector<int> progress;
  t.OnProgress = [&](TVirtualTable&, int percent) { progress.push_back(percent); };
  for (const bool saveAll : {false, true}) {
    TBytesStream file;
    t.SaveToStream(file, true, saveAll);
    file.SetPosition(0);
    TVirtualTable loaded;
    loaded.LoadFromStream(file);
    loaded.Open();
    std::vector<int> ids;
    for (loaded.First(); !loaded.Eof(); loaded.Next()) ids.push_back(loaded.FieldByName("Id").AsInteger());
    EXPECT_EQ(ids, saveAll ? std::vector<int>({5, 4, 3, 2, 1}) : std::vector<int>({5, 4})) << saveAll;
  }
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(t.RecordCount(), 2);  // the filter is still on

  TVirtualTable master, detail;
  AddNumbered(master, "M", 3);
  AddNumbered(detail, "MasterId", 9, 3);
  TDataSource source;
  source.SetDataSet(&master);
  detail.SetMasterSource(&source);
  detail.SetMasterFields("Id");
  detail.SetDetailFields("MasterId");
  master.First();
  master.Next();  // Id 2: details 2, 5, 8
  std::vector<int> ids;
  for (detail.First(); !detail.Eof(); detail.Next()) ids.push_back(detail.FieldByName("Id").AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{2, 5, 8}));
}

TEST(VirtualTable, PersistentFieldsMustMatchTheFile) {
  TVirtualTable source;
  AddNumbered(source, "K", 1);
  TBytesStream file;
  source.SaveToStream(file);
  struct Case {
    const char* name;
    TFieldType type;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"Missing", ftInteger, "The persistent field \"Missing\" is missing in the file"},
      {"K", ftString, "The type of the persistent field \"K\" does not match the type of the field in the file"},
  };
  for (const Case& c : cases) {
    TVirtualTable t;
    if (c.type == ftString) t.AddField<TStringField>(c.name);
    else t.AddField<TIntegerField>(c.name);
    file.SetPosition(0);
    try {
      t.LoadFromStream(file);
      ADD_FAILURE() << c.name;
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(t.Fields().Count(), 1);
  }
}

}  // namespace
}  // namespace vorn
