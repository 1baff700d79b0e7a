#pragma once
// The two companions of every in-memory data set: TDataSetService (field
// classes, number ranges, the updater's factory) and TDataSetUpdater, which
// carries changes to wherever the records came from. Both are neutral here:
// the updater accepts every change and sends nothing; the server data sets
// override them.
// Ownership: the data set owns its service, the service its updater.
// Thread: the owner thread of the data set.

#include <memory>

#include "platform/data/field.h"
#include "platform/data/field_def.h"

namespace vorn {

class TMemDataSet;
class TDataSetService;

class TDataSetUpdater {
 public:
  explicit TDataSetUpdater(TDataSetService& service);
  virtual ~TDataSetUpdater() = default;
  TDataSetUpdater(const TDataSetUpdater&) = delete;
  TDataSetUpdater& operator=(const TDataSetUpdater&) = delete;

  TDataSetService& Service() const { return service_; }
  TMemDataSet& DataSet() const;

  // Sends the record being posted (new values: the fields in the current
  // state; old values: Field::OldValue), or, during ApplyUpdates, the record
  // being applied (new values in dsNewValue, old values in dsOldValue).
  // Answer false to refuse silently; throw EDatabaseError to fail.
  virtual bool PerformAppend() { return true; }
  virtual bool PerformDelete() { return true; }
  virtual bool PerformUpdate() { return true; }
  virtual void CacheChanged() {}
  virtual void CacheApplied() {}
  virtual void CacheCanceled() {}
  // Batches: true when changes are collected and sent together.
  virtual bool IsBatchUpdate() const { return false; }
  // True when the collected batch should be sent now (before its last record).
  virtual bool CanFlushBatch() { return false; }
  // Sends the collected batch; throws when it failed.
  virtual void FlushBatch() {}

 private:
  TDataSetService& service_;
};

class TDataSetService {
 public:
  explicit TDataSetService(TMemDataSet& dataSet);
  virtual ~TDataSetService();
  TDataSetService(const TDataSetService&) = delete;
  TDataSetService& operator=(const TDataSetService&) = delete;

  TMemDataSet& DataSet() const { return dataSet_; }

  virtual std::unique_ptr<TDataSetUpdater> CreateUpdater();
  // Replaces (and frees) the updater.
  void SetUpdater(std::unique_ptr<TDataSetUpdater> updater);
  // Made with CreateUpdater on first use.
  TDataSetUpdater& Updater();

  // Min/max of an integer or float field from its declared length and scale
  // (the NumberRange option).
  virtual void SetNumberRange(TField& field, int length, int scale);
  // The field object for a definition; nullptr leaves it to the data set's
  // default classes. Time stamps get TRASQLTimeStampField, the private time
  // stamp with offset type TRASQLTimeStampOffsetField.
  virtual std::unique_ptr<TField> CreateFieldObject(const TFieldDef& def);

 private:
  TMemDataSet& dataSet_;
  std::unique_ptr<TDataSetUpdater> updater_;
};

}  // namespace vorn
