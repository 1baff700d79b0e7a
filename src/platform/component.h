#pragma once
// TComponent: the base of every component. A component may have an owner,
// which destroys it; it has a name unique among its owner's components; and
// it can ask to be told when another component goes away (free notification),
// so that the pointers components keep to one another never dangle.
//
// Ownership: a component created with an owner must be allocated with `new`
// (or MakeOwned); the owner deletes it, last created first, when the owner is
// destroyed. Deleting an owned component earlier is fine: it leaves its owner
// first. A component without an owner belongs to whoever created it
// (TComponentPtr, a member or a local).
//
// Destruction runs BeforeDestruction, in this order: the component is marked
// csDestroying; every component linked to it by free notification receives
// Notification(this, opRemove) and the link is dropped; its owned components
// are destroyed; it leaves its owner, which receives Notification(this,
// opRemove). The owner and TComponentPtr run these steps while the whole
// object is alive. A plain `delete` or the end of a scope runs them from
// ~TComponent, after the derived parts are gone; a class whose owned components
// or observers call back into it calls BeforeDestruction() first thing in its
// own destructor.
//
// Each removal is delivered once to each interested party: to the components
// linked by free notification and to the owner. Components that share an owner
// are not told of each other's removal unless they asked (FreeNotification).
//
// Thread: owner thread only, except WeakComponentPtr::Get, which may be called
// from any thread (the answer may be stale by the time it is used).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/exception.h"
#include "platform/object.h"

namespace vorn {

// A component name that is not an identifier, or is taken in its owner.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

enum TOperation { opInsert, opRemove };

using TComponentState = std::uint32_t;
inline constexpr TComponentState csLoading = 1u << 0;
inline constexpr TComponentState csReading = 1u << 1;
inline constexpr TComponentState csDestroying = 1u << 2;
inline constexpr TComponentState csDesigning = 1u << 3;
inline constexpr TComponentState csUpdating = 1u << 4;

// An event handler with the sender as its only argument.
using TNotifyEvent = std::function<void(TObject& sender)>;

template <class T>
class WeakComponentPtr;
class TComponent;

// Destroys a component, running BeforeDestruction while it is whole.
struct TComponentDeleter {
  void operator()(TComponent* component) const;
};

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  // An identifier (letters, digits, "_", not starting with a digit) or empty;
  // unique, ignoring case, among the owner's components. Throws EComponentError
  // "'<name>' is not a valid component name" or
  // "A component named <name> already exists".
  virtual void SetName(const std::string& name);
  std::intptr_t Tag = 0;

  // Owned components, in the order they were inserted.
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const;
  int ComponentIndex() const;  // position in the owner's list, -1 without owner
  // The owned component with this name (ignoring case), or nullptr.
  TComponent* FindComponent(std::string_view name) const;
  // Takes ownership of `component`, which leaves its previous owner.
  void InsertComponent(TComponent& component);
  // Gives up ownership: the caller now owns `component`.
  std::unique_ptr<TComponent, TComponentDeleter> RemoveComponent(TComponent& component);

  // Links this component and `component` both ways: whichever is destroyed
  // first sends the other Notification(it, opRemove). Linking twice is harmless.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  TComponentState ComponentState() const { return state_; }
  bool HasState(TComponentState flags) const { return (state_ & flags) != 0; }
  // Design mode does not exist in this build; the flag is kept so that
  // behaviour that depends on it can be exercised.
  void SetDesigning(bool value);
  // Brackets property assignment as a form reader would: csLoading and
  // csReading are set until EndLoad, which calls Loaded.
  void BeginLoad();
  void EndLoad();

  // See the class comment. Safe to call more than once.
  void BeforeDestruction();

 protected:
  // `component` was inserted into or removed from this owner, or a component
  // linked by free notification is going away. Overrides clear their pointers
  // to a removed component and call the base. Must not throw.
  virtual void Notification(TComponent* component, TOperation operation);
  virtual void Loaded();

 private:
  template <class T>
  friend class WeakComponentPtr;

  std::shared_ptr<std::atomic<TComponent*>> LifeCell() const;
  void ValidateName(const std::string& name, const TComponent* owner) const;
  void Unlink(TComponent* component);

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
  TComponentState state_ = 0;
  bool destructionRun_ = false;
  // Set once in the constructor; holds nullptr from the start of destruction.
  // Shared with WeakComponentPtr, which may read it from any thread.
  std::shared_ptr<std::atomic<TComponent*>> lifeCell_;
};

inline void TComponentDeleter::operator()(TComponent* component) const {
  if (component != nullptr) {
    component->BeforeDestruction();
    delete component;
  }
}

template <class T>
using TComponentPtr = std::unique_ptr<T, TComponentDeleter>;

// A component without owner, owned by the returned pointer.
template <class T, class... Args>
  requires std::derived_from<T, TComponent>
TComponentPtr<T> MakeComponent(Args&&... args) {
  return TComponentPtr<T>(new T(nullptr, std::forward<Args>(args)...));
}

// A component owned by `owner`; the returned reference is borrowed.
template <class T, class... Args>
  requires std::derived_from<T, TComponent>
T& MakeOwned(TComponent& owner, Args&&... args) {
  return *new T(&owner, std::forward<Args>(args)...);
}

// A pointer to a component that reads as nullptr once the component's
// destruction has begun. For holders that are not components themselves (an
// error object, a queued message) and so cannot receive Notification.
template <class T>
class WeakComponentPtr {
 public:
  WeakComponentPtr() = default;
  WeakComponentPtr(T* component)  // NOLINT(google-explicit-constructor)
      : ptr_(component), cell_(component ? component->LifeCell() : nullptr) {}

  T* Get() const { return cell_ && cell_->load(std::memory_order_acquire) ? ptr_ : nullptr; }
  explicit operator bool() const { return Get() != nullptr; }
  T* operator->() const { return Get(); }

 private:
  T* ptr_ = nullptr;
  std::shared_ptr<std::atomic<TComponent*>> cell_;
};

}  // namespace vorn
