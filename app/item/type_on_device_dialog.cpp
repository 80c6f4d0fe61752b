#include "app/item/type_on_device_dialog.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "core/utils/type_on_device_layout.h"

namespace ostrel {

namespace {

constexpr double kMaxHeightShare = 0.55;
const QString kEmptyMark = QStringLiteral("—");

// Monospace, so digits line up (Qt 6.4 has no font-feature switch for "tnum").
QFont monoFont(int px, int weight = 400) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(px);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

QString hintText(const AppLocalizations& texts, TypeOnDeviceHint hint) {
  switch (hint) {
    case TypeOnDeviceHint::digitZero:
      return texts.typeOnDeviceDigitZero();
    case TypeOnDeviceHint::letterCapitalO:
      return texts.typeOnDeviceLetterCapitalO();
    case TypeOnDeviceHint::letterSmallO:
      return texts.typeOnDeviceLetterSmallO();
    case TypeOnDeviceHint::digitOne:
      return texts.typeOnDeviceDigitOne();
    case TypeOnDeviceHint::lowerL:
      return texts.typeOnDeviceLowerL();
    case TypeOnDeviceHint::capitalI:
      return texts.typeOnDeviceCapitalI();
    case TypeOnDeviceHint::pipe:
      return texts.typeOnDevicePipe();
    case TypeOnDeviceHint::space:
      return texts.typeOnDeviceSpace();
    case TypeOnDeviceHint::lineBreak:
      return texts.typeOnDeviceLineBreak();
    case TypeOnDeviceHint::none:
      break;
  }
  return {};
}

// The content box: exactly the grid's width, at most 55 % of the window tall.
class TypeOnDeviceContent : public QScrollArea {
 public:
  TypeOnDeviceContent(TypeOnDeviceGrid* grid, QWidget* window) : grid_(grid), window_(window) {
    setObjectName(QStringLiteral("typeOnDeviceContent"));
    setWidget(grid);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    fit();
  }
  void fit() {
    if (!window_) return;
    const int width = static_cast<int>(contentWidthForScreen(window_->width()));
    grid_->setContentWidth(width);
    setFixedWidth(width);
    setFixedHeight(std::min(grid_->sizeHint().height(), static_cast<int>(window_->height() * kMaxHeightShare)));
  }

 private:
  TypeOnDeviceGrid* grid_;
  QPointer<QWidget> window_;
};

}  // namespace

TypeOnDeviceGrid::TypeOnDeviceGrid(const QString& text, qreal width, QWidget* parent) : QWidget(parent), width_(width) {
  setObjectName(QStringLiteral("typeOnDeviceGrid"));
  for (const std::string& c : typeOnDeviceCharacters(text.toStdString())) characters_ << QString::fromStdString(c);
  setContentWidth(width);
}

void TypeOnDeviceGrid::setContentWidth(qreal width) {
  width_ = width;
  resize(sizeHint());
  updateGeometry();
  update();
}

QSize TypeOnDeviceGrid::sizeHint() const {
  const auto layout = typeOnDeviceGridLayout(width_);
  const int perRow = layout.groupsPerRow * kTypeOnDeviceCellsPerGroup;
  const int count = std::max<int>(1, static_cast<int>(characters_.size()));
  const int rows = (count + perRow - 1) / perRow;
  return {static_cast<int>(std::max<qreal>(width_, 0)),
          rows * kCellHeight + (rows - 1) * static_cast<int>(kTypeOnDeviceRowGap)};
}

void TypeOnDeviceGrid::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const QColor ink = QColor::fromRgba(style::kTitleInk);
  const QColor muted = QColor::fromRgba(style::kHintInk);
  if (characters_.isEmpty()) {
    p.setFont(monoFont(28));
    p.setPen(ink);
    p.drawText(QRectF(0, 0, typeOnDeviceGridLayout(width_).cellWidth, kCellHeight), Qt::AlignCenter, kEmptyMark);
    return;
  }
  const auto layout = typeOnDeviceGridLayout(width_);
  const int perRow = layout.groupsPerRow * kTypeOnDeviceCellsPerGroup;
  for (int i = 0; i < characters_.size(); ++i) {
    const int row = i / perRow;
    const int column = i % perRow;
    const int group = column / kTypeOnDeviceCellsPerGroup;
    const qreal x = column * layout.cellWidth + group * layout.groupGap;
    const qreal y = row * (kCellHeight + kTypeOnDeviceRowGap);
    const QRectF cell(x, y, layout.cellWidth, kCellHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(style::withOpacity(style::kAccent, 0.07));
    p.drawRoundedRect(cell.adjusted(1, 0, -1, 0), 6, 6);

    p.setPen(muted);
    p.setFont(monoFont(9));
    p.drawText(QRectF(x, y + 2, layout.cellWidth, 12), Qt::AlignHCenter | Qt::AlignTop, QString::number(i + 1));
    p.setPen(ink);
    p.setFont(monoFont(24, 500));
    p.drawText(QRectF(x, y + 14, layout.cellWidth, 30), Qt::AlignCenter, characters_[i]);
    const QString hint = hintText(texts, typeOnDeviceHint(characters_[i].toStdString()));
    if (!hint.isEmpty()) {
      QFont small = style::font(8, 500);
      p.setFont(small);
      p.setPen(QColor::fromRgba(style::kAccent));
      p.drawText(QRectF(x, y + 44, layout.cellWidth, 22), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, hint);
    }
  }
}

QCoro::Task<> showTypeOnDeviceDlg(QWidget* context, QString label, QString text) {
  OverlayHost* host = OverlayHost::of(context);
  if (host == nullptr) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  QWidget* window = host->window();

  auto* title = new QWidget();
  auto* titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(12);
  titleRow->addWidget(OstrelDialogStyle::titleIcon(QStringLiteral("keyboard")));
  const QString trimmed = label.trimmed();
  QLabel* titleLabel = OstrelDialogStyle::titleLabel(trimmed.isEmpty() ? texts.typeOnDeviceTitle() : trimmed, context);
  titleLabel->setTextFormat(Qt::PlainText);
  titleLabel->setObjectName(QStringLiteral("typeOnDeviceTitle"));
  titleRow->addWidget(titleLabel, 1);

  auto* grid = new TypeOnDeviceGrid(text, contentWidthForScreen(window->width()));
  auto* content = new TypeOnDeviceContent(grid, window);
  auto* close = styledButton(texts.close(), ostrelSoftFilledButtonStyle(), "typeOnDeviceClose");

  OstrelAlertDialog::Params params;
  params.title = title;
  params.content = content;
  params.actions = {close};
  params.minWidth = 0;
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName(QStringLiteral("typeOnDeviceDialog"));
  QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(std::nullopt); });
  QObject::connect(host, &OverlayHost::windowResized, content, [content] { content->fit(); });
  co_await ModalLayer::show(context, dialog, dialog->modalOptions());
}

}  // namespace ostrel
