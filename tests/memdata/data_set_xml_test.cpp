// The XML rowset export: exact bytes of a small file, column names that must
// be replaced (and must not collide), escaping, number texts under a
// comma-decimal locale, and the data set's state around the export.

#include "memdata/data_set_xml.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/numeric/bcd.h"
#include "memdata/mem_data_set.h"
#include "platform/data/stream.h"
#include "platform/date_time.h"
#include "platform/number_text.h"

namespace vorn {
namespace {

// One column per kind of value the layout writes differently.
std::unique_ptr<TMemData> MixedStore() {
  auto store = std::make_unique<TMemData>();
  store->AutoInitFields = false;
  TFieldDesc& id = store->AddField("Id", dtInt32);
  id.Required = true;
  id.IsKey = true;
  store->AddField("Order Date", dtDateTime);
  store->AddField("c1", dtString, 10);
  store->AddField("Amount", dtFloat, 10, 2);
  store->AddField("Note", dtMemo);
  store->AddField("Bin", dtVarBytes, 4);
  store->AddField("Flag", dtBoolean);
  store->AddField("D", dtDate);
  store->AddField("T", dtTime);
  store->AddField("Price", dtCurrency);
  store->AddField("Big", dtInt64);
  store->AddField("W", dtWideString, 5);
  store->AddField("Num", dtFMTBCD, 10, 2);
  TFieldDesc& ro = store->AddField("My Ro", dtInt16);
  ro.ReadOnly = true;
  ro.ActualName = "ro_col";
  store->Open();
  return store;
}

void AddRows(TMemDataSet& ds) {
  ds.Append();
  ds.FieldByName("Id").SetAsInteger(1);
  ds.FieldByName("Order Date").SetAsDateTime(EncodeDateTime({2024, 2, 29, 13, 5, 9, 987}));
  ds.FieldByName("c1").SetAsString("a<b>&'\"");
  ds.FieldByName("Amount").SetAsFloat(3.5);
  ds.FieldByName("Note").SetAsString("line1\r\nline2");
  ds.FieldByName("Bin").SetAsBytes(TBytes{0x00, 0xAB, 0x1F});
  ds.FieldByName("Flag").SetAsBoolean(true);
  ds.FieldByName("D").SetAsDateTime(EncodeDate(1999, 12, 31));
  ds.FieldByName("T").SetAsDateTime(EncodeTime(23, 59, 58, 400));
  ds.FieldByName("Price").SetAsCurrency(StrToCurr("-12.5"));
  ds.FieldByName("Big").SetAsLargeInt(-9000000000LL);
  ds.FieldByName("W").SetAsString("\xC3\xA9t\xC3\xA9");
  ds.FieldByName("Num").SetAsBCD(StrToBcd("1234.56"));
  ds.Post();
  // Nulls are left out; an empty string is written as ''.
  ds.Append();
  ds.FieldByName("Id").SetAsInteger(2);
  ds.FieldByName("c1").SetAsString("");
  ds.FieldByName("Flag").SetAsBoolean(false);
  ds.Post();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Switches LC_NUMERIC to a comma-decimal locale for its lifetime, compiling
// one with localedef when the machine has none installed.
class CommaLocale {
 public:
  CommaLocale() : dir_(std::filesystem::temp_directory_path() / ("vorn-xml-locale-" + std::to_string(::getpid()))) {
    saved_ = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
      active_ = true;
      return;
    }
    std::filesystem::create_directories(dir_);
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    setenv("LOCPATH", dir_.c_str(), 1);
    active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  ~CommaLocale() {
    std::setlocale(LC_NUMERIC, saved_.c_str());
    unsetenv("LOCPATH");
    std::filesystem::remove_all(dir_);
  }
  bool Active() const { return active_; }

 private:
  std::filesystem::path dir_;
  std::string saved_;
  bool active_ = false;
};

TEST(DataSetXml, MixedRowsMatchTheGoldenFileByteForByte) {
  TBytesStream out;
  bool comma = false;
  {
    // The numbers must not follow the process locale.
    CommaLocale locale;
    comma = locale.Active() && std::localeconv()->decimal_point[0] == ',';
    TMemDataSet ds;
    ds.AttachData(MixedStore());
    ds.Open();
    AddRows(ds);
    ds.SaveToXML(out);
  }
  if (const char* dump = std::getenv("VORN_DUMP_XML")) {
    std::ofstream(dump, std::ios::binary) << out.Bytes();
  }
  const std::string golden = ReadFile(std::string(VORN_TEST_FIXTURES) + "/mixed_rowset.xml");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(out.Bytes(), golden);
  if (!comma) GTEST_LOG_(INFO) << "no comma-decimal locale could be loaded; ran under the C locale";
}

TEST(DataSetXml, ColumnNamesAreReplacedWithoutCollisions) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"Amount2", "_x", "Order Date", "2nd"}, {"Amount2", "_x", "c1", "c2"}},
      {{"C1", "a b"}, {"C1", "c2"}},            // a real C1 (any case) is skipped
      {{"a b", "c2", "x-y"}, {"c1", "c2", "c3"}},  // ... wherever it stands
      {{"x"}, {"x"}},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<TField>> owned;
    std::vector<const TField*> fields;
    for (const auto& n : c.names) {
      owned.push_back(std::make_unique<TField>(ftString, 0));
      owned.back()->SetFieldName(n);
      fields.push_back(owned.back().get());
    }
    std::vector<bool> generated;
    auto names = XmlColumnNames(fields, generated);
    EXPECT_EQ(names, c.expected) << c.names[0];
  }
}

TEST(DataSetXml, RestoresStateAndFailsOnUnsupportedTypes) {
  TMemDataSet ds;
  ds.FieldDefs().Add("Id", ftInteger);
  ds.Open();
  for (int i = 1; i <= 3; ++i) {
    ds.Append();
    ds.FieldByName("Id").SetAsInteger(i);
    ds.Post();
  }
  ds.First();
  ds.Next();
  TBytesStream out;
  ds.SaveToXML(out);
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 2);
  EXPECT_NE(out.Bytes().find("<z:row Id='3' />"), std::string::npos);

  // Closed: opened for the export and closed again (persistent rows of a plain
  // data set are gone, so only the schema is written).
  ds.Close();
  TBytesStream closed;
  ds.SaveToXML(closed);
  EXPECT_FALSE(ds.Active());
  EXPECT_NE(closed.Bytes().find("\r  <rs:data>\r  </rs:data>\r\n</xml>"), std::string::npos);

  // A time stamp with offset has no type in the layout.
  auto store = std::make_unique<TMemData>();
  store->AutoInitFields = false;
  store->AddField("Id", dtInt32);
  store->AddField("Stamp", dtSQLTimeStampOffset);
  store->Open();
  TMemDataSet bad;
  bad.AttachData(std::move(store));
  bad.Open();
  TBytesStream failed;
  try {
    bad.SaveToXML(failed);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Data type is not supported");
  }
  EXPECT_TRUE(bad.Active());
}

}  // namespace
}  // namespace vorn
