/*
 * Supplies the common parts of the rights pages: a dialog for when no users are defined, a centred
 * body, footer buttons, and a frame that switches between loading, error and content. The frame
 * places a stacked widget inside a secondary screen scaffold; its loading and error pages are
 * built once, while the content is supplied later and can be replaced. The frame's back action and
 * the footer's close button both go through popRightsPage.
 */
#include "app/ui/screens/rights/rights_screen_chrome.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/icon_picker/material_glyph.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/generic/secondary_screen_footer.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/screens/rights/rights_widgets.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/progress_ring.h"

namespace ostrel {

// Gives true only when the user chose to manage users. Both buttons close the layer with a bool,
// and a close without a value counts as a cancel.
QCoro::Task<bool> showNoUsersDefinedDialog(QWidget* context) {
  if (OverlayHost::of(context) == nullptr) co_return false;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* title = OstrelDialogStyle::titleLabel(texts.rightsNoUsersDefined(), context);
  title->setAlignment(Qt::AlignHCenter);
  auto* body = OstrelDialogStyle::bodyLabel(texts.rightsNoUsersDefinedBody(), context);
  body->setAlignment(Qt::AlignHCenter);
  auto* cancel = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), "noUsersCancel");
  auto* manage = styledButton(texts.rightsManageUsers(), ostrelPrimaryButtonStyle(), "noUsersManageUsers");
  OstrelAlertDialog::Params params;
  params.icon = OstrelDialogStyle::titleIcon("people_outline");
  params.title = title;
  params.content = body;
  params.actions = {OstrelDialogStyle::actionRow(manage, cancel)};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("noUsersDefinedDialog");
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(false); });
  QObject::connect(manage, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(true); });
  const auto result = co_await ModalLayer::show(context, dialog, dialog->modalOptions());
  co_return resultAs<bool>(result).value_or(false);
}

// Centres the column and caps its width at 600. The stretch of 1000 against 1 on each side gives
// the column nearly all the width up to that cap, after which the sides share the rest: in a body
// 1000 wide, the column gets 600 and each side 200.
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
  // The kind is compared as text: exactly "outlined" gives an accent-coloured icon, and any other
  // value a white one.
  const QColor ink = kind == QLatin1String("outlined") ? QColor::fromRgba(style::kAccent) : QColor(Qt::white);
  button->setIcon(materialGlyphIcon(glyph, ink, 18));
  setFooterButtonKind(button, kind);
  button->setMinimumHeight(48);
  return button;
}

// Takes any widget inside a page, such as the close button, and finds the page through the
// navigator. Only the top page is popped, so a late click on a page that is already covered can't
// remove the page above it.
void popRightsPage(QWidget* page) {
  Navigator* navigator = Navigator::of(page);
  if (navigator == nullptr) return;
  QWidget* top = navigator->pageOf(page);
  if (top != nullptr && navigator->isTopPage(top)) navigator->pop();
}

QList<QAbstractButton*> rightsScreenCloseFooter(const QWidget* context) {
  auto* close = rightsFooterButton("close", appTextsOrEnglish(context).close(), "outlined", "rightsCloseButton");
  QObject::connect(close, &QPushButton::clicked, close, [close] { popRightsPage(close); });
  return {close};
}

QList<QAbstractButton*> rightsScreenFooters(const QWidget* context, QAbstractButton* primary) {
  return QList<QAbstractButton*>{primary} + rightsScreenCloseFooter(context);
}

RightsScreenFrame::RightsScreenFrame(const AppLocalizations& texts, Params params, QWidget* parent)
    : QWidget(parent), texts_(texts) {
  // The page's own language, whatever the window's was meanwhile.
  AppLocalizations::install(this, texts.localeName());
  stack_ = new QStackedWidget();
  loading_ = new QWidget();
  loading_->setObjectName("rightsLoading");
  auto* ringRow = new QVBoxLayout(loading_);
  ringRow->addStretch(1);
  ringRow->addWidget(new ProgressRing(28, QColor::fromRgba(rights_ui::kAccent), 3), 0, Qt::AlignHCenter);
  ringRow->addStretch(1);
  // The first widget added to a QStackedWidget becomes its current one, so a new frame starts out
  // loading without a call to showLoading.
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
  // One part of stretch above and two below place the message a third of the way down the free
  // height.
  errorColumn->addStretch(2);
  stack_->addWidget(errorPage_);

  auto* title = new AppLogoScreenTitle(params.title, params.titleLines);
  title->setObjectName("rightsScreenTitle");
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

// The state is read from the stack itself, so there is no separate flag to keep in step with the
// page shown.
bool RightsScreenFrame::isLoading() const { return stack_->currentWidget() == loading_; }

void RightsScreenFrame::showLoading() { stack_->setCurrentWidget(loading_); }

// The stack takes ownership of the content. Pass a new widget each time: the previous one is
// scheduled for deletion, even if it is the same widget.
void RightsScreenFrame::showContent(QWidget* content) {
  if (content_) {
    // removeWidget only takes the page out of the stack without deleting it. The deletion is
    // deferred because the call may come from a handler of the old content.
    stack_->removeWidget(content_);
    content_->deleteLater();
  }
  content_ = content;
  stack_->addWidget(content);
  stack_->setCurrentWidget(content);
}

// Existing content stays in the stack behind the error page until the next showContent replaces
// it.
void RightsScreenFrame::showError(const QString& message) {
  errorText_->setText(message);
  stack_->setCurrentWidget(errorPage_);
}

}  // namespace ostrel
