#pragma once

#include <QObject>
#include <utility>

namespace ostrel {

// The signal half of Observable<T>: templates cannot carry Q_OBJECT.
class ObservableBase : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 signals:
  void changed();
};

// A plain value that tells its listeners when it changes; setting the same
// value again notifies nobody.
template <class T>
class Observable : public ObservableBase {
 public:
  explicit Observable(T initial = T{}, QObject* parent = nullptr)
      : ObservableBase(parent), value_(std::move(initial)) {}

  const T& value() const { return value_; }

  void set(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    emit changed();
  }

 private:
  T value_;
};

}  // namespace ostrel
