#pragma once
// A fake of what the SQL generator asks of a data set: tables, field
// descriptors, keys and one row's old and new values.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/sql_generator.h"
#include "foundation/base/exception.h"

namespace vorn::testing {

// A data set over emp (EMPNO identity key, ENAME, JOB, a blob NOTES) and,
// when asked, dept joined in: fields, tables and one row's old and new values.
class FakeService : public TSQLGeneratorService {
 public:
  struct Field {
    std::unique_ptr<TFieldDesc> desc;
    int table = 0;
  };
  TFieldDesc& Add(const std::string& name, TDataType type = dtString, int table = 0) {
    auto desc = std::make_unique<TFieldDesc>();
    desc->Name = name;
    desc->SetDataType(type);
    desc->FieldNo = static_cast<std::uint16_t>(fields.size() + 1);
    TFieldDesc& ref = *desc;
    fields.push_back({std::move(desc), table});
    return ref;
  }
  TFieldDesc& F(const std::string& name) {
    for (auto& f : fields)
      if (f.desc->Name == name) return *f.desc;
    throw Exception("no field " + name);
  }

  std::vector<TSQLGenTable> tables{{"emp", ""}};
  int updating = 0;
  std::vector<Field> fields;
  std::vector<const TFieldDesc*> keys;
  const TFieldDesc* identity = nullptr;
  const TFieldDesc* timestamp = nullptr;
  std::map<const TFieldDesc*, Variant> oldValues, newValues;
  std::string sql = "SELECT * FROM emp";
  std::vector<std::string> params;
  std::uint64_t maxTimestamp = 0;

  int UpdatingTableIndex() const override { return updating; }
  std::vector<TSQLGenTable> Tables() const override { return tables; }
  int FieldTableIndex(const TFieldDesc& field) const override {
    for (auto& f : fields)
      if (f.desc.get() == &field) return f.table;
    return -1;
  }
  std::vector<const TFieldDesc*> Fields() const override {
    std::vector<const TFieldDesc*> out;
    for (auto& f : fields) out.push_back(f.desc.get());
    return out;
  }
  std::vector<const TFieldDesc*> KeyFields() const override { return keys; }
  const TFieldDesc* IdentityField() const override { return identity; }
  const TFieldDesc* TimestampField() const override { return timestamp; }
  Variant OldValue(const TFieldDesc& f) const override {
    auto it = oldValues.find(&f);
    return it == oldValues.end() ? Variant(TVarNull{}) : it->second;
  }
  Variant NewValue(const TFieldDesc& f) const override {
    auto it = newValues.find(&f);
    return it == newValues.end() ? OldValue(f) : it->second;
  }
  std::string SQLText() const override { return sql; }
  bool HasParam(const std::string& name) const override {
    return std::find(params.begin(), params.end(), name) != params.end();
  }
  std::uint64_t MaxTimestamp() const override { return maxTimestamp; }
};

// emp with the identity key EMPNO = 7 and ENAME/JOB read as SMITH/CLERK.
inline void Emp(FakeService& s) {
  TFieldDesc& empno = s.Add("EMPNO", dtInt32);
  empno.ReadOnly = true;
  empno.SetIsAutoIncrement(true);
  s.Add("ENAME");
  s.Add("JOB");
  s.identity = &empno;
  s.oldValues[&empno] = 7;
  s.oldValues[&s.F("ENAME")] = "SMITH";
  s.oldValues[&s.F("JOB")] = "CLERK";
}

// A new row: nothing read, ENAME and JOB typed.
inline void NewRow(FakeService& s) {
  s.oldValues.clear();
  s.newValues[&s.F("ENAME")] = "KING";
  s.newValues[&s.F("JOB")] = "BOSS";
}

}  // namespace vorn::testing
