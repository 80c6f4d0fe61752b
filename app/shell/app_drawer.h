#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace ostrel {

class AppServices;
class AppShellController;
class AppLocalizations;

// The program's navigation: the shell's sections and its global actions,
// either as a slide-in drawer (always in full) or as the permanent side
// panel, which shrinks to a column of icons when minimized or narrower than
// its full width. It holds no state: it follows the shell controller.
class AppDrawer : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFullWidth = 304;
  static constexpr int kCompactWidth = 72;

  // closeDrawer closes the drawer form before an entry acts (none in the side panel).
  AppDrawer(AppServices& services, bool inSidePanel, std::function<void()> closeDrawer = {}, QWidget* parent = nullptr);

  bool inSidePanel() const { return inSidePanel_; }
  bool compact() const { return compact_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  bool wantsCompact() const;
  QWidget* header();
  // Where the drawer's actions show their screens once it has closed.
  QWidget* navigatorContext();
  QWidget* entry(const QString& name, const QString& icon, const QString& label, bool selected,
                 std::function<void()> action, int leftPadding = 12);
  QWidget* panelToggle();
  void select(int section);

  QPointer<AppServices> services_;
  AppShellController& controller_;
  bool inSidePanel_;
  std::function<void()> closeDrawer_;
  bool compact_ = false;
  QWidget* content_ = nullptr;
  QVBoxLayout* layout_;
  const AppLocalizations* builtWith_ = nullptr;
};

}  // namespace ostrel
