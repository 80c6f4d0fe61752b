/*
 * Shows what is being shared in a modal dialog and offers one action: saving a copy when the
 * request has a file path, copying the text otherwise. Saving keeps the dialog open and reveals
 * where the copy went, while copying closes it. The task returned by share completes only when the
 * dialog closes, and shareStagedBytes relies on that: it deletes the staged file afterwards.
 */
#include "app/sharing/share_sheet.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/save_bytes_as.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/clipboard.h"
#include "app/vaults/reveal_in_file_manager.h"
#include "core/sharing/share_file.h"

namespace ostrel {

namespace {

// The dialog's widest text: a wrapping label's own guess is narrow and tall,
// which kept the sheet at its 360 px minimum with its text scrolling.
constexpr int kSheetTextWidth = 432;  // the sheet's 480 px less its side padding

// A wrapping label that asks for its text's natural width up to kSheetTextWidth. In the anywhere
// mode, measuring and painting both go through lay, so the height reported to the layout matches
// the lines drawn.
class SheetText : public QLabel {
 public:
  // Anywhere: a word wider than the line (a folder path, a long file name)
  // breaks inside, where a label would run past the sheet and scroll it
  // sideways. Only for texts that are not selectable: it paints them itself.
  explicit SheetText(bool anywhere = false) : anywhere_(anywhere) {}

  QSize sizeHint() const override {
    // Measured in a practically unlimited rectangle without wrapping, so this is the widest line
    // plus one pixel. A 200 px text asks for 201, a 900 px text for 432 and wraps.
    const int natural =
        fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), 0, text()).width() + 1;
    const int width = std::min(natural, kSheetTextWidth);
    return {width, heightForWidth(width)};
  }
  QSize minimumSizeHint() const override {
    if (!anywhere_) return QLabel::minimumSizeHint();
    // Lets the layout squeeze the label below its longest word: with an average character of 7 px
    // and a hint of 300 px, the minimum width is 56.
    return {std::min(sizeHint().width(), fontMetrics().averageCharWidth() * 8), fontMetrics().height()};
  }
  int heightForWidth(int width) const override {
    if (!anywhere_) return QLabel::heightForWidth(width);
    QTextLayout layout;
    const QMargins margins = contentsMargins();
    // The side margins come off before wrapping and the top and bottom ones go on after, in line
    // with the contentsRect that paintEvent draws into.
    return lay(layout, width - margins.left() - margins.right()) + margins.top() + margins.bottom();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!anywhere_) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    QTextLayout layout;
    lay(layout, contentsRect().width());
    layout.draw(&painter, contentsRect().topLeft());
  }

 private:
  // Breaks the text into lines of the given width, stacks them from y = 0 and returns the total
  // height. The layout is left ready to draw.
  int lay(QTextLayout& layout, int width) const {
    layout.setText(text());
    layout.setFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // A label narrower than its margins would give zero or less here, so at least one pixel is
      // used. The width must be set before the height is read, as it decides what fits on the
      // line.
      line.setLineWidth(std::max(1, width));
      line.setPosition({0, y});
      y += line.height();
    }
    layout.endLayout();
    // Rounded up so that the last line is not cut: 33.2 becomes 34.
    return static_cast<int>(std::ceil(y));
  }

  bool anywhere_;
};

QLabel* wrappedLabel(const QString& text, const QFont& font, const QColor& color, const char* name,
                     bool anywhere = false) {
  auto* label = new SheetText(anywhere);
  // Names and messages come from outside this code, so anything in them that looks like markup is
  // shown literally.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  label->setObjectName(QLatin1String(name));
  style::applyText(label, font, color);
  return label;
}

QWidget* fileRow(const QString& name, const QWidget* context) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* icon = new QLabel();
  icon->setPixmap(materialGlyphPixmap(QStringLiteral("description"), QColor::fromRgba(style::kAccent), 24,
                                      context ? context->devicePixelRatioF() : 1.0));
  layout->addWidget(icon);
  auto* label = wrappedLabel(name, style::font(15, 500), OstrelDialogStyle::titleColor(context), "shareFileName", true);
  layout->addWidget(label, 1);
  return row;
}

// Saves a copy of the staged file where the user chooses.
QCoro::Task<std::optional<QString>> saveCopy(QWidget* context, QString source, QString mimeType) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  QStringList filters;
  // The share-file filter comes first, and only for that type; other files get the all-files
  // filter alone.
  if (mimeType == QLatin1String(kShareMimeType.data())) filters << texts.shareFilesFilter();
  filters << texts.shareAllFilesFilter();
  return copyFileAs(context, source, texts.shareSaveCopy(), QFileInfo(source).fileName(), filters);
}

}  // namespace

QCoro::Task<> SaveCopyShareSheet::share(QWidget* context, ShareSheetRequest request) {
  // Raised inside a coroutine, so the caller meets it when awaiting the task.
  if (OverlayHost::of(context) == nullptr) throw Error("no window to share from");
  const AppLocalizations& texts = appTextsOrEnglish(context);
  const bool isFile = !request.filePath.isEmpty();

  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  if (isFile) column->addWidget(fileRow(QFileInfo(request.filePath).fileName(), context));
  if (!request.text.isEmpty()) {
    QLabel* text = wrappedLabel(request.text, OstrelDialogStyle::bodyFont(context),
                                OstrelDialogStyle::bodyColor(context), "shareText");
    // Selection needs QLabel's own painting, which is why this label is made without the anywhere
    // mode.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text);
  }
  QLabel* savedTo = wrappedLabel(QString(), style::font(13), QColor::fromRgba(style::kHintInk), "shareSavedTo", true);
  savedTo->hide();
  column->addWidget(savedTo);
  QPushButton* reveal = styledButton(texts.shareShowInFileManager(), outlinedBtnStyle(), "shareShowInFileManager");
  reveal->hide();
  column->addWidget(reveal);

  auto* title =
      OstrelDialogStyle::titleLabel(request.subject.isEmpty() ? texts.shareSheetTitle() : request.subject, context);
  title->setTextFormat(Qt::PlainText);
  auto* close = styledButton(texts.close(), ostrelSoftFilledButtonStyle(), "shareClose");
  auto* act = styledButton(isFile ? texts.shareSaveCopy() : texts.shareCopyText(), ostrelPrimaryButtonStyle(),
                           isFile ? "shareSaveCopy" : "shareCopy");
  OstrelAlertDialog::Params params;
  params.title = title;
  params.content = content;
  params.actions = {OstrelDialogStyle::actionRow(act, close)};
  params.scrollable = true;
  params.minWidth = 360;
  params.maxWidth = 480;
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName(QStringLiteral("shareSheet"));

  // Shared by two handlers: the save writes it, the reveal button reads it. It is empty until a
  // save succeeds, and the button stays hidden until then.
  auto savedPath = std::make_shared<QString>();
  QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(std::nullopt); });
  QObject::connect(reveal, &QPushButton::clicked, dialog, [dialog, savedPath] {
    // Opens the containing folder: for /home/u/a.bin that is /home/u.
    revealInFileManager(dialog, QFileInfo(*savedPath).absolutePath().toStdString());
  });
  if (isFile) {
    // One save at a time; a second press while the dialog is open does nothing.
    QObject::connect(act, &QPushButton::clicked, dialog, [dialog, act, savedTo, reveal, savedPath, request] {
      act->setEnabled(false);
      // The lambda captures nothing and takes all it needs as parameters, because those are copied
      // into the coroutine's frame, while captures would die with the temporary lambda at the
      // first suspension.
      [](QPointer<OstrelAlertDialog> panel, QPointer<QPushButton> button, QPointer<QLabel> label,
         QPointer<QPushButton> show, std::shared_ptr<QString> path, QString source, QString mimeType) -> QCoro::Task<> {
        const std::optional<QString> saved = co_await saveCopy(panel.data(), source, mimeType);
        // The sheet may have been closed during the save; its widgets must not be touched then.
        if (!panel) co_return;
        button->setEnabled(true);
        // Cancelling leaves the location of an earlier copy on show.
        if (!saved) co_return;
        *path = *saved;
        label->setText(appTextsOrEnglish(panel.data()).shareSavedTo(*saved));
        label->show();
        show->show();
      }(dialog, act, savedTo, reveal, savedPath, request.filePath, request.mimeType);
    });
  } else {
    QObject::connect(act, &QPushButton::clicked, dialog, [dialog, text = request.text] {
      // Marked as secret and given the auto-clear service, as the text may hold an item's values.
      copyToClipboard(AppServices::of(dialog).clipboardAutoClear(), text, ClipboardContent::secret);
      showSuccessSnackBar(dialog, appTextsOrEnglish(dialog).copied());
      ModalLayer::of(dialog)->close(std::nullopt);
    });
  }
  co_await ModalLayer::show(context, dialog, dialog->modalOptions());
}

QCoro::Task<> UnavailableShareSheet::share(QWidget*, ShareSheetRequest) {
  throw Error("no share sheet");
  // Never reached, but its presence makes this a coroutine, so the error arrives through the task
  // as it does from the other sheet.
  co_return;
}

}  // namespace ostrel
