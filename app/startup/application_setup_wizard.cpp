/*
 * Shows the first-run form for an application password, typed twice, with an optional switch for
 * device unlock, and stores the outcome. build() makes the widgets, retranslate() fills in their
 * texts and makes the field prefixes, and refresh() draws the error, busy and device-unlock state
 * that the other methods keep in members. finishSetup() checks the input, stores the password,
 * then saves the setting, and takes the password back if that save fails. Only after both have
 * succeeded does it call the completion callback. checkLocalAuth() runs beside this and decides
 * whether the switch is offered.
 */
#include "app/startup/application_setup_wizard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/passphrase_derive_field_button.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/password_strength_meter.h"
#include "app/ui/widgets/progress_ring.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "app/utils/secret_text.h"
#include "core/crypto/secure_bytes.h"
#include "core/log.h"

namespace ostrel {
namespace {

constexpr int kMaxContentWidth = 480;
constexpr int kFinishHeight = 48;

}  // namespace

ApplicationSetupWizard::ApplicationSetupWizard(std::function<void()> onComplete, QWidget* parent)
    : QWidget(parent), services_(AppServices::of(parent)), onComplete_(std::move(onComplete)) {
  setObjectName("applicationSetupWizard");
  // The widgets come first, because checkLocalAuth() can go on to refresh() without a pause if its
  // answer is ready.
  build();
  checkLocalAuth();
}

// Covers a wizard that is closed before it is finished. The child widgets are destroyed after this
// body, so the edits still exist and their text can be wiped.
ApplicationSetupWizard::~ApplicationSetupWizard() {
  for (PasswordInput* input : {&password_, &confirmation_}) {
    if (input->keyboard) input->keyboard->hideKeyboard();
    if (input->field) wipeField(input->field->edit());
  }
}

void ApplicationSetupWizard::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  // An empty holder keeps the title's place, since retranslate() deletes the title and makes a new
  // one when the language changes.
  titleHolder_ = new QWidget();
  auto* titleLayout = new QHBoxLayout(titleHolder_);
  titleLayout->setContentsMargins(0, 0, 0, 0);

  auto* scroll = new QScrollArea();
  scroll->setObjectName("setupWizardScroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet("QScrollArea { background: transparent; }");
  scroll->verticalScrollBar()->setStyleSheet(thinVerticalScrollBarStyle());
  scroll->viewport()->setAutoFillBackground(false);

  auto* page = new QWidget();
  auto* pageLayout = new QHBoxLayout(page);
  pageLayout->setContentsMargins(24, 24, 24, 24);
  scroll->setWidget(page);

  auto* column = new QWidget();
  column->setObjectName("setupWizardColumn");
  column->setMaximumWidth(kMaxContentWidth);
  pageLayout->addWidget(column, 0, Qt::AlignTop);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  heading_ = new QLabel();
  heading_->setObjectName("setupWizardHeading");
  heading_->setWordWrap(true);
  style::applyText(heading_, style::font(20, 700), QColor::fromRgba(style::kTitleInk));
  layout->addWidget(heading_);
  layout->addSpacing(8);

  explanation_ = new QLabel();
  explanation_->setObjectName("setupWizardExplanation");
  explanation_->setWordWrap(true);
  style::applyText(explanation_, style::font(14), QColor::fromRgba(style::kBodyInk));
  layout->addWidget(explanation_);
  layout->addSpacing(24);

  buildInput(password_, "setupWizardPasswordField");
  layout->addWidget(password_.field);
  errorLabel_ = new QLabel();
  errorLabel_->setObjectName("setupWizardError");
  errorLabel_->setWordWrap(true);
  errorLabel_->setContentsMargins(14, 6, 0, 0);
  style::applyText(errorLabel_, style::font(12), QColor::fromRgba(style::kErrorRed));
  layout->addWidget(errorLabel_);
  layout->addSpacing(12);

  meter_ = new PasswordStrengthMeter(nullptr, true);
  meter_->setObjectName("setupWizardStrength");
  layout->addWidget(meter_);
  layout->addSpacing(20);

  buildInput(confirmation_, "setupWizardConfirmField");
  layout->addWidget(confirmation_.field);
  layout->addSpacing(24);

  deviceRow_ = new QWidget();
  deviceRow_->setObjectName("setupWizardDeviceUnlockRow");
  auto* deviceLayout = new QHBoxLayout(deviceRow_);
  // Its gap to the button goes with it when the row is not offered.
  deviceLayout->setContentsMargins(0, 0, 0, 24);
  deviceLayout->setSpacing(16);
  auto* deviceTexts = new QVBoxLayout();
  deviceTexts->setSpacing(2);
  deviceTitle_ = new QLabel();
  deviceTitle_->setWordWrap(true);
  style::applyText(deviceTitle_, style::font(14, 500), QColor::fromRgba(style::kBodyInk));
  deviceSubtitle_ = new QLabel();
  deviceSubtitle_->setWordWrap(true);
  style::applyText(deviceSubtitle_, style::font(12), QColor::fromRgba(style::kHintInk));
  deviceTexts->addWidget(deviceTitle_);
  deviceTexts->addWidget(deviceSubtitle_);
  deviceLayout->addLayout(deviceTexts, 1);
  deviceSwitch_ = new OstrelSwitch();
  deviceSwitch_->setObjectName("setupWizardDeviceUnlockSwitch");
  deviceSwitch_->setCheckable(true);
  // Only records the choice. refresh() sets the switch from this member, and finishSetup() reads
  // the member, not the switch.
  connect(deviceSwitch_, &OstrelSwitch::toggled, this, [this](bool on) { useDeviceUnlock_ = on; });
  deviceLayout->addWidget(deviceSwitch_, 0, Qt::AlignVCenter);
  layout->addWidget(deviceRow_);

  finishButton_ = new QPushButton();
  finishButton_->setObjectName("setupWizardFinishButton");
  applyButtonStyle(finishButton_, ostrelPrimaryButtonStyle());
  // The height is fixed so that the button keeps its size when refresh() takes its text away and
  // shows the ring.
  finishButton_->setFixedHeight(kFinishHeight);
  finishButton_->setCursor(Qt::PointingHandCursor);
  auto* ringBox = new QHBoxLayout(finishButton_);
  ringBox->setContentsMargins(0, 0, 0, 0);
  finishRing_ = new ProgressRing(20);
  finishRing_->setObjectName("setupWizardFinishProgress");
  ringBox->addWidget(finishRing_, 0, Qt::AlignCenter);
  finishRing_->hide();
  connect(finishButton_, &QPushButton::clicked, this, [this] { finishSetup(); });
  layout->addWidget(finishButton_);

  auto* scaffold = new SecondaryScreenScaffold(
      {.title = titleHolder_, .body = scroll, .backgroundColor = ostrelScaffoldBackground(this)});
  outer->addWidget(scaffold);

  // retranslate() ends in refresh(), so this call also brings the first complete drawing of the
  // form.
  applyTextsWhenPolished(this, [this](const AppLocalizations&) { retranslate(); });
}

void ApplicationSetupWizard::buildInput(PasswordInput& input, const QString& objectName) {
  input.field = new OstrelTextField(OstrelInputDecoration{});
  input.field->setObjectName(objectName);
  QLineEdit* edit = input.field->edit();
  makeSecretEdit(edit);
  // The rule is appended, so style text already set on the edit stays in force.
  edit->setStyleSheet(edit->styleSheet() + QStringLiteral(" QLineEdit { lineedit-password-character: 8226; }"));
  // QLineEdit does not emit textEdited for text set by code, so the on-screen keyboard has its own
  // callback to clear the error.
  input.keyboard = new VirtualKeyboardFieldButton(edit, {.enabled = true,
                                                         .onChanged = [this] { setError(Error::none); },
                                                         .onSubmit =
                                                             [this] {
                                                               if (!busy_) finishSetup();
                                                             }});
  auto* derive = new PassphraseDeriveFieldButton(edit, true, [this] { refresh(); });
  input.field->setSuffix(PasswordFieldIconStyle::suffixRow({derive, input.keyboard}));
  // The two signals differ on purpose: textEdited comes only from the user's own editing and
  // clears the error, while textChanged also comes from changes made by code, after which the
  // meter and the clear button must follow but the error stays.
  connect(edit, &QLineEdit::textEdited, this, [this] { setError(Error::none); });
  connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
}

void ApplicationSetupWizard::retranslate() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  // The title and the prefixes are made again only when the language differs from the last one;
  // the plain texts below are set on each call.
  if (texts.localeName() != textsLanguage_) {
    textsLanguage_ = texts.localeName();
    // On the first run there is no title yet, and deleting null does nothing. Later the layout
    // lets go of the deleted widget by itself.
    delete title_;
    title_ = new AppLogoScreenTitle(texts.setupWizardTitle());
    title_->setObjectName("setupWizardTitle");
    titleHolder_->layout()->addWidget(title_);
    // The prefixes take their tooltips from the language they are made in.
    for (PasswordInput* input : {&password_, &confirmation_}) {
      PasswordInput* in = input;
      // The new prefix starts from the present text and visibility, so a language change does not
      // hide a password that is being shown. The handlers keep a pointer to a member of this
      // wizard, which stays valid as long as the wizard does.
      in->prefix = PasswordFieldIconStyle::prefix(this, !in->field->text().isEmpty(),
                                                  [this, in] {
                                                    wipeField(in->field->edit());
                                                    setError(Error::none);
                                                    in->field->edit()->setFocus();
                                                  },
                                                  {.obscured = !in->shown, .onToggleVisibility = [this, in] {
                                                     in->shown = !in->shown;
                                                     refresh();
                                                   }});
      in->field->setPrefix(in->prefix);
    }
  }
  heading_->setText(texts.setupWizardHeading());
  explanation_->setText(texts.setupWizardExplanation());
  password_.field->setLabelAndHint(texts.setupWizardPasswordLabel(), texts.setupWizardPasswordLabel());
  confirmation_.field->setLabelAndHint(texts.setupWizardConfirmLabel(), texts.setupWizardConfirmLabel());
  deviceTitle_->setText(texts.setupWizardUseDeviceUnlock());
  deviceSubtitle_->setText(texts.setupWizardUseDeviceUnlockSubtitle());
  // The error and the button text also depend on the language, and they are set in refresh().
  refresh();
}

// The member holds a code, not a text, so an error on display changes with the language. The
// switch has no default branch, which lets a compiler point out an Error value added without a
// text.
QString ApplicationSetupWizard::errorText() const {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  switch (error_) {
    case Error::none:
      return {};
    case Error::empty:
      return texts.setupWizardEmptyPassword();
    case Error::mismatch:
      return texts.setupWizardPasswordMismatch();
    case Error::saveFailed:
      return texts.setupWizardSaveFailed();
  }
  return {};
}

void ApplicationSetupWizard::refreshInput(PasswordInput& input) {
  // The prefix is made in retranslate(), so a change that comes earlier has nothing to update yet.
  if (input.prefix == nullptr) return;
  QLineEdit* edit = input.field->edit();
  edit->setEchoMode(input.shown ? QLineEdit::Normal : QLineEdit::Password);
  input.prefix->setObscured(!input.shown);
  input.prefix->setShowClear(!edit->text().isEmpty());
  // The fields are locked while a password is being stored, so their text stays the one that was
  // read.
  input.field->setEnabled(!busy_);
}

void ApplicationSetupWizard::refresh() {
  // buildInput() connects the fields before the label, the meter and the switch are made. The
  // button is created after those, so its presence shows that they can be used.
  if (finishButton_ == nullptr) return;
  refreshInput(password_);
  refreshInput(confirmation_);
  meter_->setPassword(password_.field->text());
  const QString error = errorText();
  errorLabel_->setText(error);
  errorLabel_->setVisible(!error.isEmpty());
  deviceRow_->setVisible(deviceUnlockAvailable_);
  deviceSwitch_->setChecked(useDeviceUnlock_);
  deviceSwitch_->setEnabled(!busy_);
  finishButton_->setEnabled(!busy_);
  // Text and ring share the middle of the button, so only one of them shows at a time.
  finishButton_->setText(busy_ ? QString() : appTextsOrEnglish(this).setupWizardFinish());
  finishRing_->setVisible(busy_);
}

// Redraws at once, so other state that should show with the error, such as busy_, must be set
// before this call.
void ApplicationSetupWizard::setError(Error error) {
  error_ = error;
  refresh();
}

QCoro::Task<> ApplicationSetupWizard::checkLocalAuth() {
  QPointer<ApplicationSetupWizard> self = this;
  const bool available = co_await services_.appLock().isLocalAuthAvailable();
  // The wizard may have been closed during the wait. Until the answer is in, refresh() uses the
  // value the member already has.
  if (!self) co_return;
  deviceUnlockAvailable_ = available;
  refresh();
}

QCoro::Task<> ApplicationSetupWizard::finishSetup() {
  // Clicks and the on-screen keyboard both lead here. A call during a running save, or after a
  // finished one, ends at this line.
  if (busy_ || completed_) co_return;
  // Exactly as typed: blanks are part of the password.
  QString password = password_.field->text();
  QString confirmation = confirmation_.field->text();
  // Tested before the comparison, so two empty fields, which would be equal, are not accepted.
  if (password.isEmpty()) {
    setError(Error::empty);
    co_return;
  }
  // Nothing is trimmed, so "abc " and "abc" do not match. The copies are wiped, but both fields
  // keep their text for correction.
  if (password != confirmation) {
    wipeText(password);
    wipeText(confirmation);
    setError(Error::mismatch);
    co_return;
  }
  // Set before setError(), whose refresh() then draws the locked form, and before the first wait,
  // so that a second click is turned away above.
  busy_ = true;
  setError(Error::none);

  QPointer<ApplicationSetupWizard> self = this;
  AppServices& services = services_;
  // Stays false both when setPassword() refuses and when it throws, so the two cases share the
  // failure path below.
  bool stored = false;
  try {
    stored = co_await services.appLock().setPassword(password, confirmation);
  } catch (const std::exception& e) {
    log::warn("setup", std::string("storing the application password failed: ") + e.what());
  }
  // The copies live in the coroutine, not in the wizard, and are wiped before the check so that
  // this happens even when the wizard is gone.
  wipeText(password);
  wipeText(confirmation);
  if (!self) co_return;
  if (!stored) {
    busy_ = false;
    setError(Error::saveFailed);
    co_return;
  }

  const std::shared_ptr<Settings> settings = services.settings().settings();
  // The setting is changed before it is saved, so the old value is kept to be put back if saving
  // throws.
  const bool previous = settings->appLockLocalAuthEnabled;
  // The switch counts only where device unlock is available: switched on but not available gives
  // false.
  settings->appLockLocalAuthEnabled = deviceUnlockAvailable_ && useDeviceUnlock_;
  // C++ does not allow co_await inside a catch block, so the failure is noted here and the
  // password is taken back after it.
  bool saved = true;
  try {
    services.settings().saveSettings(settings);
  } catch (const std::exception& e) {
    log::warn("setup", std::string("saving the settings failed: ") + e.what());
    settings->appLockLocalAuthEnabled = previous;
    saved = false;
  }
  if (!saved) {
    // Nothing of the setup stays: the password goes again, so the next try starts afresh.
    try {
      co_await services.appLock().discardFirstRunPassword();
    } catch (const std::exception& e) {
      log::warn("setup", std::string("taking back the application password failed: ") + e.what());
    }
    if (!self) co_return;
    // Reached whether or not taking the password back worked. Clearing busy_ unlocks the form for
    // another try.
    busy_ = false;
    setError(Error::saveFailed);
    co_return;
  }

  services.controller().vaultList().update([] {});
  // No wait lies between this and the last check, but calls into other objects do, so the wizard
  // is checked again before its members are used.
  if (!self || completed_) co_return;
  // Busy stays on: the home gate replaces this screen.
  completed_ = true;
  // The keyboards and the texts are dealt with before the callback, which hands the window to
  // another page.
  for (PasswordInput* input : {&password_, &confirmation_}) {
    if (input->keyboard) input->keyboard->hideKeyboard();
    wipeField(input->field->edit());
  }
  // Comes last because the callback may lead to the removal of this wizard; no member is used
  // after it.
  if (onComplete_) onComplete_();
}

}  // namespace ostrel

#include "moc_application_setup_wizard.cpp"
