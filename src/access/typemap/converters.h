#pragma once
// Fetch converters (which type the protocol layer delivers a mapped column
// in) and on-demand converters (read and write functions between the stored
// type and the type the data set sees).

#include "access/typemap/convert_info.h"
#include "access/typemap/type_infos.h"

namespace vorn {

using TConvertFunc = TConvertStatus (*)(TConvertInfo& info);
using TSizeCalcFunc = int (*)(int value);

struct TFetchConverter {
  TDBType DBType = 0;
  int DBLengthMin = -1;  // -1: any
  int DBLengthMax = -1;
  int DBScaleMin = -1;
  int DBScaleMax = -1;
  TDataType DestDataType = dtUnknown;   // the rule's data type it serves
  TDataType FetchDataType = dtUnknown;  // the type the column is delivered in
  TSizeCalcFunc CalcLength = nullptr;
  TSizeCalcFunc CalcScale = nullptr;

  // Length and scale within the bounds; -1 on either side always passes.
  bool Matches(int length, int scale) const;
};

struct TOnDemandConverter {
  TDataType SourceDataType = dtUnknown;  // stored in the record
  TDataType DestDataType = dtUnknown;    // seen by the data set
  TSizeCalcFunc CalcLength = nullptr;
  TSizeCalcFunc CalcScale = nullptr;
  TConvertFunc ReadConverter = nullptr;   // stored -> destination
  TConvertFunc WriteConverter = nullptr;  // destination -> stored

  // Set the record's types for the direction and run the function.
  TConvertStatus Read(TConvertInfo& info) const;
  TConvertStatus Write(TConvertInfo& info) const;
};

// Length and scale calculators.
struct TSizeConverters {
  static int Identity(int value) { return value; }
  static int Double(int value) { return value * 2; }
  static int Half(int value) { return value / 2; }
  static int Zero(int) { return 0; }
  static int Const38(int) { return 38; }
};

}  // namespace vorn
