// The describing operations of TTDS7Command: parameter types from the server
// (DescribeParams), a stored procedure's parameters from the catalog
// (DescribeProcParams, CreateProcCall with describe), and the result columns
// of prepared statements (PrepareCall, DescribeResult).
//
// Every description runs on a temporary command of the same connection, so
// the describing request never disturbs the request context of the command
// being described; the temporary command is closed and freed on every path.

#include "access/command/tds_describe.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "access/command/tds_command.h"
#include "access/kx_connection.h"
#include "access/kx_connector.h"
#include "access/ms_sql_connection.h"
#include "access/recordset/tables_info.h"
#include "access/typemap/type_infos.h"
#include "foundation/base/exception.h"
#include "foundation/sql/ms_parser.h"
#include "tds/tds_connector.h"
#include "tds/tds_value_codec.h"
#include "tds/wire/rpc_request.h"

#include "foundation/base/suppressed_error.h"
namespace vorn {

// ---- tables ------------------------------------------------------------------

TDataType DecimalDataType(const TDecimalSettings& s) {
  const bool bcd = s.commandBCD || s.connectionBCD;
  const bool fmtBcd = s.commandFMTBCD || s.connectionFMTBCD;
  if (fmtBcd && (s.checkBCDRange || !s.commandBCD)) return dtFMTBCD;
  if (bcd) return dtBCD;
  return dtFloat;
}

std::optional<TDataType> DataTypeOfOleDbCode(int code, bool isLong, const std::string& typeName,
                                             bool keepWideMemos, const TDecimalSettings& decimals) {
  // OLE DB type indicators (DBTYPE_*), as the catalog's parameter rowsets report them.
  switch (code) {
    case 2: return dtInt16;                       // DBTYPE_I2
    case 3: case 18: case 19: return dtInt32;     // DBTYPE_I4, DBTYPE_UI2, DBTYPE_UI4
    case 4: return dtSingle;                      // DBTYPE_R4
    case 5: return dtFloat;                       // DBTYPE_R8
    case 6: return dtCurrency;                    // DBTYPE_CY
    case 7: case 135: case 146: return dtDateTime;  // DBTYPE_DATE, DBTIMESTAMP, DBTIMESTAMPOFFSET
    case 11: return dtBoolean;                    // DBTYPE_BOOL
    case 12: return dtVariant;                    // DBTYPE_VARIANT
    case 17: return dtUInt8;                      // DBTYPE_UI1
    case 20: return dtInt64;                      // DBTYPE_I8
    case 21: return dtUInt64;                     // DBTYPE_UI8
    case 72: return dtGuid;                       // DBTYPE_GUID
    case 128:                                     // DBTYPE_BYTES
      if (isLong) return dtBlob;
      return typeName == "varbinary" ? dtVarBytes : dtBytes;
    case 129: return isLong ? dtMemo : dtString;  // DBTYPE_STR
    case 130:                                     // DBTYPE_WSTR
      if (isLong) return keepWideMemos ? dtWideMemo : dtMemo;
      return dtWideString;
    case 131: return DecimalDataType(decimals);   // DBTYPE_NUMERIC
    case 132: return dtBlob;                      // DBTYPE_UDT
    case 133: return dtDate;                      // DBTYPE_DBDATE
    case 141: return dtXML;                       // DBTYPE_XML
    case 143: return dtTable;                     // DBTYPE_TABLE
    case 145: return dtTime;                      // DBTYPE_DBTIME2
    default: return std::nullopt;
  }
}

TDataType DataTypeOfTdsType(std::uint8_t type, std::uint32_t length, const TDecimalSettings& decimals) {
  const bool isMax = length == 0xFFFF;
  switch (type) {
    case tds::kTypeImage: return dtBlob;                     // IMAGE
    case tds::kTypeText: return dtMemo;                     // TEXT
    case tds::kTypeNText: return dtWideMemo;                 // NTEXT
    case tds::kTypeGuid: return dtGuid;                     // GUIDTYPE
    case tds::kTypeVarBinary: case tds::kTypeBigVarBinary: return isMax ? dtBlob : dtVarBytes;  // (BIG)VARBINARY
    case tds::kTypeBinary: case tds::kTypeBigBinary: return dtBytes;         // (BIG)BINARY
    case tds::kTypeVarChar: case tds::kTypeChar: case tds::kTypeBigChar: return dtString;          // VARCHAR, CHAR, BIGCHAR
    case tds::kTypeBigVarChar: return isMax ? dtMemo : dtString;  // BIGVARCHAR
    case tds::kTypeNVarChar: return isMax ? dtWideMemo : dtWideString;       // NVARCHAR
    case tds::kTypeNChar: return dtWideString;               // NCHAR
    case tds::kTypeInt1: return dtUInt8;                    // INT1
    case tds::kTypeInt2: return dtInt16;                    // INT2
    case tds::kTypeInt4: return dtInt32;                    // INT4
    case tds::kTypeInt8: return dtInt64;                    // INT8
    case tds::kTypeIntN:                                    // INTN, by its width
      switch (length) {
        case 1: return dtUInt8;
        case 2: return dtInt16;
        case 4: return dtInt32;
        default: return dtInt64;
      }
    case tds::kTypeBit: case tds::kTypeBitN: return dtBoolean;       // BIT, BITN
    case tds::kTypeFlt4: return dtSingle;                   // FLT4
    case tds::kTypeFlt8: return dtFloat;                    // FLT8
    case tds::kTypeFltN: return length == 4 ? dtSingle : dtFloat;  // FLTN
    case tds::kTypeMoney: case tds::kTypeMoney4: case tds::kTypeMoneyN: return dtCurrency;  // MONEY, MONEY4, MONEYN
    case tds::kTypeDecimalN: case tds::kTypeNumericN: return DecimalDataType(decimals);  // DECIMALN, NUMERICN
    case tds::kTypeDateTim4: case tds::kTypeDateTime: case tds::kTypeDateTimN: return dtDateTime;  // DATETIM4, DATETIME, DATETIMN
    case tds::kTypeDateN: return dtDate;                     // DATEN
    case tds::kTypeTimeN: return dtTime;                     // TIMEN
    case tds::kTypeDateTime2N: return dtSQLTimeStamp;             // DATETIME2N
    case tds::kTypeDateTimeOffsetN: return dtSQLTimeStampOffset;       // DATETIMEOFFSETN
    case tds::kTypeSsVariant: return dtVariant;                  // SSVARIANT
    case tds::kTypeUdt: return dtBlob;                     // UDT
    case tds::kTypeXml: return dtXML;                      // XML
    case tds::kTypeTvp: return dtTable;                    // table-valued
    default: return dtUnknown;
  }
}

TProcParamDescription DescribeProcParam(const TProcParamRow& row, bool keepWideMemos,
                                        const TDecimalSettings& decimals, int serverMajorVersion) {
  const int code = static_cast<std::uint16_t>(row.dataType);
  const bool isLong = row.octetLength == 0 || row.octetLength >= 7999;
  const std::optional<TDataType> type = DataTypeOfOleDbCode(code, isLong, row.typeName, keepWideMemos, decimals);
  if (!type) {
    char text[256];
    std::snprintf(text, sizeof text, SUnknownOleDbType, row.typeName.substr(0, 128).c_str(),
                  static_cast<unsigned>(code));
    throw ERAError(text);
  }
  TProcParamDescription d;
  switch (row.parameterType) {
    case 1: d.direction = TParamType::ptInput; break;
    case 2: d.direction = TParamType::ptInputOutput; break;
    case 4: d.direction = TParamType::ptResult; break;
    default: {
      char text[64];
      std::snprintf(text, sizeof text, SInvalidParamType, static_cast<int>(row.parameterType));
      throw ERAError(text);
    }
  }
  // Servers up to major version 8 return no large values.
  if (serverMajorVersion <= 8 && d.direction != TParamType::ptInput &&
      (*type == dtBlob || *type == dtMemo || *type == dtWideMemo))
    d.direction = TParamType::ptInput;
  d.dataType = *type;
  if (*type == dtTable) d.tableTypeName = row.typeName;
  d.name = !row.name.empty() && row.name[0] == '@' ? row.name.substr(1) : row.name;
  d.national = *type == dtWideString || *type == dtWideMemo;
  d.size = static_cast<std::int32_t>(std::clamp<std::int64_t>(row.maximumLength, 0, INT32_MAX));
  d.bound = !(row.hasDefault && d.direction == TParamType::ptInput);
  return d;
}

std::string ProcParamsCatalogProcedure(std::uint32_t tdsVersion, bool azure, const std::string& database) {
  if (azure) return "sys.sp_procedure_params_managed";
  // The database goes between brackets with every "]" doubled, so no name
  // can close the bracket early.
  std::string db;
  for (char c : database) {
    db += c;
    if (c == ']') db += ']';
  }
  if (tdsVersion >= tds::ToNumber(tds::TdsVersion::V7_3A))
    return "[" + db + "].[sys].[sp_procedure_params_100_rowset]";
  if (tdsVersion < tds::ToNumber(tds::TdsVersion::V7_2)) return "[" + db + "]..sp_procedure_params_rowset";
  return "[" + db + "].[sys].[sp_procedure_params_rowset]";
}

std::string ProcParamsDatabase(const std::string& procName, const std::string& databasePart, bool useMaster,
                               const std::string& currentDatabase) {
  // Temporary procedures live in tempdb.
  if (procName.size() > 1 && procName[0] == '#') return "tempdb";
  if (!databasePart.empty()) return databasePart;
  return useMaster ? "master" : currentDatabase;
}

std::string PrepareCallDummyValue(TDataType type) {
  switch (type) {
    case dtString: case dtExtString: case dtWideString: case dtExtWideString: case dtMemo: case dtWideMemo:
      return "' '";
    case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32: case dtUInt64:
    case dtSingle: case dtFloat: case dtCurrency: case dtBCD: case dtFMTBCD: case dtBoolean: case dtVariant:
      return "1";
    case dtDate: return "'01-01-1991'";
    case dtTime: return "'01:01:01'";
    case dtDateTime: case dtSQLTimeStamp: case dtSQLTimeStampOffset: return "'01-01-1991 01:01:01'";
    case dtBytes: case dtVarBytes: case dtExtVarBytes: case dtBlob: case dtXML: return "'0x0'";
    case dtGuid: return "'{00000000-0000-0000-0000-000000000000}'";
    default: return "0";
  }
}

namespace {

// Row values decoded as they arrive.
class VariantRowSink : public tds::RowSink {
 public:
  explicit VariantRowSink(const tds::ColMetadata& columns) : columns_(columns) {}
  void Begin() { values.assign(columns_.columns.size(), Variant::Null()); }
  void OnNull(std::size_t column) override {
    if (column < values.size()) values[column] = Variant::Null();
  }
  void OnValue(std::size_t column, std::span<const std::uint8_t> raw) override {
    if (column >= values.size()) return;
    values[column] = DecodeReturnedValue(columns_.columns[column].type,
                                         std::vector<std::uint8_t>(raw.begin(), raw.end()));
  }
  std::vector<Variant> values;

 private:
  const tds::ColMetadata& columns_;
};

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The columns a describing answer is read by. Each is named before the
// answer comes (Require, Find: the handle its values are read by) and
// looked up by name, in any case, once its metadata does (Locate): a
// required column missing is an error, an optional one reads as NULL.
class DescribedColumns {
 public:
  int Require(const char* name) { return Add(name, true); }
  int Find(const char* name) { return Add(name, false); }

  void Locate(const tds::ColMetadata& metadata) {
    for (std::size_t k = 0; k < wanted_.size(); ++k) {
      positions_[k] = -1;
      for (std::size_t i = 0; i < metadata.columns.size(); ++i)
        if (SameName(metadata.columns[i].name, wanted_[k].name)) {
          positions_[k] = static_cast<int>(i);
          break;
        }
      if (positions_[k] < 0 && wanted_[k].required)
        throw ERAError(std::string("The server's description has no column ") + wanted_[k].name);
    }
  }

  const Variant& At(const std::vector<Variant>& row, int column) const {
    static const Variant kNull = Variant::Null();
    const int i = positions_[static_cast<std::size_t>(column)];
    return i >= 0 && static_cast<std::size_t>(i) < row.size() ? row[static_cast<std::size_t>(i)] : kNull;
  }
  std::int64_t IntAt(const std::vector<Variant>& row, int column, std::int64_t otherwise = 0) const {
    const Variant& v = At(row, column);
    return v.IsClear() ? otherwise : v.AsInt64();
  }
  std::string TextAt(const std::vector<Variant>& row, int column) const {
    const Variant& v = At(row, column);
    return v.IsClear() ? std::string() : v.AsString();
  }

 private:
  struct Wanted {
    const char* name;
    bool required;
  };
  int Add(const char* name, bool required) {
    wanted_.push_back({name, required});
    positions_.push_back(-1);
    return static_cast<int>(wanted_.size() - 1);
  }
  std::vector<Wanted> wanted_;
  std::vector<int> positions_;
};

// The text between N'...' quotes: every quote doubled.
std::string NLiteral(const std::string& text) {
  std::string out = "N'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

bool IsWideType(std::uint8_t type) { return type == tds::kTypeNVarChar || type == tds::kTypeNChar || type == tds::kTypeNText; }

// A parameter's size from its TYPE_INFO length: characters for text types
// (0 for MAX), the scale for decimals, bytes otherwise.
std::int32_t SizeOf(TDataType dataType, std::uint8_t tdsType, std::uint32_t length, int scale) {
  if (dataType == dtBCD || dataType == dtFMTBCD) return scale;
  if (length == 0xFFFF || length >= 0x7FFFFFFF) return 0;
  switch (dataType) {
    case dtString: case dtWideString: case dtVarBytes: case dtBytes:
      return static_cast<std::int32_t>(IsWideType(tdsType) ? length / 2 : length);
    default: return 0;
  }
}

// How a describing answer's TYPE_INFO carries a value's length (MS-TDS 2.2.5.4.1).
tds::LengthClass LengthClassOf(std::uint8_t type, std::uint32_t length) {
  switch (type) {
    case tds::kTypeNull: case tds::kTypeInt1: case tds::kTypeBit: case tds::kTypeInt2: case tds::kTypeInt4: case tds::kTypeInt8: case tds::kTypeDateTim4: case tds::kTypeFlt4: case tds::kTypeMoney:
    case tds::kTypeDateTime: case tds::kTypeFlt8: case tds::kTypeMoney4:
      return tds::LengthClass::Fixed;
    case tds::kTypeBigVarBinary: case tds::kTypeBigVarChar: case tds::kTypeBigBinary: case tds::kTypeBigChar: case tds::kTypeNVarChar: case tds::kTypeNChar:
      return length == 0xFFFF ? tds::LengthClass::Plp : tds::LengthClass::UShort;
    case tds::kTypeUdt: case tds::kTypeXml: return tds::LengthClass::Plp;
    case tds::kTypeImage: case tds::kTypeText: case tds::kTypeNText: return tds::LengthClass::TextPointer;
    case tds::kTypeSsVariant: return tds::LengthClass::Variant;
    default: return tds::LengthClass::Byte;
  }
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The table an INSERT, UPDATE or DELETE writes to, as written ("" when the
// text is none of them). Only identifiers and dots are taken, so the name
// cannot carry anything else into the describing statement.
std::string DmlTargetOf(const std::string& sql) {
  TMSParser parser(sql);
  std::string lex;
  int code = parser.NextLexeme(lex);
  if (code != lxINSERT && code != lxUPDATE && code != lxDELETE) return "";
  code = parser.NextLexeme(lex);
  if (code == lxINTO || code == lxFROM) code = parser.NextLexeme(lex);
  std::string name;
  for (; code == lxIdent || code == lxDot || code > 100; code = parser.NextLexeme(lex)) {
    if (code > 100 && !name.empty() && name.back() != '.') break;
    if (name.empty() && Lower(lex) == "top") return "";  // "UPDATE TOP (n) t": not read
    name += lex;
  }
  return name;
}

}  // namespace

// ---- the temporary command ---------------------------------------------------

bool TTDS7Command::IsAzure() const {
  auto* ms = dynamic_cast<TMSSQLConnection*>(connection_);
  return ms && Lower(ms->ServerEditionText()) == "sql azure";
}

bool TTDS7Command::HasDescribeProcedures() const {
  if (IsAzure()) return true;
  const std::uint32_t version = tds::ToNumber(Session().Wire().version);
  return version > 0x74000003;
}

bool TTDS7Command::HasUndescribedParams() const {
  // A value carries its own kind (the request is typed by it); only a
  // parameter without either needs the server's description.
  for (std::size_t i = 0; i < params_.Count(); ++i) {
    const TParamDesc& p = params_[i];
    if (p.GetDataType() == dtUnknown && p.GetParamType() != TParamType::ptResult && p.GetNull()) return true;
  }
  return false;
}

void TTDS7Command::RunDescribing(const std::function<void(TTDS7Command& temp)>& setup,
                                 const std::function<void(const tds::ColMetadata& columns)>& onColumns,
                                 const std::function<void(const std::vector<Variant>& values)>& onRow) {
  if (!connection_) throw ERAError(SConnectionNotDefined);
  auto temp = std::make_unique<TTDS7Command>();
  temp->SetConnection(connection_);
  temp->SetComponent(component_);
  temp->commandTimeout_ = commandTimeout_;
  // The describing text is the system's own: no markers in it.
  temp->skipParamParsing_ = true;
  struct Release {
    TTDS7Command& cmd;
    ~Release() {
      cmd.describeProc_ = false;
      try {
        cmd.Close();
      } catch (...) {
        ReportSuppressedError("TTDS7Command::RunDescribing");
      }
    }
  } release{*temp};
  setup(*temp);
  temp->Execute();
  if (!temp->HasResultSet()) return;
  TTDSRequestContext& ctx = temp->RequestContext();
  const tds::ColMetadata columns = ctx.Columns();
  if (onColumns) onColumns(columns);
  VariantRowSink sink(columns);
  for (;;) {
    sink.Begin();
    if (!ctx.FetchRow(sink, temp->Reporter())) break;
    if (onRow) onRow(sink.values);
  }
  temp->FinishResults();
}

// ---- parameters ----------------------------------------------------------------

namespace {

TDecimalSettings DecimalsOf(const TKxConnection* connection, bool commandBCD, bool commandFMTBCD,
                            bool checkRange) {
  TDecimalSettings s;
  s.commandBCD = commandBCD;
  s.commandFMTBCD = commandFMTBCD;
  s.checkBCDRange = checkRange;
  if (connection) {
    s.connectionBCD = connection->EnableBCD();
    s.connectionFMTBCD = connection->EnableFMTBCD();
  }
  return s;
}

[[noreturn]] void RaiseCountMismatch(std::size_t params, std::size_t fields) {
  char text[96];
  std::snprintf(text, sizeof text, SParamsFieldsCount, static_cast<int>(params), static_cast<int>(fields));
  throw ERAError(text);
}

}  // namespace

void TTDS7Command::DescribeParams() { DescribeParamsOf(false); }

void TTDS7Command::DescribeParamsOf(bool onlyUnknown) {
  if (params_.Empty()) return;
  const TDecimalSettings decimals = DecimalsOf(connection_, enableBCD_, enableFMTBCD_, checkBCDRange_);
  // True when the answer was taken.
  auto apply = [&](TParamDesc& p, std::uint8_t tdsType, std::uint32_t length, int scale) {
    if (onlyUnknown && p.GetDataType() != dtUnknown) return false;
    const TDataType type = DataTypeOfTdsType(tdsType, length, decimals);
    if (type == dtUnknown) return false;
    p.SetDataType(type);
    p.SetSize(SizeOf(type, tdsType, length, scale));
    if (IsWideType(tdsType)) p.SetNational(true);
    return true;
  };

  if (HasDescribeProcedures()) {
    // The server deduces each marker's type from where it stands in the
    // statement, which goes in the form the request sends: "@P1", "@P2", ...
    std::vector<TParamDesc*> targets;
    for (const auto& pos : paramsInfo_) targets.push_back(pos.paramRef);
    if (paramsInfo_.empty())
      for (std::size_t i = 0; i < params_.Count(); ++i) targets.push_back(&params_[i]);
    const std::string text = paramsInfo_.empty() ? sql_ : TextWithNamedMarkers(sql_);
    struct Suggested {
      std::string name;
      std::uint8_t tdsType;
      std::uint32_t length;
      int scale;
      bool input, output;
    };
    std::vector<Suggested> rows;
    DescribedColumns columns;
    const int cName = columns.Require("name");
    const int cTypeName = columns.Find("suggested_system_type_name");
    const int cTdsType = columns.Require("suggested_tds_type_id");
    const int cTdsLength = columns.Require("suggested_tds_length");
    const int cScale = columns.Find("suggested_scale");
    const int cInput = columns.Find("suggested_is_input");
    const int cOutput = columns.Find("suggested_is_output");
    RunDescribing(
        [&](TTDS7Command& temp) {
          temp.isStoredProc_ = true;
          temp.storedProcName_ = "sys.sp_describe_undeclared_parameters";
          TParamDesc* tsql = temp.AddParamDesc();
          tsql->SetName("tsql");
          tsql->SetDataType(dtWideString);
          tsql->SetParamType(TParamType::ptInput);
          tsql->SetValue(Variant(text));
        },
        [&](const tds::ColMetadata& metadata) { columns.Locate(metadata); },
        [&](const std::vector<Variant>& row) {
          Suggested s;
          s.name = columns.TextAt(row, cName);
          s.tdsType = static_cast<std::uint8_t>(columns.IntAt(row, cTdsType));
          s.length = static_cast<std::uint32_t>(columns.IntAt(row, cTdsLength));
          // A "(max)" type name marks the PLP form whatever length came with it.
          if (Lower(columns.TextAt(row, cTypeName)).find("(max)") != std::string::npos) s.length = 0xFFFF;
          s.scale = static_cast<int>(columns.IntAt(row, cScale));
          s.input = columns.IntAt(row, cInput, 1) != 0;
          s.output = columns.IntAt(row, cOutput) != 0;
          rows.push_back(std::move(s));
        });
    if (rows.size() < targets.size()) RaiseCountMismatch(targets.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Suggested& s = rows[i];
      // "@P<n>" names the n-th marker; other names go by their order.
      std::size_t at = i;
      if (s.name.size() > 2 && s.name.size() < 12 && (s.name[1] == 'P' || s.name[1] == 'p') && s.name[0] == '@' &&
          std::all_of(s.name.begin() + 2, s.name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        at = static_cast<std::size_t>(std::stoul(s.name.substr(2))) - 1;
      if (at >= targets.size() || !targets[at]) continue;
      TParamDesc& p = *targets[at];
      if (!apply(p, s.tdsType, s.length, s.scale)) continue;
      if (p.GetParamType() != TParamType::ptResult)
        p.SetParamType(s.output ? (s.input ? TParamType::ptInputOutput : TParamType::ptOutput) : TParamType::ptInput);
    }
    return;
  }

  // Older servers: the parameters are named after columns of the
  // statement's tables; their types are those columns' types, read without
  // running anything.
  const auto& info = static_cast<const TMSSQLInfo&>(SQLInfo());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < params_.Count(); ++i) {
    std::string n = info.Unquote(params_[i].GetName());
    if (!n.empty() && n[0] == '@') n = n.substr(1);
    names.push_back(info.Quote(n));
  }
  TKxTablesInfo tables;
  std::string currentDb;
  if (TKxConnector* connector = connection_ ? connection_->GetConnector() : nullptr)
    currentDb = connector->CurrentDatabase();
  ReadTablesFromSQL(tables, sql_, currentDb);
  std::vector<std::string> tableNames;
  for (int i = 0; i < tables.Count(); ++i) tableNames.push_back(tables[i].TableName);
  if (tableNames.empty()) {
    const std::string target = DmlTargetOf(sql_);
    if (!target.empty()) tableNames.push_back(target);
  }
  // A statement that names no table gives nothing to describe from: the
  // parameters keep their types (a value's own kind types the request).
  if (tableNames.empty()) return;
  std::string text = "SET FMTONLY ON SELECT ";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? "," : "") + names[i];
  text += " FROM ";
  for (std::size_t i = 0; i < tableNames.size(); ++i) text += (i ? "," : "") + tableNames[i];
  text += " WHERE 1=2 SET FMTONLY OFF";
  std::optional<tds::ColMetadata> described;
  try {
    RunDescribing([&](TTDS7Command& temp) { temp.SetSQL(text); },
                  [&](const tds::ColMetadata& columns) { described = columns; }, nullptr);
  } catch (const ERAError&) {
    // An error that ends the batch after SET FMTONLY ON ran (a name the
    // server resolves only when the SELECT runs) skips the SET FMTONLY OFF:
    // the session would answer every later statement without rows.
    try {
      RunDescribing([](TTDS7Command& temp) { temp.SetSQL("SET FMTONLY OFF"); }, nullptr, nullptr);
    } catch (...) {
      ReportSuppressedError("TTDS7Command::DescribeParamsOf");
    }
    throw;
  }
  const std::size_t fields = described ? described->columns.size() : 0;
  if (fields < params_.Count()) RaiseCountMismatch(params_.Count(), fields);
  for (std::size_t i = 0; i < params_.Count(); ++i) {
    const tds::TypeInfo& t = described->columns[i].type;
    TParamDesc& p = params_[i];
    const bool plp = t.lengthClass == tds::LengthClass::Plp;
    if (apply(p, t.type, plp ? 0xFFFFu : t.maxLength, t.scale) && p.GetParamType() == TParamType::ptUnknown)
      p.SetParamType(TParamType::ptInput);
  }
}

// ---- stored procedure parameters ------------------------------------------------

void TTDS7Command::SendDescribeProcCall() {
  // The catalog procedures take @procedure_name, @group_number and
  // @procedure_schema: sent by name, so their order does not matter.
  describeRefs_.clear();
  auto text = [](const std::string& name, const std::string& value) {
    TTDSParamRef r;
    r.name = name;
    r.tdsType = tds::kTypeNVarChar;
    r.value = value.empty() ? Variant::Null() : Variant(value);
    r.size = 128;
    return r;
  };
  describeRefs_.push_back(text("procedure_name", describeName_));
  TTDSParamRef group;
  group.name = "group_number";
  group.tdsType = tds::kTypeIntN;
  group.size = 4;
  group.value = describeGroup_;
  describeRefs_.push_back(group);
  // No schema: any schema (the catalog procedure takes NULL as "all").
  describeRefs_.push_back(text("procedure_schema", describeSchema_));
  RequestContext().SendRpc(sql_, &describeRefs_);
}

void TTDS7Command::DescribeProcParams(bool useMaster, std::string& database) {
  if (!connection_) throw ERAError(SConnectionNotDefined);
  const auto& info = static_cast<const TMSSQLInfo&>(SQLInfo());
  std::string name = storedProcName_;
  int group = 1;
  std::size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  if (digits > 0 && digits < name.size() && name[digits - 1] == ';') {
    const std::string number = name.substr(digits);
    group = number.size() <= 5 ? std::stoi(number) : 0;
    name = name.substr(0, digits - 1);
  }
  const TObjectNameParts parts = info.SplitObjectName(name);
  const std::string schema = info.Unquote(parts.schema);
  const std::string proc = info.Unquote(parts.name);
  database = info.Unquote(parts.catalog);
  std::string current;
  if (TKxConnector* connector = connection_->GetConnector()) current = connector->CurrentDatabase();
  const std::string db = ProcParamsDatabase(proc, database, useMaster, current);
  const std::string catalog = ProcParamsCatalogProcedure(tds::ToNumber(Session().Wire().version), IsAzure(), db);

  const TDecimalSettings decimals = DecimalsOf(connection_, enableBCD_, enableFMTBCD_, checkBCDRange_);
  const bool keepWideMemos = connection_->KeepWideMemos();
  const int serverMajor = connection_->GetServerMajorVersion();
  params_.Clear();
  DescribedColumns columns;
  const int cType = columns.Require("DATA_TYPE");
  const int cTypeName = columns.Require("TYPE_NAME");
  const int cOctets = columns.Find("CHARACTER_OCTET_LENGTH");
  const int cMaxLength = columns.Find("CHARACTER_MAXIMUM_LENGTH");
  const int cParamType = columns.Require("PARAMETER_TYPE");
  const int cName = columns.Require("PARAMETER_NAME");
  const int cDefault = columns.Find("PARAMETER_HASDEFAULT");
  RunDescribing(
      [&](TTDS7Command& temp) {
        temp.SetSQL(catalog);
        temp.describeSchema_ = schema;
        temp.describeName_ = proc;
        temp.describeGroup_ = group;
        temp.describeProc_ = true;
      },
      [&](const tds::ColMetadata& metadata) { columns.Locate(metadata); },
      [&](const std::vector<Variant>& row) {
        TProcParamRow r;
        r.dataType = static_cast<int>(columns.IntAt(row, cType));
        r.typeName = columns.TextAt(row, cTypeName);
        r.octetLength = columns.IntAt(row, cOctets);
        r.maximumLength = columns.IntAt(row, cMaxLength);
        r.parameterType = columns.IntAt(row, cParamType);
        r.name = columns.TextAt(row, cName);
        const Variant& hasDefault = columns.At(row, cDefault);
        r.hasDefault = !hasDefault.IsClear() && hasDefault.AsBoolean();
        const TProcParamDescription d = DescribeProcParam(r, keepWideMemos, decimals, serverMajor);
        TParamDesc* p = AddParamDesc();
        p->SetParamType(d.direction);
        p->SetDataType(d.dataType);
        p->SetTableTypeName(d.tableTypeName);
        p->SetName(d.name);
        p->SetNational(d.national);
        p->SetSize(d.size);
        p->SetBound(d.bound);
      });
}

std::string TTDS7Command::CreateProcCall(const std::string& name, bool describe) {
  if (!connection_) throw ERAError(SConnectionNotDefined);
  storedProcName_ = name;
  if (!connection_->GetConnected()) connection_->Connect();
  if (describe) {
    std::string database;
    DescribeProcParams(false, database);
    // System procedures ("sp_", "xp_") found nowhere else live in master.
    const std::string head = Lower(name.substr(0, 3));
    if (params_.Empty() && database.empty() && (head == "sp_" || head == "xp_"))
      DescribeProcParams(true, database);
  }
  return BuildProcCallText(name);
}

// ---- result columns of prepared statements ---------------------------------------

void TTDS7Command::PrepareCall() {
  // Markers of a kind this command did not parse ("@name" written in the
  // text): nothing to prepare by.
  if ((sql_.find('?') != std::string::npos || sql_.find('@') != std::string::npos) && paramsInfo_.empty())
    return;
  // The call in EXEC form with numbered markers: the escape form is no T-SQL
  // of its own. The return status is not needed to learn the columns.
  std::string procName;
  if (!ParseProcCall(sql_, procName)) return;
  std::string statement = "EXEC " + procName;
  for (std::size_t i = 0; i < refs_.size(); ++i) statement += (i ? ", @P" : " @P") + std::to_string(i + 1);
  SendPrepare(statement);
  std::string text = "set fmtonly on exec sp_execute " + std::to_string(handle_);
  for (std::size_t i = 0; i < refs_.size(); ++i) text += "," + PrepareCallDummyValue(refDescs_[i]->GetDataType());
  text += " set fmtonly off";
  // Sent as it stands; the command's own text is left as it was.
  TTDSRequestContext& ctx = RequestContext();
  ctx.Reset();
  ctx.SendBatch(text);
  if (ctx.NextResult(Reporter())) preparedColumns_ = ctx.Columns();
  ctx.ReadToEnd(Reporter());
}

void TTDS7Command::DescribeResult() {
  if (preparedColumns_) return;
  const TSQLStatementKind kind = GetParsedSQLType();
  if (kind != qtSelect && kind != qtSelectLight) return;
  // sp_describe_first_result_set first shipped with the servers of TDS 7.4;
  // a 7.2 or 7.3 server has no such procedure, and a select prepared there
  // simply learns its columns when it runs.
  if (!HasDescribeProcedures()) return;
  // The statement and its declaration go in as literals, quotes doubled.
  // The declaration is passed so that the markers are declared variables.
  std::string text = "exec sp_describe_first_result_set " +
                     NLiteral(refs_.empty() ? sql_ : TextWithNamedMarkers(sql_)) + ", " +
                     (refs_.empty() ? std::string("NULL") : NLiteral(BuildParamDeclaration(refs_))) + ", 1";
  tds::ColMetadata described;
  DescribedColumns columns;
  const int cName = columns.Require("name");
  const int cNullable = columns.Find("is_nullable");
  const int cHidden = columns.Find("is_hidden");
  const int cTdsType = columns.Require("tds_type_id");
  const int cTdsLength = columns.Require("tds_length");
  const int cPrecision = columns.Find("precision");
  const int cScale = columns.Find("scale");
  const int cCollation = columns.Find("tds_collation_id");
  const int cSortId = columns.Find("tds_collation_sort_id");
  RunDescribing([&](TTDS7Command& temp) { temp.SetSQL(text); },
                [&](const tds::ColMetadata& metadata) { columns.Locate(metadata); },
                [&](const std::vector<Variant>& row) {
                  tds::ColumnInfo c;
                  c.name = columns.TextAt(row, cName);
                  c.type.type = static_cast<std::uint8_t>(columns.IntAt(row, cTdsType));
                  c.type.maxLength = static_cast<std::uint32_t>(columns.IntAt(row, cTdsLength));
                  c.type.lengthClass = LengthClassOf(c.type.type, c.type.maxLength);
                  c.type.precision = static_cast<std::uint8_t>(columns.IntAt(row, cPrecision));
                  c.type.scale = static_cast<std::uint8_t>(columns.IntAt(row, cScale));
                  if (!columns.At(row, cCollation).IsClear()) {
                    const auto id = static_cast<std::uint32_t>(columns.IntAt(row, cCollation));
                    c.type.collation = std::array<std::uint8_t, 5>{
                        static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                        static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24),
                        static_cast<std::uint8_t>(columns.IntAt(row, cSortId))};
                  }
                  if (columns.IntAt(row, cNullable, 1) != 0) c.flags |= 0x0001;
                  if (columns.IntAt(row, cHidden) != 0) c.flags |= 0x2000;
                  described.columns.push_back(std::move(c));
                });
  if (!described.columns.empty()) preparedColumns_ = std::move(described);
}

}  // namespace vorn
