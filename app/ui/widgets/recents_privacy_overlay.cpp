/*
 * Fills itself with one child widget through a layout without margins or spacing; adding the child
 * to that layout also makes this widget its parent.
 */
#include "app/ui/widgets/recents_privacy_overlay.h"

#include <QVBoxLayout>

namespace ostrel {

RecentsPrivacyOverlay::RecentsPrivacyOverlay(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
  setObjectName("recentsPrivacyOverlay");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(child);
}

}  // namespace ostrel

#include "moc_recents_privacy_overlay.cpp"
