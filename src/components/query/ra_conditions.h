#pragma once
// TRAConditions: named conditions of a data set, each added to the WHERE
// clause of its SQL text while enabled and not empty. Apply adds them the
// first time; afterwards a change of a Value or Enabled applies them again
// (the SQL text before the first apply is kept and put back).
//
// Thread: the owner data set's thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class TRAConditions;

class TRACondition {
 public:
  TRACondition(TRAConditions& owner, std::string name) : owner_(&owner), name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  const std::string& Value() const { return value_; }
  void SetValue(std::string value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);

 private:
  friend class TRAConditions;
  TRAConditions* owner_;
  std::string name_;
  std::string value_;
  bool enabled_ = true;
};

class TRAConditions {
 public:
  // The data set's side: its SQL text, setting it, and re-opening.
  struct Host {
    std::function<std::string()> GetSQL;
    std::function<void(const std::string&)> SetSQL;
    std::function<void(const std::string&)> AddWhere;
  };
  explicit TRAConditions(Host host) : host_(std::move(host)) {}

  TRACondition& Add(std::string name, std::string value = {}, bool enabled = true);
  TRACondition* Find(std::string_view name) const;
  int Count() const { return static_cast<int>(items_.size()); }
  TRACondition& operator[](int i) const { return *items_.at(static_cast<std::size_t>(i)); }
  void Remove(std::string_view name);
  // The enabled conditions with a value, each in parentheses, joined by
  // CR "AND" CR.
  std::string Text() const;
  void Apply();
  bool Applied() const { return applied_; }

 private:
  friend class TRACondition;
  void Changed() {
    if (applied_) Apply();
  }
  Host host_;
  std::vector<std::unique_ptr<TRACondition>> items_;
  std::string savedSQL_;
  std::string appliedText_;
  bool applied_ = false;
};

}  // namespace vorn
