// The tables the describing operations work by: OLE DB codes of the
// catalog's parameter rowsets, the stand-in values of a prepared call's
// column description, and the catalog procedure per server version.
#include "access/command/tds_describe.h"

#include <gtest/gtest.h>

#include "access/command/tds_command.h"
#include "access/typemap/type_infos.h"
#include "foundation/base/exception.h"

namespace vorn {
namespace {

TEST(TDSDescribe, OleDbCodesGiveDataTypes) {
  struct Case {
    int code;
    bool isLong;
    const char* typeName;
    bool keepWideMemos;
    TDataType expected;
  };
  const Case cases[] = {
      {2, false, "smallint", true, dtInt16},
      {3, false, "int", true, dtInt32},
      {18, false, "", true, dtInt32},
      {19, false, "", true, dtInt32},
      {4, false, "real", true, dtSingle},
      {5, false, "float", true, dtFloat},
      {6, false, "money", true, dtCurrency},
      {7, false, "", true, dtDateTime},
      {135, false, "datetime2", true, dtDateTime},
      {146, false, "datetimeoffset", true, dtDateTime},
      {11, false, "bit", true, dtBoolean},
      {12, false, "sql_variant", true, dtVariant},
      {17, false, "tinyint", true, dtUInt8},
      {20, false, "bigint", true, dtInt64},
      {21, false, "", true, dtUInt64},
      {72, false, "uniqueidentifier", true, dtGuid},
      // Bytes: long ones are blobs, "varbinary" is the variable form.
      {128, true, "varbinary", true, dtBlob},
      {128, false, "varbinary", true, dtVarBytes},
      {128, false, "binary", true, dtBytes},
      {129, true, "varchar", true, dtMemo},
      {129, false, "varchar", true, dtString},
      {130, true, "nvarchar", true, dtWideMemo},
      {130, true, "nvarchar", false, dtMemo},
      {130, false, "nvarchar", false, dtWideString},
      {132, false, "udt", true, dtBlob},
      {133, false, "date", true, dtDate},
      {141, false, "xml", true, dtXML},
      {143, false, "dbo.ttype", true, dtTable},
      {145, false, "time", true, dtTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.typeName + (c.isLong ? " long" : ""));
    EXPECT_EQ(DataTypeOfOleDbCode(c.code, c.isLong, c.typeName, c.keepWideMemos, {}), c.expected);
  }
  for (int unknown : {0, 1, 8, 13, 64, 136, 144, 147, 0xFFFF})
    EXPECT_FALSE(DataTypeOfOleDbCode(unknown, false, "", true, {}).has_value()) << unknown;
}

TEST(TDSDescribe, NumericFollowsTheBcdSettings) {
  struct Case {
    TDecimalSettings settings;
    TDataType expected;
  };
  const Case cases[] = {
      {{}, dtFloat},
      {{.connectionBCD = true}, dtBCD},
      {{.commandBCD = true}, dtBCD},
      {{.connectionFMTBCD = true}, dtFMTBCD},
      // The command's own BCD wins over FMTBCD, unless the range is checked.
      {{.commandBCD = true, .connectionFMTBCD = true}, dtBCD},
      {{.commandBCD = true, .connectionFMTBCD = true, .checkBCDRange = true}, dtFMTBCD},
      {{.commandFMTBCD = true, .connectionBCD = true}, dtFMTBCD},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DataTypeOfOleDbCode(131, false, "decimal", true, c.settings), c.expected);
    EXPECT_EQ(DataTypeOfTdsType(0x6C, 17, c.settings), c.expected);
  }
}

TEST(TDSDescribe, TdsTypesOfDescribedParameters) {
  struct Case {
    std::uint8_t type;
    std::uint32_t length;
    TDataType expected;
  };
  const Case cases[] = {
      {0x26, 1, dtUInt8},   {0x26, 2, dtInt16},        {0x26, 4, dtInt32},     {0x26, 8, dtInt64},
      {0x68, 1, dtBoolean}, {0x6D, 4, dtSingle},       {0x6D, 8, dtFloat},     {0x6E, 8, dtCurrency},
      {0x6F, 8, dtDateTime}, {0x28, 3, dtDate},        {0x29, 5, dtTime},      {0x2A, 8, dtSQLTimeStamp},
      {0x2B, 10, dtSQLTimeStampOffset},                {0x24, 16, dtGuid},     {0xA7, 50, dtString},
      {0xA7, 0xFFFF, dtMemo}, {0xE7, 100, dtWideString}, {0xE7, 0xFFFF, dtWideMemo},
      {0xEF, 20, dtWideString}, {0xAF, 10, dtString},  {0xA5, 16, dtVarBytes}, {0xA5, 0xFFFF, dtBlob},
      {0xAD, 8, dtBytes},   {0x22, 0x7FFFFFFF, dtBlob}, {0x23, 0x7FFFFFFF, dtMemo},
      {0x63, 0x7FFFFFFF, dtWideMemo}, {0xF1, 0xFFFF, dtXML}, {0x62, 8016, dtVariant}, {0xF3, 0, dtTable},
      {0x01, 0, dtUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.length));
    EXPECT_EQ(DataTypeOfTdsType(c.type, c.length, {}), c.expected);
  }
}

TEST(TDSDescribe, PrepareCallDummyValues) {
  struct Case {
    TDataType type;
    const char* expected;
  };
  const Case cases[] = {
      {dtString, "' '"},      {dtExtString, "' '"},  {dtWideString, "' '"}, {dtExtWideString, "' '"},
      {dtMemo, "' '"},        {dtWideMemo, "' '"},   {dtInt16, "1"},        {dtInt32, "1"},
      {dtInt64, "1"},         {dtUInt8, "1"},        {dtUInt64, "1"},       {dtSingle, "1"},
      {dtFloat, "1"},         {dtCurrency, "1"},     {dtBCD, "1"},          {dtFMTBCD, "1"},
      {dtBoolean, "1"},       {dtVariant, "1"},      {dtDate, "'01-01-1991'"}, {dtTime, "'01:01:01'"},
      {dtDateTime, "'01-01-1991 01:01:01'"},         {dtSQLTimeStamp, "'01-01-1991 01:01:01'"},
      {dtSQLTimeStampOffset, "'01-01-1991 01:01:01'"}, {dtBytes, "'0x0'"}, {dtVarBytes, "'0x0'"},
      {dtExtVarBytes, "'0x0'"}, {dtBlob, "'0x0'"},   {dtXML, "'0x0'"},
      {dtGuid, "'{00000000-0000-0000-0000-000000000000}'"},
      // Everything else, the 8-bit integer and the fixed strings included.
      {dtUnknown, "0"},       {dtInt8, "0"},         {dtFixedChar, "0"},    {dtExtended, "0"},
      {dtTable, "0"},         {dtArray, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrepareCallDummyValue(c.type), c.expected) << c.type;
}

TEST(TDSDescribe, CatalogProcedureByVersion) {
  struct Case {
    std::uint32_t version;
    bool azure;
    const char* database;
    const char* expected;
  };
  const Case cases[] = {
      {0x71000001, false, "shop", "[shop]..sp_procedure_params_rowset"},
      {0x72090002, false, "shop", "[shop].[sys].[sp_procedure_params_rowset]"},
      {0x730A0003, false, "shop", "[shop].[sys].[sp_procedure_params_100_rowset]"},
      {0x74000004, false, "tempdb", "[tempdb].[sys].[sp_procedure_params_100_rowset]"},
      {0x74000004, true, "shop", "sys.sp_procedure_params_managed"},
      // A "]" in the database name cannot end the bracket early.
      {0x74000004, false, "a]b", "[a]]b].[sys].[sp_procedure_params_100_rowset]"},
      {0x71000001, false, "x]", "[x]]]..sp_procedure_params_rowset"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProcParamsCatalogProcedure(c.version, c.azure, c.database), c.expected);
}

TEST(TDSDescribe, ProcedureParameterRows) {
  struct Case {
    TProcParamRow row;
    int serverMajor;
    TProcParamDescription expected;
  };
  using P = TParamType;
  const Case cases[] = {
      {{3, "int", 0, 0, 4, "@RETURN_VALUE", false}, 16, {"RETURN_VALUE", P::ptResult, dtInt32, 0, "", false, true}},
      {{3, "int", 0, 0, 1, "@a", false}, 16, {"a", P::ptInput, dtInt32, 0, "", false, true}},
      // nvarchar(20): 40 octets, not long.
      {{130, "nvarchar", 40, 20, 2, "@b", false}, 16, {"b", P::ptInputOutput, dtWideString, 20, "", true, true}},
      // nvarchar(4000) is long (8000 octets): a wide memo.
      {{130, "nvarchar", 8000, 4000, 1, "@c", false}, 16, {"c", P::ptInput, dtWideMemo, 4000, "", true, true}},
      {{129, "varchar", 7998, 7998, 1, "@d", false}, 16, {"d", P::ptInput, dtString, 7998, "", false, true}},
      {{128, "varbinary", 0, 0, 2, "@e", false}, 16, {"e", P::ptInputOutput, dtBlob, 0, "", false, true}},
      // Large-value outputs are inputs on servers up to major version 8.
      {{128, "image", 0, 0, 2, "@e", false}, 8, {"e", P::ptInput, dtBlob, 0, "", false, true}},
      {{129, "text", 0, 0, 2, "@f", false}, 9, {"f", P::ptInputOutput, dtMemo, 0, "", false, true}},
      {{143, "dbo.Lines", 0, 0, 1, "@t", false}, 16, {"t", P::ptInput, dtTable, 0, "dbo.Lines", false, true}},
      // An input with a default of its own starts unbound.
      {{3, "int", 0, 0, 1, "@g", true}, 16, {"g", P::ptInput, dtInt32, 0, "", false, false}},
      {{3, "int", 0, 0, 2, "g", true}, 16, {"g", P::ptInputOutput, dtInt32, 0, "", false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.name + " " + c.row.typeName);
    const TProcParamDescription d = DescribeProcParam(c.row, true, {}, c.serverMajor);
    EXPECT_EQ(d.name, c.expected.name);
    EXPECT_EQ(d.direction, c.expected.direction);
    EXPECT_EQ(d.dataType, c.expected.dataType);
    EXPECT_EQ(d.size, c.expected.size);
    EXPECT_EQ(d.tableTypeName, c.expected.tableTypeName);
    EXPECT_EQ(d.national, c.expected.national);
    EXPECT_EQ(d.bound, c.expected.bound);
  }
}

TEST(TDSDescribe, UnreadableProcedureParameterRowsRaise) {
  struct Case {
    TProcParamRow row;
    const char* message;
  };
  const Case cases[] = {
      {{64, "hierarchyid", 0, 0, 1, "@h", false}, "Unknown field type \"hierarchyid\" (OLE DB code = 40h)"},
      {{0x1FF, "odd", 0, 0, 1, "@h", false}, "Unknown field type \"odd\" (OLE DB code = 1FFh)"},
      {{3, "int", 0, 0, 3, "@h", false}, "Invalid value 3"},
      {{3, "int", 0, 0, 5, "@h", false}, "Invalid value 5"},
  };
  for (const auto& c : cases) {
    try {
      DescribeProcParam(c.row, true, {}, 16);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const ERAError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(TDSDescribe, DatabaseOfTheCatalogCall) {
  struct Case {
    const char* proc;
    const char* databasePart;
    bool useMaster;
    const char* expected;
  };
  const Case cases[] = {
      {"p", "", false, "shop"},
      {"p", "", true, "master"},
      {"p", "other", true, "other"},
      {"#tmp", "", false, "tempdb"},
      {"#tmp", "other", true, "tempdb"},
      {"#", "", false, "shop"},  // "#" alone is no temporary name
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProcParamsDatabase(c.proc, c.databasePart, c.useMaster, "shop"), c.expected) << c.proc;
}

}  // namespace
}  // namespace vorn
