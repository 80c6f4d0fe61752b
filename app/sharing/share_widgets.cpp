#include "app/sharing/share_widgets.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {

SegmentSelector::SegmentSelector(const QStringList& labels, int current, std::function<void(int)> onChosen,
                                 const QStringList& objectNames)
    : current_(current) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  for (int i = 0; i < labels.size(); ++i) {
    auto* segment = new QToolButton();
    segment->setObjectName(objectNames.value(i));
    segment->setText(labels[i]);
    segment->setCheckable(true);
    segment->setChecked(i == current);
    segment->setCursor(Qt::PointingHandCursor);
    segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    segment->setMinimumHeight(36);
    const bool first = i == 0;
    const bool last = i == labels.size() - 1;
    const QString corners = QStringLiteral(
                                "border-top-left-radius: %1px; border-bottom-left-radius: %1px;"
                                " border-top-right-radius: %2px; border-bottom-right-radius: %2px;")
                                .arg(first ? 18 : 0)
                                .arg(last ? 18 : 0);
    segment->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; %2 background: white; color: %3;"
                                          " padding: 4px 12px; font-size: 13px; }"
                                          "QToolButton:checked { background: %4; color: %5; font-weight: 600; }")
                               .arg(style::qss(style::kHairline), corners, style::qss(style::kTitleInk),
                                    style::qss(style::withOpacity(style::kAccent, 0.16)), style::qss(style::kAccent)));
    group->addButton(segment, i);
    row->addWidget(segment, 1);
    segments_.append(segment);
  }
  connect(group, &QButtonGroup::idClicked, this, [this, onChosen = std::move(onChosen)](int id) {
    current_ = id;
    if (onChosen) onChosen(id);
  });
}

void SegmentSelector::setCurrent(int index) {
  current_ = index;
  if (QToolButton* segment = segments_.value(index)) segment->setChecked(true);
}

QLabel* mutedTip(const QString& text, const char* objectName) {
  auto* label = new QLabel();
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  label->setObjectName(QLatin1String(objectName));
  style::applyText(label, style::font(13), QColor::fromRgba(style::kHintInk));
  return label;
}

}  // namespace ostrel

#include "moc_share_widgets.cpp"
