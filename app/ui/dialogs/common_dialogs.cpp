/*
 * Builds modal dialogs as coroutines: a two-button question, a notice with one button, and a
 * picker for section types. Each checks for an overlay host, builds its widgets and connects its
 * buttons to ModalLayer::close; the value given there comes back from ModalLayer::show, and the
 * question and the picker convert it with resultAs. The two confirmation calls share
 * askConfirmation and differ in the confirm button's style and in the onConfirm hook. Callers must
 * tell false from none: false is the cancel button, none means no host or no answer.
 */
#include "app/ui/dialogs/common_dialogs.h"

#include <QEnterEvent>

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

// "bank_card" -> "BankCard", so each row's objectName is one camelCase word.
QString camelCaseWords(const QString& id) {
  QString out;
  // Only the first letter of each word is raised and the rest stays as it is. Empty parts are
  // skipped, so "note__x" gives "NoteX".
  for (const QString& word : id.split(u'_', Qt::SkipEmptyParts)) out += word.left(1).toUpper() + word.mid(1);
  return out;
}

// One row of the block-type picker: the name and a chevron.
class BlockTypeRow : public QAbstractButton {
 public:
  explicit BlockTypeRow(const QString& label) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFont(style::font(15, 500, -0.15));
    setMinimumHeight(48);
  }
  QSize sizeHint() const override { return {200, 48}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown()) p.fillRect(rect(), style::withOpacity(style::kAccent, isDown() ? 0.12 : 0.06));
    p.setPen(QColor::fromRgba(style::kTitleInk));
    // In a row 420 wide the text gets 420 - 12 - 40 = 368 pixels, ending at 380. The 20-pixel
    // chevron runs from 388 to 408, which leaves 8 pixels before it and 12 after; a longer label
    // is elided rather than drawn under it.
    const QRect text = rect().adjusted(12, 0, -40, 0);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(this->text(), Qt::ElideRight, text.width()));
    p.drawPixmap(width() - 32, (height() - 20) / 2,
                 materialGlyphPixmap("chevron_right", QColor::fromRgba(style::kHintInk), 20, devicePixelRatioF()));
  }
  // The tint in paintEvent depends on underMouse(), so entering and leaving must each ask for a
  // repaint, or the row would keep its old background.
  void enterEvent(QEnterEvent* e) override {
    update();
    QAbstractButton::enterEvent(e);
  }
  void leaveEvent(QEvent* e) override {
    update();
    QAbstractButton::leaveEvent(e);
  }
};

constexpr int kPickerMaxWidth = 420;
constexpr double kPickerMaxHeightShare = 0.7;

// Asks for the whole list's height, and shrinks (scrolling) when the dialog
// may not grow that tall.
class FittingScrollArea : public QScrollArea {
 public:
  // QScrollArea's own hint is capped at a multiple of the font height, which would make a long
  // list scroll even where the dialog has room. Without a widget the hint is an invalid size.
  QSize sizeHint() const override {
    const QSize content = widget() ? widget()->sizeHint() : QSize();
    return {content.width(), content.height()};
  }
  // Lets the layout squeeze the area down to the height of one row, which is what makes the list
  // scroll under the dialog's maximum height.
  QSize minimumSizeHint() const override { return {0, 48}; }
};

QWidget* divider() {
  auto* line = new QWidget();
  line->setFixedHeight(1);
  setBackground(line, QColor::fromRgba(style::kHairline));
  return line;
}

QCoro::Task<std::optional<bool>> askConfirmation(QWidget* context, QString cancelLabel, QString message, QString title,
                                                 QString confirmLabel, bool removal, std::function<void()> onConfirm) {
  // Tested before any widget is made, since the dialog has no owner until it is shown.
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  auto* titleLabel = OstrelDialogStyle::titleLabel(title, context);
  titleLabel->setAlignment(Qt::AlignHCenter);
  OstrelAlertDialog::Params params;
  params.title = titleLabel;
  // A message of nothing but whitespace counts as none.
  const bool hasMessage = !message.trimmed().isEmpty();
  if (hasMessage) {
    auto* body = OstrelDialogStyle::bodyLabel(message, context);
    body->setAlignment(Qt::AlignHCenter);
    params.content = body;
  } else {
    // The dialog gets a content widget in both branches; this one takes no height, and the smaller
    // padding closes the gap it would leave under the title.
    params.content = new QWidget();
    params.content->setFixedHeight(0);
    params.contentPadding = QMargins(20, 8, 20, 0);
  }
  auto* cancel = styledButton(cancelLabel, ostrelSoftFilledButtonStyle(), "ostrelDialogCancel");
  auto* confirm = styledButton(confirmLabel, removal ? ostrelDestructiveButtonStyle() : ostrelPrimaryButtonStyle(),
                               "ostrelDialogConfirm");
  params.actions = {OstrelDialogStyle::actionRow(confirm, cancel)};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("confirmationDialog");
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(false); });
  // The hook runs before the dialog closes, so its work is done by the time the waiting caller
  // goes on. It may be empty, as it is for a removal.
  QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, onConfirm] {
    if (onConfirm) onConfirm();
    ModalLayer::of(dialog)->close(true);
  });
  const auto result = co_await ModalLayer::show(context, dialog, dialog->modalOptions());
  co_return resultAs<bool>(result);
}

}  // namespace

QCoro::Task<std::optional<bool>> showConfirmationDlg(QWidget* context, QString cancelLabel, QString message,
                                                     QString title, QString confirmLabel,
                                                     std::function<void()> onConfirm) {
  return askConfirmation(context, std::move(cancelLabel), std::move(message), std::move(title), std::move(confirmLabel),
                         false, std::move(onConfirm));
}

QCoro::Task<std::optional<bool>> showRemovalConfirmationDlg(QWidget* context, QString cancelLabel, QString message,
                                                            QString title, QString confirmLabel) {
  return askConfirmation(context, std::move(cancelLabel), std::move(message), std::move(title), std::move(confirmLabel),
                         true, {});
}

QCoro::Task<> showAlertDlg(QWidget* context, QString message, QString title) {
  if (OverlayHost::of(context) == nullptr) co_return;
  auto* titleLabel = OstrelDialogStyle::titleLabel(title, context);
  titleLabel->setAlignment(Qt::AlignHCenter);
  auto* body = OstrelDialogStyle::bodyLabel(message, context);
  body->setAlignment(Qt::AlignHCenter);
  auto* ok = styledButton(appTextsOrEnglish(context).ok(), ostrelSoftFilledButtonStyle(), "ostrelDialogOk");
  ok->setDefault(true);
  OstrelAlertDialog::Params params;
  params.title = titleLabel;
  params.content = body;
  params.actions = {ok};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("alertDialog");
  // The value only closes the dialog; nobody reads it, and the caller just resumes once the notice
  // is gone.
  QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(true); });
  co_await ModalLayer::show(context, dialog, dialog->modalOptions());
}

// Gives the type id of the chosen row, not its label, and none when the picker closes without a
// choice. An empty list of types still opens the dialog, with no rows in it.
QCoro::Task<std::optional<std::string>> showFieldBlockTypePicker(QWidget* context, std::vector<ShortItemType> types) {
  OverlayHost* host = OverlayHost::of(context);
  if (host == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(context);

  auto* content = new QWidget();
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* title = OstrelDialogStyle::titleLabel(texts.chooseSectionTemplate(), context);
  title->setAlignment(Qt::AlignHCenter);
  layout->addWidget(title);
  layout->addSpacing(8);
  auto* subtitle = OstrelDialogStyle::bodyLabel(texts.selectTemplateForNewSection(), context);
  subtitle->setAlignment(Qt::AlignHCenter);
  layout->addWidget(subtitle);
  layout->addSpacing(24);

  auto* list = new QWidget();
  list->setObjectName("blockTypeList");
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  // Kept in the order of types, so that the loop at the end can pair row i with type i. The rows
  // cannot be connected as they are made, because the dialog they close does not exist yet.
  std::vector<BlockTypeRow*> buttons;
  for (size_t i = 0; i < types.size(); ++i) {
    // Lines go between rows only: three types get two dividers.
    if (i > 0) rows->addWidget(divider());
    auto* row = new BlockTypeRow(QString::fromStdString(types[i].label));
    row->setObjectName(QStringLiteral("blockType") + camelCaseWords(QString::fromStdString(types[i].type)));
    rows->addWidget(row);
    buttons.push_back(row);
  }
  // The scroll area stretches the list to its own height when there is room to spare; the stretch
  // takes up that extra space, so the rows stay together at the top.
  rows->addStretch();
  auto* scroll = new FittingScrollArea();
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }") +
                        style::thinVerticalScrollBarQss());
  layout->addWidget(scroll, 1);

  OstrelAlertDialog::Params params;
  params.content = content;
  params.contentPadding = QMargins(24, 24, 24, 24);
  params.maxWidth = kPickerMaxWidth;
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("blockTypePicker");
  // At most 70 % of the window's height; the list scrolls inside.
  dialog->setMaximumHeight(static_cast<int>(host->window()->height() * kPickerMaxHeightShare));
  // Leaves 48 pixels of the window's width free when it is narrow: a window 400 wide gives 352,
  // one 1000 wide gives the full 420. The inner max keeps a window narrower than 48 from giving a
  // negative width.
  dialog->setMinimumWidth(std::min(kPickerMaxWidth, std::max(0, host->window()->width() - 48)));
  for (size_t i = 0; i < buttons.size(); ++i) {
    QObject::connect(buttons[i], &QAbstractButton::clicked, dialog,
                     [dialog, type = QString::fromStdString(types[i].type)] { ModalLayer::of(dialog)->close(type); });
  }
  const auto result = co_await ModalLayer::show(context, dialog, dialog->modalOptions());
  if (auto type = resultAs<QString>(result)) co_return type->toStdString();
  co_return std::nullopt;
}

}  // namespace ostrel
