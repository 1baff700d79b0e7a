#pragma once
// The tables the describing operations of TTDS7Command (tds_describe.cpp)
// work by: which data type a described parameter gets from the server's
// answer, which catalog procedure lists a stored procedure's parameters on a
// given server, and which stand-in value PrepareCall passes for a parameter
// when it asks for a procedure call's result columns.
//
// Thread: pure functions.

#include <cstdint>
#include <optional>
#include <string>

#include "access/command/param_desc.h"
#include "memdata/data_types.h"

namespace vorn {

// How NUMERIC/DECIMAL values are held, by the BCD settings of the command and
// its connection: dtFMTBCD when FMTBCD is enabled on either and (unless
// checkBCDRange) the command's own BCD is off; else dtBCD when BCD is enabled
// on either; else dtFloat.
struct TDecimalSettings {
  bool commandBCD = false;
  bool commandFMTBCD = false;
  bool connectionBCD = false;
  bool connectionFMTBCD = false;
  bool checkBCDRange = false;
};
TDataType DecimalDataType(const TDecimalSettings& settings);

// The data type of a procedure parameter from the OLE DB type indicator
// (DATA_TYPE) the catalog's parameter rowset reports; `isLong` when its
// CHARACTER_OCTET_LENGTH is 0 or at least 7999. nullopt for a code outside
// the table.
std::optional<TDataType> DataTypeOfOleDbCode(int code, bool isLong, const std::string& typeName,
                                             bool keepWideMemos, const TDecimalSettings& decimals);

// One row of a catalog procedure's parameter rowset, as far as a
// description reads it (NULL integers as 0).
struct TProcParamRow {
  int dataType = 0;                // DATA_TYPE, the OLE DB type indicator
  std::string typeName;            // TYPE_NAME
  std::int64_t octetLength = 0;    // CHARACTER_OCTET_LENGTH
  std::int64_t maximumLength = 0;  // CHARACTER_MAXIMUM_LENGTH
  std::int64_t parameterType = 0;  // PARAMETER_TYPE
  std::string name;                // PARAMETER_NAME
  bool hasDefault = false;         // PARAMETER_HASDEFAULT
};

// What a described procedure parameter becomes.
struct TProcParamDescription {
  std::string name;  // without "@"
  TParamType direction = TParamType::ptInput;
  TDataType dataType = dtUnknown;
  std::int32_t size = 0;
  std::string tableTypeName;  // dtTable only
  bool national = false;
  // False for an input with a default of its own: a call that gives it no
  // value lets the server apply that default.
  bool bound = true;
};

// Throws ERAError SUnknownOleDbType for a DATA_TYPE outside the table and
// SInvalidParamType for a PARAMETER_TYPE other than 1, 2 or 4. Large-value
// outputs become inputs for servers of major version 8 and older.
TProcParamDescription DescribeProcParam(const TProcParamRow& row, bool keepWideMemos,
                                        const TDecimalSettings& decimals, int serverMajorVersion);

// The data type of a parameter described by a TDS type byte and its TYPE_INFO
// length (0xFFFF: a MAX type); INTN by its width. dtUnknown for a type byte
// the client does not map.
TDataType DataTypeOfTdsType(std::uint8_t type, std::uint32_t length, const TDecimalSettings& decimals);

// The name of the catalog procedure that lists the parameters of a procedure
// in `database` (already unquoted), by the negotiated TDS version.
std::string ProcParamsCatalogProcedure(std::uint32_t tdsVersion, bool azure, const std::string& database);

// The database whose catalog describes procedure `procName` (the name part,
// unquoted): tempdb for a temporary procedure ("#..."), else the name's own
// database part, else master when `useMaster`, else the current database.
std::string ProcParamsDatabase(const std::string& procName, const std::string& databasePart, bool useMaster,
                               const std::string& currentDatabase);

// The literal PrepareCall passes for a parameter of `type` to a call made
// under SET FMTONLY ON.
std::string PrepareCallDummyValue(TDataType type);

}  // namespace vorn
