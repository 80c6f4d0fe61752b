/*
 * Draws the page that covers the application while it is locked and passes what the user enters, a
 * password or a device authentication, to AppLockService, which decides whether the lock opens.
 * Event handlers change a few plain members (busy, error, obscured) and call refresh(), which
 * writes that state into the widgets; retranslate() supplies the texts and the field's prefix,
 * without which refresh() does nothing. Both kinds of attempt are coroutines bracketed by
 * setBusy(), and they check that the screen still exists after waiting, because an unlock removes
 * it. A focus driver can also start the device prompt by itself. Dialogs opened from the page
 * share its overlay layer and are closed when it goes.
 */
#include "app/app_lock/lock_screen.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/error_toast.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/passphrase_derive_field_button.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/password_qr_scan_field_button.h"
#include "app/ui/widgets/progress_ring.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "app/utils/secret_text.h"
#include "core/crypto/secure_bytes.h"
#include "core/log.h"

namespace ostrel {
namespace {

constexpr int kMaxContentWidth = 500;
constexpr int kLogoSize = 64;
// Grey 700: small text at 4.5:1 or more against the page (grey 500 read at about 2.3:1).
constexpr QRgb kVersionInk = style::kGlyph;
constexpr QRgb kSeparatorLine = style::alpha(style::kText, 0x33);
constexpr QRgb kInviteBox = style::kAccentContainer;

// Fills only the members the caller left empty, so one function can be replaced while the others
// keep their real sources. The last default holds services by reference, so services must outlive
// the returned environment.
LockScreenEnvironment withDefaults(LockScreenEnvironment environment, AppServices& services) {
  if (!environment.timers) environment.timers = PeriodicTimers::eventLoop();
  if (!environment.lifecycleState)
    environment.lifecycleState = [] { return lifecycleStateOf(QGuiApplication::applicationState()); };
  if (!environment.isForeignAppForeground)
    environment.isForeignAppForeground = [&services] { return services.appLock().isForeignAppForeground(); };
  return environment;
}

QWidget* thinLine() {
  auto* line = new QWidget();
  line->setFixedHeight(1);
  line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setBackground(line, QColor::fromRgba(kSeparatorLine));
  return line;
}

// A primary button whose label wraps instead of widening the screen: the
// longer translations fit the narrowest window.
class WrappingButton : public QPushButton {
 public:
  // The icon and the wrapping text are labels in a layout inside the button, and the button's own
  // text stays empty. Read the text with label(), not with text().
  explicit WrappingButton(const QString& glyph) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(8);
    row->addStretch();
    auto* icon = new QLabel();
    icon->setPixmap(materialGlyphPixmap(glyph, Qt::white, 20, devicePixelRatioF()));
    icon->setFixedSize(20, 20);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    label_ = new QLabel();
    label_->setObjectName("lockScreenDeviceUnlockText");
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label_->setFont(style::font(14, 600));
    label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(label_, 1);
    row->addStretch();
    for (QLabel* l : {icon, label_}) {
      // Mouse events pass through the labels to the button, so a click on the text or the icon
      // counts as a click on the button.
      l->setAttribute(Qt::WA_TransparentForMouseEvents);
      l->setStyleSheet(
          QStringLiteral("QLabel { color: white; background: transparent; } QLabel:disabled { color: %1; }")
              .arg(style::qss(style::kWhite70)));
    }
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // The stretches on both sides take the width that the label's maximum leaves over, which keeps
  // icon and text together in the middle of a wide button.
  void setLabel(const QString& text) {
    label_->setText(text);
    // One line while there is room for it, wrapped only below that width.
    label_->setMaximumWidth(label_->fontMetrics().horizontalAdvance(text) + 4);
    updateGeometry();
  }
  QString label() const { return label_->text(); }
  // The sizes come from the inner layout, because QPushButton would measure its own text, which is
  // empty here. The height never falls below the common button minimum, also where
  // heightForWidth() finds that one line needs less.
  QSize sizeHint() const override { return layout()->sizeHint().expandedTo({0, style::kButtonMinHeight}); }
  QSize minimumSizeHint() const override { return {layout()->minimumSize().width(), style::kButtonMinHeight}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return std::max(style::kButtonMinHeight, layout()->heightForWidth(width));
  }

 private:
  QLabel* label_;
};

// The password field with the Unlock button beside it, or under it where
// beside it the empty field could not show its whole label (the French one
// is long, and the field carries three buttons of its own). The choice counts
// the clear button the field shows once typed in, so the first keystroke
// never moves the button.
class FieldAndButtonRow : public QWidget {
 public:
  static constexpr int kGap = 12;
  static constexpr int kButtonTop = 7;  // level with the outline, below the floating label's room

  // `hiddenChrome` gives the width of what the field shows only while it holds text.
  FieldAndButtonRow(OstrelTextField* field, QPushButton* button, std::function<int()> hiddenChrome)
      : field_(field), button_(button), hiddenChrome_(std::move(hiddenChrome)) {
    setObjectName("lockScreenPasswordRow");
    // The row has no layout: both widgets become its children, which gives it their ownership, and
    // arrange() sets their geometry by hand.
    field_->setParent(this);
    button_->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool stacked() const { return stackedAt(width()); }
  bool hasHeightForWidth() const override { return true; }
  // With a field 60 high and a button 42 high, the stacked form needs 60 + 12 + 42 = 114, and the
  // form side by side needs max(60, 7 + 42) = 60. The button's current height is read, so the
  // caller has to fix it beforehand.
  int heightForWidth(int width) const override {
    const int field = field_->sizeHint().height();
    const int button = button_->height();
    return stackedAt(width) ? field + kGap + button : std::max(field, kButtonTop + button);
  }
  QSize sizeHint() const override {
    return {field_->sizeHint().width() + kGap + buttonWidth(), heightForWidth(field_->sizeHint().width())};
  }
  // Only the button's width is demanded, so the row can shrink past the point where it changes to
  // the stacked form.
  QSize minimumSizeHint() const override { return {buttonWidth(), heightForWidth(buttonWidth())}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    arrange();
  }
  bool event(QEvent* event) override {
    // A new label or a busy button changes what fits.
    if (event->type() == QEvent::LayoutRequest) {
      // Without a layout the row must answer a child's request itself: updateGeometry() makes the
      // parent ask for the size again, and arrange() covers the case where the row keeps its size
      // and so gets no resize event.
      updateGeometry();
      arrange();
    }
    return QWidget::event(event);
  }

 private:
  // The minimum width counts because refresh() sets it to hold the button's width while the
  // progress ring replaces the text; the size hint alone would shrink then.
  int buttonWidth() const { return std::max(button_->sizeHint().width(), button_->minimumWidth()); }
  bool stackedAt(int width) const {
    // What the field draws around its text: the prefix, the suffix buttons and the padding.
    const int chrome = field_->minimumSizeHint().width() - field_->edit()->minimumSizeHint().width() + hiddenChrome_();
    const int label = field_->edit()->fontMetrics().horizontalAdvance(field_->labelText()) + 8;
    // What remains for the text is compared with the label. With a button of 110, chrome of 170
    // and a label of 150, a width of 460 leaves 168 and stays side by side, while 420 leaves 128
    // and stacks.
    return width - kGap - buttonWidth() - chrome < label;
  }
  void arrange() {
    const int field = field_->sizeHint().height();
    const int button = button_->height();
    if (stackedAt(width())) {
      field_->setGeometry(0, 0, width(), field);
      button_->setGeometry(0, field + kGap, width(), button);
    } else {
      const int w = buttonWidth();
      field_->setGeometry(0, 0, width() - kGap - w, field);
      button_->setGeometry(width() - w, kButtonTop, w, button);
    }
  }

  OstrelTextField* field_;
  QPushButton* button_;
  std::function<int()> hiddenChrome_;
};

}  // namespace

LockScreen::LockScreen(QWidget* parent) : LockScreen(Environment{}, parent) {}

// withDefaults() uses services_, so services_ has to be initialised before environment_; the order
// of the members in the class decides that, not the order written here.
LockScreen::LockScreen(Environment environment, QWidget* parent)
    : QWidget(parent),
      services_(AppServices::of(parent)),
      environment_(withDefaults(std::move(environment), services_)) {
  setObjectName("lockScreen");
  build();

  AppLockService& appLock = services_.appLock();
  // The focus logic reaches the screen and the service through these functions only. The task of
  // cancelLocalAuth() is dropped, so the cancellation is started but not waited for.
  focusAuth_ = std::make_unique<AppLockFocusAuth>(AppLockFocusAuth::Functions{
      [&appLock] { return appLock.isLocked().value(); },
      [this] { return services_.settings().settings()->appLockLocalAuthEnabled; },
      [this] { return authenticateFromFocus(); },
      [&appLock] { appLock.cancelLocalAuth(); },
      &services_.clock(),
  });
  // The driver is handed *focusAuth_, so focusAuth_ must be created first, and the destructor
  // drops the driver before it.
  focusDriver_ = std::make_unique<AppLockFocusDriver>(*focusAuth_, *environment_.timers, environment_.lifecycleState,
                                                      environment_.isForeignAppForeground);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { syncFocusAuth(); });
  // After the first frame: the lock configuration (not waited for), then the focus logic.
  QTimer::singleShot(0, this, [this] {
    services_.appLock().applyLockConfig();
    if (isVisible()) field_->edit()->setFocus();
    syncFocusAuth();
  });
  // The version must be known before refresh() shows it. If the prefix has not been made yet,
  // refresh() returns early and the call at the end of retranslate() shows the version instead.
  loadAppVersion();
  refresh();
}

LockScreen::~LockScreen() {
  // A running prompt is cancelled with the driver.
  focusDriver_.reset();
  closeWhatItOpened();
  // The child widgets are deleted only after this body, by the base class, so the field can still
  // be wiped here of a password typed but not submitted.
  if (field_) wipeField(field_->edit());
}

// Drops the build part after the first plus sign: "1.4.2+57" gives "1.4.2". A version without a
// plus sign is kept whole, and an empty one stays empty, which makes refresh() hide the version
// label.
QString LockScreen::versionTextOf(const QString& applicationVersion) {
  return applicationVersion.section(QLatin1Char('+'), 0, 0).trimmed();
}

// Creates the widgets once, mostly without texts. Anything that depends on the language belongs in
// retranslate(), and anything that depends on the state belongs in refresh().
void LockScreen::build() {
  setAutoFillBackground(true);
  setBackground(this, ostrelScaffoldBackground(this));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea();
  useThinScrollBars(scroll);
  scroll->setObjectName("lockScreenScroll");
  // A click on the background leaves the keyboard in the password field.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  // The page follows the width of the viewport, so long texts wrap and only vertical scrolling
  // remains; the horizontal bar is switched off below.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet("QScrollArea { background: transparent; }");
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);

  auto* page = new QWidget();
  page->setAutoFillBackground(false);
  auto* pageLayout = new QHBoxLayout(page);
  pageLayout->setContentsMargins(24, 24, 24, 24);
  scroll->setWidget(page);

  auto* column = new QWidget();
  column->setObjectName("lockScreenColumn");
  column->setMaximumWidth(kMaxContentWidth);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Given a vertical alignment only, the column fills the width up to its maximum and stands in
  // the middle of a wider window.
  pageLayout->addWidget(column, 0, Qt::AlignVCenter);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* logo = new QLabel();
  logo->setObjectName("lockScreenLogo");
  logo->setFixedSize(kLogoSize, kLogoSize);
  logo->setScaledContents(true);
  logo->setPixmap(QPixmap(QStringLiteral(":/assets/icons/logo.png")));
  layout->addWidget(logo, 0, Qt::AlignHCenter);
  layout->addSpacing(16);

  title_ = new QLabel(QStringLiteral("Ostrel Vault"));
  title_->setObjectName("lockScreenTitle");
  title_->setAlignment(Qt::AlignCenter);
  style::applyText(title_, style::font(24, 600), QColor::fromRgba(style::kTitleInk));
  layout->addWidget(title_);

  versionLabel_ = new QLabel();
  versionLabel_->setObjectName("lockScreenVersion");
  versionLabel_->setAlignment(Qt::AlignCenter);
  versionLabel_->setTextFormat(Qt::PlainText);
  style::applyText(versionLabel_, style::font(12), QColor::fromRgba(kVersionInk));
  versionLabel_->setContentsMargins(0, 4, 0, 0);
  layout->addWidget(versionLabel_);

  // The invitation waiting for the unlock: a sync icon and the requester.
  inviteBox_ = new QWidget();
  inviteBox_->setObjectName("lockScreenSyncInvite");
  auto* inviteSpace = new QVBoxLayout(inviteBox_);
  // The space above the bubble is a margin of the box itself, so it disappears together with the
  // box when no invitation is waiting.
  inviteSpace->setContentsMargins(0, 16, 0, 0);
  auto* bubble = new QWidget();
  bubble->setObjectName("lockScreenSyncInviteBox");
  bubble->setAttribute(Qt::WA_StyledBackground);
  // The rule names the object, so the background and the rounded corners do not pass on to the
  // icon and the label inside.
  bubble->setStyleSheet(QStringLiteral("#lockScreenSyncInviteBox { background: %1; border-radius: 12px; }")
                            .arg(style::qss(bubble, kInviteBox)));
  inviteSpace->addWidget(bubble);
  auto* inviteRow = new QHBoxLayout(bubble);
  inviteRow->setContentsMargins(14, 10, 14, 10);
  inviteRow->setSpacing(10);
  auto* inviteIcon = new QLabel();
  inviteIcon->setPixmap(materialGlyphPixmap("sync", QColor::fromRgba(style::kAccent), 20, devicePixelRatioF()));
  inviteIcon->setFixedSize(20, 20);
  inviteRow->addWidget(inviteIcon, 0, Qt::AlignTop);
  inviteLabel_ = new QLabel();
  inviteLabel_->setObjectName("lockScreenSyncInviteText");
  // The name comes from the other device: never read as markup.
  inviteLabel_->setTextFormat(Qt::PlainText);
  inviteLabel_->setWordWrap(true);
  style::applyText(inviteLabel_, style::font(13), QColor::fromRgba(style::kTitleInk));
  inviteRow->addWidget(inviteLabel_, 1);
  layout->addWidget(inviteBox_);
  // An invitation can arrive or be withdrawn while the screen is up, so its name is watched and
  // not just read once.
  connect(&services_.syncIncomingRequests().lockedInviteName(), &ObservableBase::changed, this, [this] { refresh(); });
  layout->addSpacing(28);

  auto* cardBody = new QWidget();
  auto* card = new QVBoxLayout(cardBody);
  card->setContentsMargins(20, 20, 20, 20);
  card->setSpacing(0);

  deviceButton_ = new WrappingButton("fingerprint");
  deviceButton_->setObjectName("lockScreenDeviceUnlockButton");
  applyButtonStyle(deviceButton_, ostrelPrimaryButtonStyle());
  deviceButton_->setCursor(Qt::PointingHandCursor);
  connect(deviceButton_, &QPushButton::clicked, this, [this] { unlockWithLocalAuth(); });
  card->addWidget(deviceButton_);

  orSeparator_ = new QWidget();
  orSeparator_->setObjectName("lockScreenOrSeparator");
  auto* orRow = new QHBoxLayout(orSeparator_);
  orRow->setContentsMargins(0, 16, 0, 16);
  orRow->setSpacing(12);
  orLabel_ = new QLabel();
  orLabel_->setObjectName("lockScreenOr");
  style::applyText(orLabel_, style::font(12, 500), QColor::fromRgba(style::kHintInk));
  orRow->addWidget(thinLine(), 1);
  orRow->addWidget(orLabel_);
  orRow->addWidget(thinLine(), 1);
  card->addWidget(orSeparator_);

  field_ = new OstrelTextField(OstrelInputDecoration{});
  field_->setObjectName("lockScreenPasswordField");
  // Whoever gives the lock screen the focus (the lock layer does) gives it to the password.
  setFocusProxy(field_->edit());
  QLineEdit* edit = field_->edit();
  makeSecretEdit(edit);
  edit->setStyleSheet(edit->styleSheet() + QStringLiteral(" QLineEdit { lineedit-password-character: 8226; }"));
  deriveButton_ = new PassphraseDeriveFieldButton(edit, true, [this] { refresh(); });
  qrButton_ = new PasswordQrScanFieldButton(edit, true, [this] { refresh(); });
  keyboardButton_ = new VirtualKeyboardFieldButton(edit, {.enabled = true,
                                                          .onChanged = [this] { refresh(); },
                                                          .onSubmit =
                                                              [this] {
                                                                if (!busy_) unlockWithPassword();
                                                              }});
  field_->setSuffix(PasswordFieldIconStyle::suffixRow({deriveButton_, qrButton_, keyboardButton_}));
  connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(edit, &QLineEdit::returnPressed, this, [this] { unlockWithPassword(); });

  unlockButton_ = new QPushButton();
  unlockButton_->setObjectName("lockScreenUnlockButton");
  applyButtonStyle(unlockButton_, ostrelPrimaryButtonStyle());
  unlockButton_->setIcon(materialGlyphIcon("lock_open", Qt::white, 18));
  unlockButton_->setIconSize(QSize(18, 18));
  unlockButton_->setCursor(Qt::PointingHandCursor);
  // As high as the field's outline, level with it below the floating label's room.
  unlockButton_->setFixedHeight(42);
  auto* ringBox = new QHBoxLayout(unlockButton_);
  ringBox->setContentsMargins(0, 0, 0, 0);
  unlockRing_ = new ProgressRing(18);
  unlockRing_->setObjectName("lockScreenUnlockProgress");
  ringBox->addWidget(unlockRing_, 0, Qt::AlignCenter);
  unlockRing_->hide();
  connect(unlockButton_, &QPushButton::clicked, this, [this] { unlockWithPassword(); });
  // The prefix is looked up at each call because retranslate() replaces it on a change of
  // language. A clear button already shown counts as 0, since the field's own minimum includes it.
  // isHidden() tells an explicit hide from a button that is merely not on screen yet.
  card->addWidget(new FieldAndButtonRow(field_, unlockButton_, [this] {
    QWidget* clear = prefix_ ? prefix_->clearButton() : nullptr;
    return clear && clear->isHidden() ? std::max(clear->sizeHint().width(), clear->minimumWidth()) : 0;
  }));

  errorLabel_ = new QLabel();
  errorLabel_->setObjectName("lockScreenError");
  errorLabel_->setWordWrap(true);
  errorLabel_->setContentsMargins(14, 6, 0, 0);
  style::applyText(errorLabel_, style::font(12), QColor::fromRgba(style::kErrorRed));
  card->addWidget(errorLabel_);

  layout->addWidget(itemSectionCardShell(this, cardBody));

  applyTextsWhenPolished(this, [this](const AppLocalizations&) { retranslate(); });
}

void LockScreen::retranslate() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  // The cast holds because build() always creates this button as a WrappingButton; that class has
  // no Q_OBJECT, so qobject_cast cannot be used for it.
  static_cast<WrappingButton*>(deviceButton_)->setLabel(texts.lockScreenUnlockWithDevice());
  orLabel_->setText(texts.lockScreenOr());
  // The prefix takes its tooltips from the language it is made in.
  if (texts.localeName() != prefixLanguage_) {
    prefixLanguage_ = texts.localeName();
    // The new prefix starts from the present text and visibility, so a change of language in the
    // middle of typing keeps both.
    prefix_ = PasswordFieldIconStyle::prefix(this, !field_->text().isEmpty(), [this] { clearField(); },
                                             {.obscured = obscured_, .onToggleVisibility = [this] {
                                                obscured_ = !obscured_;
                                                refresh();
                                              }});
    field_->setPrefix(prefix_);
  }
  field_->setLabelAndHint(texts.lockScreenPasswordLabel(), texts.lockScreenPasswordLabel());
  unlockButton_->setToolTip(texts.lockScreenUnlock());
  refresh();
}

void LockScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // refresh() changes the enabled state of child widgets only, so it cannot send this event to the
  // screen again.
  if (event->type() == QEvent::EnabledChange) refresh();
}

// Can be called at any time and repeatedly, since it derives everything from the members, the
// settings and the field's text. It runs on each change of the text, so it must not change that
// text itself.
void LockScreen::refresh() {
  if (field_ == nullptr || prefix_ == nullptr) return;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const bool deviceUnlock = services_.settings().settings()->appLockLocalAuthEnabled;
  deviceButton_->setVisible(deviceUnlock);
  orSeparator_->setVisible(deviceUnlock);
  deviceButton_->setEnabled(!busy_);

  QLineEdit* edit = field_->edit();
  edit->setEchoMode(obscured_ ? QLineEdit::Password : QLineEdit::Normal);
  prefix_->setObscured(obscured_);
  prefix_->setShowClear(!edit->text().isEmpty());
  field_->setEnabled(!busy_);
  deriveButton_->setEnabled(!busy_);
  qrButton_->setEnabled(!busy_);
  keyboardButton_->setEnabled(!busy_);

  // Typing does not clear error_; the message stays until the next attempt resets it.
  switch (error_) {
    case Error::none:
      errorText_.clear();
      break;
    case Error::empty:
      errorText_ = texts.lockScreenEmptyPassword();
      break;
    case Error::wrong:
      errorText_ = texts.lockScreenWrongPassword();
      break;
  }
  errorLabel_->setText(errorText_);
  errorLabel_->setVisible(!errorText_.isEmpty());

  unlockButton_->setEnabled(!busy_);
  // The ring takes the label's place without the button changing its width.
  if (busy_ && !unlockButton_->text().isEmpty()) unlockButton_->setMinimumWidth(unlockButton_->sizeHint().width());
  if (!busy_) unlockButton_->setMinimumWidth(0);
  // The text is removed only after its width was measured above. If the first busy pass measures
  // 110, later passes find the text empty and leave the minimum at 110, until the end of the
  // attempt sets it back to 0.
  unlockButton_->setText(busy_ ? QString() : QStringLiteral(" ") + texts.lockScreenUnlock());
  unlockButton_->setIcon(busy_ ? QIcon() : materialGlyphIcon("lock_open", Qt::white, 18));
  unlockRing_->setVisible(busy_);

  versionLabel_->setText(version_.isEmpty() ? QString() : texts.lockScreenVersion(version_));
  versionLabel_->setVisible(!version_.isEmpty());

  const QString inviter = services_.syncIncomingRequests().lockedInviteName().value();
  inviteLabel_->setText(inviter.isEmpty() ? QString() : texts.lockScreenSyncInvite(inviter));
  inviteBox_->setVisible(!inviter.isEmpty());
}

// refresh() comes before the focus request because a disabled field cannot take the focus. The
// timer is bound to this, so it is dropped if the unlock destroys the screen first.
void LockScreen::setBusy(bool busy) {
  busy_ = busy;
  refresh();
  // The field was disabled while an attempt ran (the device prompt a cold
  // start opens by itself among them), which dropped its focus.
  if (!busy_) QTimer::singleShot(0, this, [this] { focusFieldUnlessTaken(true); });
}

void LockScreen::clearField() {
  wipeField(field_->edit());
  field_->edit()->setFocus();
  refresh();
}

QCoro::Task<> LockScreen::unlockWithPassword() {
  // The Enter key, the button and the virtual keyboard all lead here. busy_ is set before the
  // first wait, so a second attempt cannot start beside a running one.
  if (busy_) co_return;
  QString password = field_->text();
  if (password.isEmpty()) {
    error_ = Error::empty;
    refresh();
    co_return;
  }
  error_ = Error::none;
  setBusy(true);
  // The screen may be destroyed while the service works, so after the wait members may be touched
  // only once self proves to be alive.
  QPointer<LockScreen> self = this;
  bool unlocked = false;
  try {
    // Checked exactly as typed: the password was stored as typed, blanks included.
    unlocked = co_await services_.appLock().unlockWithPassword(password);
  } catch (const ostrel::Error& e) {
    // A failed check is not a wrong password: error_ stays none, the toast tells the cause, and
    // the field keeps its text for another try. The catch names ostrel::Error in full because
    // Error alone means this class's enum here.
    wipeText(password);
    if (self) {
      setBusy(false);
      showErrorToast(this, e);
    }
    co_return;
  }
  // This copy belongs to the coroutine and not to the screen, so it is wiped before the check of
  // self, even when the screen is gone.
  wipeText(password);
  if (!self) co_return;
  if (unlocked) {
    // The unlock removes the screen; until then nothing of the password stays.
    wipeField(field_->edit());
  } else {
    error_ = Error::wrong;
  }
  // Shows the error set above and enables the field again, which has to happen before the field
  // can receive the focus in the next step.
  setBusy(false);
  if (!unlocked) field_->edit()->setFocus();
}

QCoro::Task<> LockScreen::unlockWithLocalAuth() {
  if (busy_) co_return;
  error_ = Error::none;
  setBusy(true);
  QPointer<LockScreen> self = this;
  // The text is fetched before the wait, while the screen is certain to exist.
  const QString reason = appTextsOrEnglish(this).lockScreenUnlockReason();
  try {
    // Not unlocked (cancelled or refused) shows nothing.
    co_await services_.appLock().unlockWithLocalAuth(reason);
  } catch (const ostrel::Error& e) {
    if (self) {
      setBusy(false);
      showErrorToast(this, e);
    }
    co_return;
  }
  if (self) setBusy(false);
}

QCoro::Task<bool> LockScreen::authenticateFromFocus() {
  // The service is fetched before the wait, because the screen may be gone after it. The answer
  // comes from the lock state and not from the prompt, so it is also right when
  // unlockWithLocalAuth() returned at once because another attempt was running.
  AppLockService& appLock = services_.appLock();
  co_await unlockWithLocalAuth();
  co_return !appLock.isLocked().value();
}

void LockScreen::syncFocusAuth() {
  // The destructor drops the driver first, so a call arriving during destruction does nothing.
  if (focusDriver_) focusDriver_->sync();
}

void LockScreen::loadAppVersion() { version_ = versionTextOf(QCoreApplication::applicationVersion()); }

void LockScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Shown before its window after a cold start: the field takes the keys
  // once the window is up.
  QTimer::singleShot(0, this, [this] { focusFieldUnlessTaken(false); });
}

bool LockScreen::event(QEvent* event) {
  // Returning to the window puts the keyboard back into the password field, unless a control of
  // this screen or a dialog above it holds the focus.
  if (event->type() == QEvent::WindowActivate) focusFieldUnlessTaken(false);
  return QWidget::event(event);
}

// With true, the focus is also taken from the screen's own controls, as after an attempt started
// with the device button. With false, a control the user has moved to keeps it. A hidden or busy
// screen leaves the focus alone.
void LockScreen::focusFieldUnlessTaken(bool fromItsOwnControls) {
  if (!isVisible() || busy_ || field_ == nullptr) return;
  QWidget* focused = QApplication::focusWidget();
  if (focused != nullptr && isAncestorOf(focused)) {
    if (!fromItsOwnControls) return;
  } else {
    // Kept by a dialog it opened above it.
    const OverlayHost* host = OverlayHost::of(this);
    // Focus in the lock screen's layer or one with a higher value stays where it is. Focus in a
    // lower layer, in no layer or nowhere moves to the password, so keys do not reach the page
    // underneath.
    const std::optional<OverlayLayer> layer = focused && host ? host->layerOf(focused) : std::nullopt;
    if (focused && layer && static_cast<int>(*layer) >= static_cast<int>(OverlayLayer::LockScreen)) return;
  }
  field_->edit()->setFocus(Qt::OtherFocusReason);
}

void LockScreen::hideEvent(QHideEvent* event) {
  // A screen hidden along with its window is still among the layer's entries, so its dialogs stay
  // open for the return.
  QWidget::hideEvent(event);
  // Taken out by the root (not merely hidden with its window).
  if (OverlayHost* host = OverlayHost::of(this); host && !host->entries(OverlayLayer::LockScreen).contains(this))
    closeWhatItOpened();
}

void LockScreen::closeWhatItOpened() {
  // Dialogs opened from this screen stand above it in its layer; they go with
  // it. Once the root has taken the screen out, everything left in the layer
  // came from it (only one lock screen lives at a time).
  OverlayHost* host = OverlayHost::of(this);
  if (host == nullptr) return;
  // This is a copy of the list, so entries can be removed from the host during the loop below.
  const QList<QWidget*> entries = host->entries(OverlayLayer::LockScreen);
  const bool listed = entries.contains(this);
  // If this screen is no longer listed but another lock screen is, the remaining entries may
  // belong to that one and are left alone.
  if (!listed && std::any_of(entries.begin(), entries.end(), [](QWidget* e) { return qobject_cast<LockScreen*>(e); }))
    return;
  // For the entries [this, dialog, scanner], the flag turns true at this, then the dialog is
  // closed and the scanner removed; entries before this stay. If this is no longer listed, the
  // flag starts true and everything left goes.
  bool above = !listed;
  for (QWidget* entry : entries) {
    if (entry == this) {
      above = true;
      continue;
    }
    if (!above) continue;
    if (auto* dialog = qobject_cast<ModalLayer*>(entry)) {
      // A dialog already closing is left to finish; the others close with no result, as if
      // cancelled.
      if (!dialog->isClosing()) dialog->close(std::nullopt);
    } else {
      host->remove(entry);  // a screen opened in the layer (scanner, passphrase)
    }
  }
}

}  // namespace ostrel

#include "moc_lock_screen.cpp"
