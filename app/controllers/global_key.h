#pragma once

#include <QObject>
#include <QPointer>
#include <type_traits>

namespace ostrel {

// A weak handle on the state of a widget that may or may not be built. The
// widget attaches itself while it exists; a key whose widget is gone (or was
// never built) has no current state, so calls through it do nothing. Keys
// are shared: replacing a key hands out a new object, holders of the old one
// keep it.
template <class State>
class GlobalKey {
 public:
  // For a widget (or other QObject) that is itself the state.
  template <class Owner>
  void attach(Owner* owner) {
    static_assert(std::is_base_of_v<QObject, Owner> && std::is_base_of_v<State, Owner>);
    attach(owner, owner);
  }
  // The state lives as long as owner; the key forgets it when owner is destroyed.
  void attach(QObject* owner, State* state) {
    owner_ = owner;
    state_ = owner ? state : nullptr;
  }
  // Only the attached owner detaches (a newer widget may have taken the key).
  // Widgets detach in their destructor: the key clears itself only when the
  // QObject part is destroyed, after the derived parts are gone.
  void detach(const QObject* owner) {
    if (owner_ == owner) attach(nullptr, nullptr);
  }

  State* currentState() const { return owner_.isNull() ? nullptr : state_; }
  QObject* currentOwner() const { return owner_.data(); }

 private:
  QPointer<QObject> owner_;
  State* state_ = nullptr;
};

}  // namespace ostrel
