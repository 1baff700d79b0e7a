#include "memdata/data_set_service.h"

#include <cmath>

#include "memdata/mem_data_set.h"
#include "memdata/ra_sql_time_stamp_field.h"
#include "platform/data/numeric_fields.h"

namespace vorn {

TDataSetUpdater::TDataSetUpdater(TDataSetService& service) : service_(service) {}

TMemDataSet& TDataSetUpdater::DataSet() const { return service_.DataSet(); }

TDataSetService::TDataSetService(TMemDataSet& dataSet) : dataSet_(dataSet) {}

TDataSetService::~TDataSetService() = default;

std::unique_ptr<TDataSetUpdater> TDataSetService::CreateUpdater() {
  return std::make_unique<TDataSetUpdater>(*this);
}

void TDataSetService::SetUpdater(std::unique_ptr<TDataSetUpdater> updater) { updater_ = std::move(updater); }

TDataSetUpdater& TDataSetService::Updater() {
  if (!updater_) updater_ = CreateUpdater();
  return *updater_;
}

void TDataSetService::SetNumberRange(TField& field, int length, int scale) {
  if (auto* f = dynamic_cast<TIntegerBasedField*>(&field)) {
    if (length <= 0 || length > 18) return;
    if (field.DataType() != ftSmallint && field.DataType() != ftInteger && field.DataType() != ftLargeint)
      return;
    std::int64_t max = 1;
    for (int i = 0; i < length; ++i) max *= 10;
    f->MaxValue = max - 1;
    f->MinValue = -f->MaxValue;
  } else if (auto* d = dynamic_cast<TFloatField*>(&field)) {
    if (field.DataType() != ftFloat || length < 1 || length > 15) return;
    d->Precision = length;
    d->MaxValue = std::pow(10.0, length - scale) - std::pow(10.0, -scale);
    d->MinValue = -d->MaxValue;
  }
}

std::unique_ptr<TField> TDataSetService::CreateFieldObject(const TFieldDef& def) {
  switch (def.DataType) {
    case ftTimeStamp: return std::make_unique<TRASQLTimeStampField>();
    case ftTimeStampOffset: return std::make_unique<TRASQLTimeStampOffsetField>();
    default: return nullptr;
  }
}

}  // namespace vorn
