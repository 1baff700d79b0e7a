#include "access/typemap/converter_manager.h"

#include <initializer_list>
#include <vector>

#include "access/typemap/data_converters.h"

namespace vorn {

namespace {

bool IsStringCode(TDataType t) { return t >= dtString && t <= dtExtWideString; }
bool IsByteCode(TDataType t) { return t >= dtBytes && t <= dtExtVarBytes; }
bool IsWideCode(TDataType t) { return t == dtWideString || t == dtExtWideString; }
bool IsNumberCode(TDataType t) {
  return (t >= dtInt8 && t <= dtFMTBCD && t != dtUInt64) || t == dtBoolean;
}

std::vector<TDataType> Range(TDataType from, TDataType to) {
  std::vector<TDataType> r;
  for (TDataType t = from; t <= to; ++t) r.push_back(t);
  return r;
}

// Every destination of a source code in the generic matrix.
std::vector<TDataType> Destinations(TDataType src) {
  const std::vector<TDataType> strings = Range(dtString, dtExtWideString);
  std::vector<TDataType> numbers;
  for (TDataType t = dtInt8; t <= dtFMTBCD; ++t)
    if (t != dtUInt64) numbers.push_back(t);
  numbers.push_back(dtBoolean);
  const std::vector<TDataType> dates = Range(dtDate, dtSQLTimeStampOffset);
  const std::vector<TDataType> someBytes = {dtBytes, dtVarBytes, dtExtVarBytes};
  const std::vector<TDataType> allBytes = Range(dtBytes, dtExtVarBytes);
  std::vector<TDataType> out;
  auto add = [&](const std::vector<TDataType>& v) { out.insert(out.end(), v.begin(), v.end()); };
  if (IsStringCode(src)) {
    add(strings); add(numbers); add(dates); add(someBytes);
    out.push_back(dtVariant); out.push_back(dtGuid);
  } else if (src == dtBCD || src == dtFMTBCD) {
    add(strings); add(numbers); add(someBytes); out.push_back(dtVariant);
  } else if (IsNumberCode(src)) {
    add(strings);
    for (TDataType t : numbers)
      if (t != src) out.push_back(t);
    add(someBytes); out.push_back(dtVariant);
  } else if (src == dtDate || src == dtTime) {
    add(strings);
    add({dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset});
    add(someBytes); out.push_back(dtVariant);
  } else if (src >= dtDateTime && src <= dtSQLTimeStampOffset) {
    add(strings);
    for (TDataType t : dates)
      if (t != src) out.push_back(t);
    add(someBytes); out.push_back(dtVariant);
  } else if (IsByteCode(src)) {
    add(strings); add(numbers); add(dates); add(allBytes);
    add({dtBlob, dtVariant, dtGuid});
  } else if (src == dtBlob) {
    add(strings); add(numbers); add(dates); add(someBytes);
    add({dtMemo, dtWideMemo, dtVariant});
  } else if (src == dtMemo || src == dtWideMemo) {
    add(strings); add(numbers); add(dates); add(allBytes);
    out.push_back(src == dtMemo ? dtWideMemo : dtMemo);
  } else if (src == dtVariant) {
    add(strings); add(numbers); add(dates); add(someBytes);
  } else if (src == dtGuid) {
    add(strings); add(someBytes);
  }
  return out;
}

void CalculatorsFor(TDataType a, TDataType b, TSizeCalcFunc& length, TSizeCalcFunc& scale) {
  length = scale = nullptr;
  bool aText = IsStringCode(a) || IsByteCode(a);
  bool bText = IsStringCode(b) || IsByteCode(b);
  if (aText && bText) {
    if (IsWideCode(a) && IsByteCode(b)) length = &TSizeConverters::Double;
    else if (IsByteCode(a) && IsWideCode(b)) length = &TSizeConverters::Half;
    else length = &TSizeConverters::Identity;
  } else if ((a == dtGuid && bText) || (b == dtGuid && aText)) {
    length = &TSizeConverters::Const38;
  } else if ((b == dtBCD || b == dtFMTBCD) && (IsStringCode(a) || IsNumberCode(a) || IsByteCode(a))) {
    if (a == dtBCD || a == dtFMTBCD) {
      length = scale = &TSizeConverters::Identity;
    } else {
      length = scale = &TSizeConverters::Zero;
    }
  }
}

}  // namespace

TConverterManager::TConverterManager() {
  std::vector<TDataType> sources = Range(dtString, dtExtWideString);
  for (TDataType t = dtInt8; t <= dtExtVarBytes; ++t)
    if (t != dtUInt64) sources.push_back(t);
  for (TDataType t : {dtBlob, dtMemo, dtWideMemo, dtVariant, dtGuid}) sources.push_back(t);
  for (TDataType src : sources) {
    for (TDataType dst : Destinations(src)) {
      TSizeCalcFunc length, scale;
      CalculatorsFor(src, dst, length, scale);
      AddOnDemandConverter(src, dst, scale, length, &TDataConverters::Convert,
                           &TDataConverters::Convert);
    }
  }
}

void TConverterManager::AddFetchConverter(TDBType dbType, TDataType dataType) {
  AddFetchConverter(dbType, -1, -1, -1, -1, dataType, dataType);
}

void TConverterManager::AddFetchConverter(TDBType dbType, TDataType destType,
                                          TDataType fetchType) {
  AddFetchConverter(dbType, -1, -1, -1, -1, destType, fetchType);
}

void TConverterManager::AddFetchConverter(TDBType dbType, int lengthMin, int lengthMax,
                                          int scaleMin, int scaleMax, TDataType destType,
                                          TDataType fetchType) {
  auto c = std::make_unique<TFetchConverter>();
  c->DBType = dbType;
  c->DBLengthMin = lengthMin;
  c->DBLengthMax = lengthMax;
  c->DBScaleMin = scaleMin;
  c->DBScaleMax = scaleMax;
  c->DestDataType = destType;
  c->FetchDataType = fetchType;
  fetch_.Add(std::move(c));
}

void TConverterManager::AddOnDemandConverter(TDataType sourceType, TDataType destType,
                                             TSizeCalcFunc calcScale, TSizeCalcFunc calcLength,
                                             TConvertFunc writeConverter,
                                             TConvertFunc readConverter) {
  auto c = std::make_unique<TOnDemandConverter>();
  c->SourceDataType = sourceType;
  c->DestDataType = destType;
  c->CalcScale = calcScale;
  c->CalcLength = calcLength;
  c->WriteConverter = writeConverter;
  c->ReadConverter = readConverter;
  onDemand_.Add(std::move(c));
}

const TFetchConverter* TConverterManager::FindFetchConverter(TDBType dbType, int length,
                                                             int scale,
                                                             TDataType destType) const {
  return fetch_.Find(dbType, length, scale, destType);
}

const TOnDemandConverter* TConverterManager::FindOnDemandConverter(TDataType sourceType,
                                                                   TDataType destType) const {
  return onDemand_.Find(sourceType, destType);
}

const TConverterManager& TConverterManager::Generic() {
  static const TConverterManager manager;
  return manager;
}

TMSConverterManager::TMSConverterManager() {
  // Decimal to exact destinations is delivered as FMTBCD, so no digit passes
  // through a double: BCD from FMTBCD is an exact, range-checked conversion.
  AddFetchConverter(msDecimal, dtFloat, dtFloat);
  AddFetchConverter(msDecimal, dtBCD, dtFMTBCD);
  AddFetchConverter(msDecimal, dtFMTBCD, dtFMTBCD);
  for (TDataType t : {dtInt16, dtInt32, dtInt64, dtUInt16, dtUInt32, dtUInt64})
    AddFetchConverter(msDecimal, -1, -1, 0, 0, t, dtFMTBCD);
  for (TDataType t : {dtString, dtWideString}) AddFetchConverter(msDecimal, t, dtFMTBCD);
  for (TDataType t : {dtInt16, dtInt32, dtInt64, dtUInt16, dtUInt32, dtUInt64, dtString,
                      dtWideString})
    AddFetchConverter(msTinyint, t, dtUInt8);
  for (TDataType t : {dtSQLTimeStamp, dtString, dtWideString})
    AddFetchConverter(msDatetime2, t, dtSQLTimeStamp);
  for (TDBType s : {msChar, msNChar}) {
    AddFetchConverter(s, dtString, dtString);
    AddFetchConverter(s, dtFixedChar, dtString);
    AddFetchConverter(s, dtWideString, dtWideString);
    AddFetchConverter(s, dtFixedWideChar, dtWideString);
  }
  for (TDBType s : {msVarchar, msNVarchar}) {
    AddFetchConverter(s, dtString, dtString);
    AddFetchConverter(s, dtWideString, dtWideString);
  }
  AddFetchConverter(msText, dtMemo, dtMemo);
  AddFetchConverter(msText, dtWideMemo, dtWideMemo);
  AddFetchConverter(msText, dtString, dtMemo);
  AddFetchConverter(msText, dtWideString, dtMemo);
  for (TDBType s : {msNText, msXml}) {
    AddFetchConverter(s, dtMemo, dtMemo);
    AddFetchConverter(s, dtWideMemo, dtWideMemo);
    AddFetchConverter(s, dtString, dtWideMemo);
    AddFetchConverter(s, dtWideString, dtWideMemo);
  }
  auto both = [this](TDataType a, TDataType b, TSizeCalcFunc length) {
    AddOnDemandConverter(a, b, nullptr, length, &TDataConverters::Convert,
                         &TDataConverters::Convert);
    AddOnDemandConverter(b, a, nullptr, length, &TDataConverters::Convert,
                         &TDataConverters::Convert);
  };
  for (TDataType t = dtString; t <= dtExtWideString; ++t) both(dtXML, t, nullptr);
  both(dtXML, dtBytes, nullptr);
  for (TDataType t : {dtBlob, dtMemo, dtWideMemo}) both(dtXML, t, nullptr);
}

const TMSConverterManager& TMSConverterManager::Instance() {
  static const TMSConverterManager manager;
  return manager;
}

}  // namespace vorn
