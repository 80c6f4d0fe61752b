#pragma once

#include <QStringList>
#include <QWidget>
#include <optional>

namespace ostrel {

// The titles of the screens that lead to the current one, first the screen
// where the chain started, last the current screen. Never changed once made.
class ScreenNavTrail {
 public:
  ScreenNavTrail() = default;
  explicit ScreenNavTrail(QStringList titles) : titles_(std::move(titles)) {}

  static ScreenNavTrail hub(const QString& title) { return ScreenNavTrail({title}); }
  ScreenNavTrail append(const QString& title) const { return ScreenNavTrail(titles_ + QStringList{title}); }
  const QStringList& titles() const { return titles_; }
  bool showsBreadcrumb() const { return titles_.size() >= 2; }
  bool operator==(const ScreenNavTrail&) const = default;

  // Returns to the screen of entry `index` by popping the navigator of
  // `context` (the current screen's own entry does nothing).
  void popToIndex(const QWidget* context, int index) const;

 private:
  QStringList titles_;
};

// The trail handed down to the screens opened below a widget.
class ScreenNavTrailScope {
 public:
  static void provide(QWidget* scope, const ScreenNavTrail& trail);
  // The trail of the nearest scope above `context`, or none.
  static std::optional<ScreenNavTrail> maybeOf(const QWidget* context);
};

}  // namespace ostrel
