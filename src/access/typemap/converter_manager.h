#pragma once
// Converter managers: the generic one registers the on-demand converter
// matrix between store types; the server's adds its fetch converters, the XML
// conversions and its default date formats.
//
// Thread: each manager is built once (function-local static) and only read.

#include <string>

#include "access/typemap/converter_dictionary.h"

namespace vorn {

class TConverterManager {
 public:
  TConverterManager();
  virtual ~TConverterManager() = default;

  void AddFetchConverter(TDBType dbType, TDataType dataType);
  void AddFetchConverter(TDBType dbType, TDataType destType, TDataType fetchType);
  void AddFetchConverter(TDBType dbType, int lengthMin, int lengthMax, int scaleMin, int scaleMax,
                         TDataType destType, TDataType fetchType);
  void AddOnDemandConverter(TDataType sourceType, TDataType destType, TSizeCalcFunc calcScale,
                            TSizeCalcFunc calcLength, TConvertFunc writeConverter,
                            TConvertFunc readConverter);

  const TFetchConverter* FindFetchConverter(TDBType dbType, int length, int scale,
                                            TDataType destType) const;
  const TOnDemandConverter* FindOnDemandConverter(TDataType sourceType, TDataType destType) const;

  virtual std::string DateFormat() const { return ""; }
  virtual std::string TimeFormat() const { return ""; }
  virtual std::string DateTimeFormat() const { return ""; }
  virtual TDBType FirstServerType() const { return 0; }

  TFetchConverterDictionary& FetchConverters() { return fetch_; }
  TOnDemandConverterDictionary& OnDemandConverters() { return onDemand_; }

  static const TConverterManager& Generic();

 private:
  TFetchConverterDictionary fetch_{256};
  TOnDemandConverterDictionary onDemand_{1024};
};

class TMSConverterManager : public TConverterManager {
 public:
  TMSConverterManager();
  std::string DateFormat() const override { return "yyyy-mm-dd"; }
  std::string TimeFormat() const override { return "hh:mm:ss.zzz"; }
  std::string DateTimeFormat() const override { return "yyyy-mm-dd hh:mm:ss.zzz"; }
  TDBType FirstServerType() const override { return 300; }

  static const TMSConverterManager& Instance();
};

}  // namespace vorn
