#include "platform/component.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vorn {
namespace {

// A component that records its destruction and the notifications it gets,
// and keeps one non-owning pointer to a peer, cleared on removal.
class TProbe : public TComponent {
 public:
  TProbe(TComponent* owner, std::string name, std::vector<std::string>* log)
      : TComponent(owner), log_(log) {
    SetName(std::move(name));
  }
  ~TProbe() override {
    // Touch the peer: under ASan this fails if the pointer was left dangling.
    if (peer_ != nullptr) log_->push_back("~" + Name() + " sees " + peer_->Name());
    else log_->push_back("~" + Name());
  }

  void SetPeer(TComponent* peer) {
    if (peer_ != nullptr) RemoveFreeNotification(peer_);
    peer_ = peer;
    if (peer_ != nullptr) peer_->FreeNotification(this);
  }
  TComponent* Peer() const { return peer_; }

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    log_->push_back(Name() + (operation == opInsert ? " +" : " -") + component->Name());
    if (operation == opRemove && component == peer_) peer_ = nullptr;
    TComponent::Notification(component, operation);
  }

 private:
  std::vector<std::string>* log_;
  TComponent* peer_ = nullptr;
};

using Log = std::vector<std::string>;

TEST(ComponentTest, OwnerDestroysChildrenLastCreatedFirst) {
  Log log;
  {
    auto form = MakeComponent<TProbe>("Form", &log);
    auto& a = MakeOwned<TProbe>(*form, "A", &log);
    auto& b = MakeOwned<TProbe>(*form, "B", &log);
    MakeOwned<TProbe>(a, "A1", &log);
    a.SetPeer(&b);  // A is destroyed after B and must not see it then
    b.SetPeer(&a);
    EXPECT_EQ(form->ComponentCount(), 2);
    EXPECT_EQ(form->FindComponent("b"), &b);
    EXPECT_EQ(b.ComponentIndex(), 1);
    log.clear();
  }
  // B goes first: A, linked to it, is told and forgets it before A itself is
  // destroyed (A's destructor would touch a dangling pointer otherwise); B's
  // own pointer to A is still good when B is destroyed.
  EXPECT_EQ(log, (Log{"A -B", "Form -B", "~B sees A", "A -A1", "~A1", "Form -A", "~A",
                      "~Form"}));
}

TEST(ComponentTest, FreeNotificationClearsPointersBothWays) {
  for (bool destroyFirst : {true, false}) {
    SCOPED_TRACE(destroyFirst ? "holder destroyed" : "target destroyed");
    Log log;
    auto holder = MakeComponent<TProbe>("Holder", &log);
    auto target = MakeComponent<TProbe>("Target", &log);
    holder->SetPeer(target.get());
    target->SetPeer(holder.get());
    if (destroyFirst) {
      holder.reset();
      EXPECT_EQ(target->Peer(), nullptr);
    } else {
      target.reset();
      EXPECT_EQ(holder->Peer(), nullptr);
    }
  }
}

// A handler that destroys other components while a removal is going out:
// neither the free notification list nor the owner's list may be walked stale.
TEST(ComponentTest, HandlersMayDestroyComponentsDuringRemoval) {
  struct TKiller : TComponent {
    using TComponent::TComponent;
    TComponent* victim = nullptr;
    void Notification(TComponent* component, TOperation operation) override {
      if (operation == opRemove && victim != nullptr && component != victim) {
        delete std::exchange(victim, nullptr);
      }
      TComponent::Notification(component, operation);
    }
  };
  Log log;
  auto form = MakeComponent<TComponent>();
  auto& dying = MakeOwned<TProbe>(*form, "Dying", &log);
  auto& killer = MakeOwned<TKiller>(*form);
  auto& victim = MakeOwned<TProbe>(*form, "Victim", &log);
  killer.victim = &victim;
  dying.FreeNotification(&victim);  // victim is linked to the dying component too,
  dying.FreeNotification(&killer);  // and is still listed when the killer hears first
  victim.SetPeer(&killer);
  delete &dying;
  EXPECT_EQ(form->ComponentCount(), 1);
  EXPECT_EQ(form->Components(0), &killer);
  // Owner destruction with the same kind of handler: the owner's list shrinks under it.
  auto& victim2 = MakeOwned<TProbe>(*form, "Victim2", &log);
  auto& dying2 = MakeOwned<TProbe>(*form, "Dying2", &log);
  killer.victim = &victim2;
  dying2.FreeNotification(&killer);
  log.clear();
  form.reset();
  EXPECT_EQ(log, (Log{"~Victim2", "~Dying2"}));  // the handler ran before Dying2 was deleted
}

TEST(ComponentTest, RemovedLinkSendsNothing) {
  Log log;
  auto a = MakeComponent<TProbe>("A", &log);
  auto b = MakeComponent<TProbe>("B", &log);
  a->FreeNotification(b.get());
  a->FreeNotification(b.get());  // twice is one link
  b->RemoveFreeNotification(a.get());  // either side may drop it
  log.clear();
  b.reset();
  EXPECT_EQ(log, Log{"~B"});
}

TEST(ComponentTest, DeletingAnOwnedComponentLeavesTheOwner) {
  Log log;
  auto form = MakeComponent<TProbe>("Form", &log);
  auto* child = &MakeOwned<TProbe>(*form, "Child", &log);
  EXPECT_EQ(log, Log{"Form +"});  // told before the derived constructor named it
  log.clear();
  delete child;  // a plain delete still tells the owner
  EXPECT_EQ(log, (Log{"~Child", "Form -Child"}));
  EXPECT_EQ(form->ComponentCount(), 0);
}

TEST(ComponentTest, OwnershipMoves) {
  Log log;
  auto first = MakeComponent<TProbe>("First", &log);
  auto second = MakeComponent<TProbe>("Second", &log);
  auto& child = MakeOwned<TProbe>(*first, "Child", &log);
  second->InsertComponent(child);
  EXPECT_EQ(child.Owner(), second.get());
  EXPECT_EQ(first->ComponentCount(), 0);
  EXPECT_THROW(child.InsertComponent(*second), EComponentError);  // no cycles

  TComponentPtr<TComponent> released = second->RemoveComponent(child);
  EXPECT_EQ(child.Owner(), nullptr);
  EXPECT_EQ(second->ComponentCount(), 0);
  released.reset();
  EXPECT_EQ(log.back(), "~Child");
}

TEST(ComponentTest, Names) {
  TComponent owner;
  auto& a = MakeOwned<TComponent>(owner);
  auto& b = MakeOwned<TComponent>(owner);
  a.SetName("Query_1");
  for (const char* bad : {"1abc", "a b", "a-b", "a;DROP", "\xc3\xa9"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(b.SetName(bad), EComponentError);
  }
  try {
    b.SetName("QUERY_1");
    FAIL() << "duplicate accepted";
  } catch (const EComponentError& e) {
    EXPECT_STREQ(e.what(), "A component named QUERY_1 already exists");
  }
  b.SetName("Query_2");
  a.SetName("query_1");  // a new case of its own name is fine
  EXPECT_EQ(owner.FindComponent("QUERY_2"), &b);
  EXPECT_EQ(owner.FindComponent("nope"), nullptr);
  // Names are checked again on moving to another owner.
  TComponent other;
  auto& clash = MakeOwned<TComponent>(other);
  clash.SetName("Query_2");
  EXPECT_THROW(owner.InsertComponent(clash), EComponentError);
  EXPECT_EQ(clash.Owner(), &other);
}

TEST(ComponentTest, WeakPointerReadsNullOnceDestroyed) {
  auto owner = MakeComponent<TComponent>();
  TComponent& child = MakeOwned<TComponent>(*owner);
  WeakComponentPtr<TComponent> weakOwner(owner.get());
  WeakComponentPtr<TComponent> weakChild(&child);
  EXPECT_EQ(weakChild.Get(), &child);
  owner.reset();
  EXPECT_EQ(weakOwner.Get(), nullptr);
  EXPECT_EQ(weakChild.Get(), nullptr);
}

TEST(ComponentTest, LoadingCallsLoadedOnce) {
  struct TLoading : TComponent {
    using TComponent::TComponent;
    int loaded = 0;
    bool loadingSeen = false;
    void Loaded() override {
      ++loaded;
      loadingSeen = HasState(csLoading);
    }
  } c;
  c.BeginLoad();
  EXPECT_TRUE(c.HasState(csLoading | csReading));
  c.EndLoad();
  c.EndLoad();
  EXPECT_EQ(c.loaded, 1);
  EXPECT_FALSE(c.loadingSeen);
  EXPECT_EQ(c.ClassName(), "TLoading");
}

}  // namespace
}  // namespace vorn
