#include "app/rights/rights_screen_chrome.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/rights/rights_widgets.h"
#include "app/rights/rights_worker.h"
#include "app/ui/error_toast.h"
#include "app/ui/generic/secondary_screen_footer.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/progress_ring.h"
#include "app/ui/widgets/shown_texts.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "core/rights/rights_errors.h"
#include "core/rights/vault_rights_storage.h"

namespace ostrel {

QCoro::Task<std::optional<bool>> showRightsQuestion(QWidget* context, RightsQuestion question) {
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  auto* title = OstrelDialogStyle::titleLabel(question.title, context);
  title->setAlignment(Qt::AlignHCenter);
  auto* body = OstrelDialogStyle::bodyLabel(question.body, context);
  body->setAlignment(Qt::AlignHCenter);
  body->setTextFormat(Qt::PlainText);
  auto* cancel = styledButton(question.cancelLabel, ostrelSoftFilledButtonStyle(), question.objectName + "Cancel");
  auto* confirm = styledButton(question.confirmLabel,
                               question.destructive ? ostrelDestructiveButtonStyle() : ostrelPrimaryButtonStyle(),
                               question.objectName + "Confirm");
  OstrelAlertDialog::Params params;
  if (!question.glyph.isEmpty()) {
    params.icon = question.iconColor.isValid()
                      ? OstrelDialogStyle::titleIcon(question.glyph, style::withOpacity(question.iconColor, 0.12),
                                                     question.iconColor)
                      : OstrelDialogStyle::titleIcon(question.glyph);
  }
  params.title = title;
  params.content = body;
  // Side by side when both labels fit half the widest dialog, else one
  // above the other, so that no label is cut.
  // Measured in a font no smaller than the buttons' style sheet gives them.
  const QFontMetrics metrics(style::font(16, 700));
  const int label =
      std::max(metrics.horizontalAdvance(question.confirmLabel), metrics.horizontalAdvance(question.cancelLabel));
  const int sideBySide = 2 * (label + 64) + 12 + 40;
  if (sideBySide <= params.maxWidth) {
    params.actions = {OstrelDialogStyle::actionRow(confirm, cancel)};
    params.minWidth = std::max(420, sideBySide);
  } else {
    auto* stack = new QWidget();
    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(cancel);
    column->addWidget(confirm);
    params.actions = {stack};
    params.minWidth = 420;
  }
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName(question.objectName);
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(false); });
  QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(true); });
  const auto result = co_await ModalLayer::show(context, dialog, dialog->modalOptions(question.barrierDismissible));
  co_return resultAs<bool>(result);
}

QCoro::Task<bool> showNoUsersDefinedDialog(QWidget* context) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  RightsQuestion question{.glyph = "people_outline",
                          .title = texts.rightsNoUsersDefined(),
                          .body = texts.rightsNoUsersDefinedBody(),
                          .cancelLabel = texts.cancel(),
                          .confirmLabel = texts.rightsManageUsers(),
                          .objectName = "noUsersDefinedDialog"};
  const std::optional<bool> answer = co_await showRightsQuestion(context, std::move(question));
  co_return answer == true;
}

RightsNavRow::RightsNavRow(QWidget* leading, const QString& title, const QString& subtitle, QWidget* parent)
    : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);  // repainted as the pointer enters and leaves
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 12, 10);
  row->setSpacing(16);
  if (leading != nullptr) {
    leading->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(leading, 0, Qt::AlignVCenter);
  }
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  title_ = new QLabel(title);
  title_->setObjectName("rightsRowTitle");
  title_->setTextFormat(Qt::PlainText);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Style sheets, so that the row's colours hold inside any card.
  title_->setFont(style::font(14, 500, -0.14));
  title_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(style::qss(title_, rights_ui::kInk)));
  texts->addWidget(title_);
  subtitle_ = new QLabel(subtitle);
  subtitle_->setObjectName("rightsRowSubtitle");
  subtitle_->setTextFormat(Qt::PlainText);
  subtitle_->setWordWrap(true);
  subtitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
  subtitle_->setFont(style::font(12));
  subtitle_->setStyleSheet(
      QStringLiteral("color: %1; background: transparent;").arg(style::qss(subtitle_, rights_ui::kGrey)));
  subtitle_->setVisible(!subtitle.isEmpty());
  texts->addWidget(subtitle_);
  row->addLayout(texts, 1);
  auto* chevron = new QLabel();
  chevron->setPixmap(
      materialGlyphPixmap("chevron_right", style::themedInk(this, QColor::fromRgba(rights_ui::kGrey)), 22));
  chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(chevron, 0, Qt::AlignVCenter);
}

QString RightsNavRow::title() const { return title_->text(); }
QString RightsNavRow::subtitle() const { return subtitle_->isVisible() ? subtitle_->text() : QString(); }

void RightsNavRow::paintEvent(QPaintEvent*) {
  if (!underMouse() && !isDown()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(style::withOpacity(style::kAccent, isDown() ? 0.10 : 0.05));
  p.drawRoundedRect(QRectF(rect()), 6, 6);
}

QWidget* rightsCard(const QWidget* context, const QList<QWidget*>& rows, int dividerIndent) {
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(0);
  for (int i = 0; i < rows.size(); ++i) {
    if (i > 0) {
      auto* divider = new QWidget();
      divider->setFixedHeight(1);
      divider->setContentsMargins(0, 0, 0, 0);
      auto* line = new QHBoxLayout(divider);
      line->setContentsMargins(dividerIndent, 0, 0, 0);
      auto* hairline = new QWidget();
      setBackground(hairline, QColor::fromRgba(style::alpha(style::kTitleInk, 0x1A)));
      line->addWidget(hairline);
      layout->addWidget(divider);
    }
    layout->addWidget(rows[i]);
  }
  return itemSectionCardShell(context, column);
}

QWidget* rightsHeader(QWidget* icon, const QString& title, const QString& subtitle) {
  auto* header = new QWidget();
  header->setObjectName("rightsHeader");
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(4, 8, 4, 12);
  row->setSpacing(12);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  auto* titleLabel = new QLabel(title);
  titleLabel->setObjectName("rightsHeaderTitle");
  titleLabel->setTextFormat(Qt::PlainText);
  titleLabel->setWordWrap(true);
  style::applyText(titleLabel, style::font(16, 600, -0.16), QColor::fromRgba(rights_ui::kInk));
  texts->addWidget(titleLabel);
  if (!subtitle.isEmpty()) {
    auto* subtitleLabel = new QLabel(subtitle);
    subtitleLabel->setObjectName("rightsHeaderSubtitle");
    subtitleLabel->setTextFormat(Qt::PlainText);
    subtitleLabel->setWordWrap(true);
    style::applyText(subtitleLabel, style::font(12), QColor::fromRgba(rights_ui::kGrey));
    texts->addWidget(subtitleLabel);
  }
  row->addLayout(texts, 1);
  return header;
}

QWidget* rightsScrollingColumn(QWidget* column, QMargins margins) {
  auto* content = new QWidget();
  auto* centre = new QVBoxLayout(content);
  centre->setContentsMargins(margins);
  centre->addWidget(rightsScreenBody(column));
  centre->addStretch(1);
  content->setAutoFillBackground(false);
  auto* scroll = new QScrollArea();
  useThinScrollBars(scroll);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(content);
  return scroll;
}

QWidget* rightsScreenBody(QWidget* column) {
  auto* body = new QWidget();
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  column->setMaximumWidth(600);
  row->addStretch(1);
  row->addWidget(column, 1000);
  row->addStretch(1);
  return body;
}

QPushButton* rightsFooterButton(const QString& glyph, const QString& label, const QString& kind,
                                const QString& objectName) {
  auto* button = new QPushButton(label);
  button->setObjectName(objectName);
  button->setCursor(Qt::PointingHandCursor);
  const QColor ink = kind == QLatin1String("outlined") ? QColor::fromRgba(style::kAccent) : QColor(Qt::white);
  button->setIcon(materialGlyphIcon(glyph, ink, 18));
  setFooterButtonKind(button, kind);
  return button;
}

QWidget* rightsFormCard(const QWidget* context, const QList<QWidget*>& children, int spacing) {
  auto* inner = new QWidget();
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(spacing);
  for (QWidget* child : children) column->addWidget(child);
  return itemSectionCardShell(context, inner);
}

OstrelTextField* rightsTextField(const QString& prefixGlyph, const QString& label, int maxLines) {
  auto* icon = new QLabel();
  icon->setPixmap(materialGlyphPixmap(prefixGlyph, style::themedInk(icon, QColor::fromRgba(style::kGlyph)), 22));
  icon->setFixedSize(40, 40);
  icon->setAlignment(Qt::AlignCenter);
  icon->setStyleSheet("background: transparent;");
  return new OstrelTextField({.labelText = label, .hintText = label, .prefixIcon = icon, .maxLines = maxLines});
}

RightsSwitchRow::RightsSwitchRow(const QString& title, const QString& subtitle, bool on,
                                 std::function<void(bool)> onToggled, QWidget* parent)
    : QWidget(parent) {
  auto* titleLabel = new QLabel(title);
  titleLabel->setObjectName("rightsSwitchTitle");
  titleLabel->setWordWrap(true);
  titleLabel->setFont(style::font(14, 500, -0.14));
  titleLabel->setStyleSheet(
      QStringLiteral("color: %1; background: transparent;").arg(style::qss(titleLabel, rights_ui::kInk)));
  QLabel* subtitleLabel = nullptr;
  if (!subtitle.isEmpty()) {
    subtitleLabel = new QLabel(subtitle);
    subtitleLabel->setWordWrap(true);
    subtitleLabel->setFont(style::font(12));
    subtitleLabel->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(style::qss(subtitleLabel, rights_ui::kGrey)));
  }
  switch_ = layOutSwitchRow(this, titleLabel, subtitleLabel, on, std::move(onToggled));
}

RightsDropdown::RightsDropdown(const QString& glyph, const QList<Choice>& choices, const QVariant& current,
                               std::function<void(const QVariant&)> onChosen, QWidget* parent)
    : ChoiceDropdown(choices, current, std::move(onChosen), parent) {
  setIconSize(QSize(20, 20));
  setFont(style::font(14, 500, -0.14));
  const QIcon icon = materialGlyphIcon(glyph, QColor::fromRgba(rights_ui::kAccent), 20);
  for (int i = 0; i < count(); ++i) setItemIcon(i, icon);
  setStyleSheet(QStringLiteral("QComboBox { background: %5; color: %1; border: 1px solid %2; border-radius: 10px;"
                               " padding: 0 12px; }"
                               "QComboBox:focus { border: 1.5px solid %3; }"
                               "QComboBox::drop-down { border: none; width: 28px; }"
                               "QComboBox QAbstractItemView { background: %5; border: 1px solid %2;"
                               " border-radius: 10px; outline: none; padding: 4px; }"
                               "QComboBox QAbstractItemView::item { min-height: 44px; padding: 0 8px; color: %1; }"
                               "QComboBox QAbstractItemView::item:selected { background: %4; }")
                    .arg(style::qss(this, rights_ui::kInk), style::qss(style::Palette::of(this).hairline),
                         style::qss(rights_ui::kAccent), style::qss(style::withOpacity(rights_ui::kAccent, 0.10)),
                         style::qss(style::Palette::of(this).surface)));
}

void popRightsPage(QWidget* page) {
  Navigator* navigator = Navigator::of(page);
  if (navigator == nullptr) return;
  QWidget* top = navigator->pageOf(page);
  if (top != nullptr && navigator->isTopPage(top)) navigator->pop();
}

QList<QAbstractButton*> rightsScreenCloseFooter(const QWidget* context) {
  auto* close = rightsFooterButton("close", appTextsOrEnglish(context).close(), "outlined", "rightsCloseButton");
  setFooterButtonDismisses(close);
  applyTextsWhenPolished(close, [close](const AppLocalizations& texts) { close->setText(texts.close()); });
  QObject::connect(close, &QPushButton::clicked, close, [close] { popRightsPage(close); });
  return {close};
}

QList<QAbstractButton*> rightsScreenFooters(const QWidget* context, QAbstractButton* primary) {
  return QList<QAbstractButton*>{primary} + rightsScreenCloseFooter(context);
}

RightsScreenFrame::RightsScreenFrame(const AppLocalizations& texts, Params params, QWidget* parent)
    : QWidget(parent), texts_(&texts), titleIn_(std::move(params.titleIn)) {
  // The page's own language, whatever the window's was meanwhile.
  AppLocalizations::install(this, texts.localeName());
  stack_ = new QStackedWidget();
  loading_ = new QWidget();
  loading_->setObjectName("rightsLoading");
  auto* ringRow = new QVBoxLayout(loading_);
  ringRow->addStretch(1);
  ringRow->addWidget(new ProgressRing(28, QColor::fromRgba(rights_ui::kAccent), 3), 0, Qt::AlignHCenter);
  ringRow->addStretch(1);
  stack_->addWidget(loading_);

  errorPage_ = new QWidget();
  errorPage_->setObjectName("rightsError");
  auto* errorColumn = new QVBoxLayout(errorPage_);
  errorColumn->setContentsMargins(24, 0, 24, 0);
  errorColumn->addStretch(1);
  auto* errorIcon = new QLabel();
  errorIcon->setPixmap(materialGlyphPixmap("error_outline", QColor::fromRgba(style::kErrorRed), 48));
  errorColumn->addWidget(errorIcon, 0, Qt::AlignHCenter);
  errorColumn->addSpacing(16);
  errorText_ = new QLabel();
  errorText_->setObjectName("rightsErrorText");
  errorText_->setWordWrap(true);
  errorText_->setAlignment(Qt::AlignHCenter);
  errorText_->setTextFormat(Qt::PlainText);
  style::applyText(errorText_, style::font(14), QColor::fromRgba(style::kErrorRed));
  errorColumn->addWidget(errorText_);
  errorColumn->addSpacing(16);
  setAside_ = styledButton(texts.rightsSetAsideUnreadable(), ostrelPrimaryButtonStyle(),
                           QStringLiteral("rightsSetAsideUnreadable"));
  setAside_->hide();
  connect(setAside_, &QPushButton::clicked, this, [this] { setAsideUnreadable(); });
  errorColumn->addWidget(setAside_, 0, Qt::AlignHCenter);
  errorColumn->addStretch(2);
  stack_->addWidget(errorPage_);

  auto* title = new AppLogoScreenTitle(params.title, params.titleLines);
  title->setObjectName("rightsScreenTitle");
  title_ = title;
  SecondaryScreenScaffold::Params frame;
  frame.title = title;
  frame.body = stack_;
  frame.navTrail = params.trail;
  frame.onBack = [this] { popRightsPage(this); };
  frame.footerButtons = params.footerButtons;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new SecondaryScreenScaffold(frame));
}

void RightsScreenFrame::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::LanguageChange || parentWidget() == nullptr) return;
  const AppLocalizations* window = AppLocalizations::of(parentWidget());
  if (window == nullptr || window == texts_) return;
  // The footer's buttons and whatever else the screen handed over as text.
  retranslateShownTexts(this, *texts_, *window);
  texts_ = window;
  AppLocalizations::install(this, window->localeName());
  if (titleIn_) title_->setTitle(titleIn_(*texts_));
  retranslate();
}

bool RightsScreenFrame::isLoading() const { return stack_->currentWidget() == loading_; }

void RightsScreenFrame::showLoading() { stack_->setCurrentWidget(loading_); }

void RightsScreenFrame::dropContent() {
  if (content_) {
    // Out of the page at once, so that nothing finds the old rows; deleted
    // later, as one of them may be handling the event that rebuilt it.
    stack_->removeWidget(content_);
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
}

void RightsScreenFrame::showContent(QWidget* content) {
  dropContent();
  content_ = content;
  stack_->addWidget(content);
  stack_->setCurrentWidget(content);
}

void RightsScreenFrame::showError(const QString& message) {
  // Nothing stays behind that could be taken for what is stored.
  dropContent();
  errorText_->setText(message);
  setAside_->hide();
  afterSetAside_ = nullptr;
  stack_->setCurrentWidget(errorPage_);
}

void RightsScreenFrame::showLoadError(const Error& error, std::filesystem::path vaultPath,
                                      std::function<void()> reload) {
  showError(errorToastText(error, texts()));
  // Only a side file that is there and does not read can be set aside: an
  // unreadable key or users record is not in the vault's folder.
  const std::string_view what = error.what();
  const bool history = what == kAuditFileUnreadableMessage;
  if (dynamic_cast<const RightsUnreadableError*>(&error) == nullptr ||
      (what != kRightsFileUnreadableMessage && what != kPolicyFileUnreadableMessage && !history))
    return;
  setAsidePath_ = std::move(vaultPath);
  setAsideHistory_ = history;
  afterSetAside_ = std::move(reload);
  setAside_->show();
}

QCoro::Task<> RightsScreenFrame::setAsideUnreadable() {
  QPointer<RightsScreenFrame> self = this;
  const AppLocalizations& words = texts();
  const QString lost = setAsideHistory_ ? words.rightsSetAsideHistoryLost() : words.rightsSetAsideWhatIsLost();
  const std::optional<bool> confirmed =
      co_await showRightsQuestion(this, RightsQuestion{.glyph = QStringLiteral("warning_amber"),
                                                       .iconColor = QColor::fromRgba(style::kErrorRed),
                                                       .title = words.rightsSetAsideQuestion(),
                                                       .body = lost,
                                                       .cancelLabel = words.cancel(),
                                                       .confirmLabel = words.rightsSetAsideConfirm(),
                                                       .objectName = QStringLiteral("rightsSetAside"),
                                                       .destructive = true});
  if (!self || confirmed != true || !afterSetAside_) co_return;
  auto job = [path = setAsidePath_, history = setAsideHistory_](const RightsService& rights) {
    const VaultRightsStorage storage = rights.vaultStorage(path);
    if (history) return storage.setAsideUnreadable(RightsSideFile::audit);
    bool moved = storage.setAsideUnreadable(RightsSideFile::rights);
    moved = storage.setAsideUnreadable(RightsSideFile::policy) || moved;
    return moved;
  };
  QCoro::Task<bool> running = AppServices::of(this).rights().run(job);
  const std::optional<bool> moved = co_await awaitWithErrorToast(QPointer<QWidget>(this), std::move(running));
  if (!self || !moved) co_return;
  if (*moved) showSuccessSnackBar(this, words.rightsSetAsideDone());
  if (afterSetAside_) afterSetAside_();
}

}  // namespace ostrel

#include "moc_rights_screen_chrome.cpp"
