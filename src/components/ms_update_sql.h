#pragma once
// TMSUpdateSQL: an update object. It supplies, per statement type, the text a
// data set runs to write its changes back (InsertSQL, ModifySQL, DeleteSQL,
// LockSQL, RefreshSQL) or an object whose text is used (InsertObject ...
// RefreshObject: a TMSSQL or a SQL Server data set).
//
// Ownership: borrows the data set and the objects; a destroyed one is
// forgotten.
// Thread: the owner thread.

#include <optional>
#include <string>

#include "components/sql_generator.h"
#include "platform/component.h"

namespace vorn {

class TCustomMSDataSet;

inline constexpr const char* SUpdateObjectClasses = "Only %s and %s objects are allowed in update properties";
inline constexpr const char* SCircularUpdateObject =
    "Circular references are not allowed between TCustomRADataset and TCustomRAUpdateSQL objects";
inline constexpr const char* SDataSetNotDefined = "DataSet must be defined";

class TMSUpdateSQL : public TComponent {
 public:
  explicit TMSUpdateSQL(TComponent* owner = nullptr);
  ~TMSUpdateSQL() override;

  std::string InsertSQL, ModifySQL, DeleteSQL, LockSQL, RefreshSQL;

  TCustomMSDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TCustomMSDataSet* dataSet);

  // Kinds: stInsert, stUpdate (ModifyObject), stDelete, stLock, stRefresh.
  // Throws EDatabaseError SUpdateObjectClasses for another class and
  // SCircularUpdateObject for the served data set itself.
  void SetObject(TStatementType type, TComponent* object);
  TComponent* Object(TStatementType type) const;
  const std::string& SQL(TStatementType type) const;
  // The text the updater runs for `type`: the object's when one is set (an
  // empty string when its text is empty), else this object's own; nothing
  // when neither gives one.
  std::optional<std::string> TextFor(TStatementType type) const;
  // Runs the statement of `type` for the current row of the data set
  // (SDataSetNotDefined without one).
  void Apply(TStatementType type);

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  static int Slot(TStatementType type);
  TCustomMSDataSet* dataSet_ = nullptr;
  TComponent* objects_[5] = {};
};

}  // namespace vorn
