#include "platform/component.h"

#include "foundation/base/suppressed_error.h"
#include <algorithm>

namespace vorn {

namespace {

bool IsIdentifier(const std::string& name) {
  if (name.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void Erase(std::vector<TComponent*>& list, TComponent* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

bool Contains(const std::vector<TComponent*>& list, const TComponent* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

TComponent::TComponent(TComponent* owner)
    : lifeCell_(std::make_shared<std::atomic<TComponent*>>(this)) {
  if (owner != nullptr) owner->InsertComponent(*this);
}

TComponent::~TComponent() { BeforeDestruction(); }

void TComponent::BeforeDestruction() {
  if (destructionRun_) return;
  destructionRun_ = true;
  state_ |= csDestroying;
  lifeCell_->store(nullptr, std::memory_order_release);

  // A handler may link or unlink others while we go, so take one at a time.
  // Handlers must not throw; if one does, the error is dropped so that every
  // other link is still cleared (this may run inside a destructor).
  std::vector<TComponent*> notified;
  while (!freeNotifies_.empty()) {
    TComponent* other = freeNotifies_.back();
    freeNotifies_.pop_back();
    Erase(other->freeNotifies_, this);
    notified.push_back(other);
    try {
      other->Notification(this, opRemove);
    } catch (...) {
      ReportSuppressedError("TComponent::BeforeDestruction");
    }
  }

  while (!components_.empty()) {
    TComponent* child = components_.back();
    TComponentDeleter()(child);  // leaves components_ in its BeforeDestruction
    Erase(components_, child);   // in case a handler re-inserted it
  }

  if (owner_ != nullptr) {
    TComponent* owner = owner_;
    Erase(owner->components_, this);
    owner_ = nullptr;
    if (!Contains(notified, owner)) {
      try {
        owner->Notification(this, opRemove);
      } catch (...) {
        ReportSuppressedError("TComponent::BeforeDestruction");
      }
    }
  }
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) {
    throw ArgumentException("List index out of bounds (" + std::to_string(index) + ")");
  }
  return components_[static_cast<std::size_t>(index)];
}

int TComponent::ComponentIndex() const {
  if (owner_ == nullptr) return -1;
  const auto& list = owner_->components_;
  return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_) {
    if (SameText(c->name_, name)) return c;
  }
  return nullptr;
}

void TComponent::ValidateName(const std::string& name, const TComponent* owner) const {
  if (name.empty()) return;
  if (!IsIdentifier(name)) throw EComponentError("'" + name + "' is not a valid component name");
  if (owner != nullptr) {
    TComponent* existing = owner->FindComponent(name);
    if (existing != nullptr && existing != this) {
      throw EComponentError("A component named " + name + " already exists");
    }
  }
}

void TComponent::SetName(const std::string& name) {
  if (name == name_) return;
  ValidateName(name, owner_);
  name_ = name;
}

void TComponent::InsertComponent(TComponent& component) {
  if (component.owner_ == this) return;
  for (const TComponent* o = this; o != nullptr; o = o->owner_) {
    if (o == &component) throw EComponentError("A component cannot own itself or its owner");
  }
  component.ValidateName(component.name_, this);
  if (component.owner_ != nullptr) {
    // Leaving the old owner hands ownership to us; release() keeps it alive.
    component.owner_->RemoveComponent(component).release();
  }
  components_.push_back(&component);
  component.owner_ = this;
  Notification(&component, opInsert);
}

std::unique_ptr<TComponent, TComponentDeleter> TComponent::RemoveComponent(
    TComponent& component) {
  if (component.owner_ != this) return nullptr;
  Erase(components_, &component);
  component.owner_ = nullptr;
  Notification(&component, opRemove);
  return std::unique_ptr<TComponent, TComponentDeleter>(&component);
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  if (!Contains(freeNotifies_, component)) freeNotifies_.push_back(component);
  if (!Contains(component->freeNotifies_, this)) component->freeNotifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  Unlink(component);
}

void TComponent::Unlink(TComponent* component) {
  Erase(freeNotifies_, component);
  Erase(component->freeNotifies_, this);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component != nullptr) Unlink(component);
}

void TComponent::SetDesigning(bool value) {
  state_ = value ? state_ | csDesigning : state_ & ~csDesigning;
}

void TComponent::BeginLoad() { state_ |= csLoading | csReading; }

void TComponent::EndLoad() {
  if (!HasState(csLoading)) return;
  state_ &= ~(csLoading | csReading);
  Loaded();
}

void TComponent::Loaded() {}

std::shared_ptr<std::atomic<TComponent*>> TComponent::LifeCell() const { return lifeCell_; }

}  // namespace vorn
