/*
 * Derives a password from a phrase and a site while the user types, and shows it for copying or
 * for handing back. Edits restart a debounce timer whose timeout starts a background derivation; a
 * generation counter ties each run to the inputs it read, so a late answer is wiped and dropped.
 * The body keeps this state in its fields, and refresh() redraws the widgets from them. A scaffold
 * frames the body, either inside a navigator page or directly as an overlay entry, and the
 * presence of an apply callback switches the body from copying to picking.
 */
#include "app/ui/passphrase/passphrase_derivation_screen.h"

#include <QCoro/QCoroFuture>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/passphrase/passphrase_password_derivation.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/navigation/screen_placement.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/password_field_icon_style.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "app/ui/widgets/virtual_keyboard_field_button.h"
#include "app/utils/clipboard.h"
#include "app/utils/secret_text.h"
#include "core/crypto/secure_bytes.h"

namespace ostrel {
namespace {

constexpr int kMaxBodyWidth = 600;

// The characters are wiped before the reset, since reset() alone would release the string without
// overwriting them. An empty optional stays empty.
void wipeOptional(std::optional<QString>& text) {
  if (text) wipeText(*text);
  text.reset();
}

// A small turning arc beside the result heading while a derivation runs.
class SmallSpinner : public QWidget {
 public:
  SmallSpinner() {
    setObjectName("passphraseBusyIndicator");
    setFixedSize(16, 16);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
      // Twelve ticks of 30 degrees make one turn, which at 80 ms each takes 960 ms.
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }

 protected:
  // The timer runs only while the arc is visible, so a hidden spinner causes no wake-ups or
  // repaints.
  void showEvent(QShowEvent*) override { timer_.start(); }
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(style::kAccent), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counter-clockwise. The minus sign turns the arc
    // clockwise (angle 30 starts at -480), and the 270-degree span leaves a quarter open so that
    // the turning can be seen.
    p.drawArc(QRectF(2, 2, 12, 12), -angle_ * 16, 270 * 16);
  }

 private:
  QTimer timer_;
  int angle_ = 0;
};

QString screenTitle(const QWidget* context) { return appTextsOrEnglish(context).passphraseDerivation(); }

// Adds this screen's title after the titles of the context's trail, or to an empty trail. It has
// to come last, because the scaffold takes its heading from the last title.
ScreenNavTrail trailFor(const QWidget* context) {
  return ScreenNavTrailScope::maybeOf(context).value_or(ScreenNavTrail()).append(screenTitle(context));
}

}  // namespace

// ---- Body ----

PassphraseDerivationBody::PassphraseDerivationBody(std::function<void(const QString&)> onApply, QWidget* parent)
    : QWidget(parent), onApply_(std::move(onApply)) {
  setObjectName("passphraseDerivationBody");
  auto* card = new QWidget();
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);

  auto* description = new QLabel();
  description->setObjectName("passphraseDescription");
  description->setWordWrap(true);
  style::applyText(description, style::font(14), QColor::fromRgba(style::kBodyInk));
  applyTextsWhenPolished(description, [description](const AppLocalizations& t) {
    description->setText(t.passphraseDerivationDescription());
  });
  column->addWidget(description);

  passphrase_ = new OstrelTextField({});
  passphrase_->setObjectName("passphraseField");
  QLineEdit* phraseEdit = passphrase_->edit();
  makeSecretEdit(phraseEdit);
  prefix_ = PasswordFieldIconStyle::prefix(this, false,
                                           [this] {
                                             wipeField(passphrase_->edit());
                                             passphrase_->edit()->setFocus();
                                           },
                                           {.obscured = true, .onToggleVisibility = [this] {
                                              // Only the flag changes here; refresh() carries it
                                              // to the echo mode and to the prefix together, so
                                              // the two cannot disagree.
                                              obscured_ = !obscured_;
                                              refresh();
                                            }});
  passphrase_->setPrefix(prefix_);
  // Submitting from the on-screen keyboard takes the same path as Return in the line edit.
  keyboard_ = new VirtualKeyboardFieldButton(
      phraseEdit, {.enabled = true, .onChanged = [this] { refresh(); }, .onSubmit = [this] { onEnter(); }});
  passphrase_->setSuffix(PasswordFieldIconStyle::suffixRow({keyboard_}));
  applyTextsWhenPolished(passphrase_, [this](const AppLocalizations& t) {
    passphrase_->setLabelText(t.passphraseField());
    passphrase_->setHintText(t.passphraseField());
  });
  column->addWidget(passphrase_);

  auto* globe = new QLabel();
  globe->setPixmap(
      materialGlyphPixmap("public", style::themedInk(globe, QColor::fromRgba(PasswordFieldIconStyle::kIconColor)), 22));
  globe->setFixedSize(36, 40);
  globe->setAlignment(Qt::AlignCenter);
  site_ = new OstrelTextField({.prefixIcon = globe});
  site_->setObjectName("passphraseSiteField");
  applyTextsWhenPolished(site_, [this](const AppLocalizations& t) {
    site_->setLabelText(t.passphraseSiteField());
    site_->setHintText(t.passphraseSiteHint());
  });
  column->addWidget(site_);

  // The default site only once the owner has opened the app since it locked.
  if (AppServices* services = AppServices::find(this)) {
    const auto& site = services->settings().defaultPassphraseDerivationSite();
    // An unset and an empty default both leave the field blank.
    if (services->appLock().unlockedSinceLock() && site && !site->empty())
      site_->edit()->setText(QString::fromStdString(*site));
  }

  resultSection_ = new QWidget();
  resultSection_->setObjectName("passphraseResultSection");
  auto* resultColumn = new QVBoxLayout(resultSection_);
  resultColumn->setContentsMargins(0, 4, 0, 0);
  resultColumn->setSpacing(10);
  auto* headingRow = new QHBoxLayout();
  headingRow->setSpacing(8);
  auto* heading = new QLabel();
  heading->setObjectName("passphraseResultHeading");
  style::applyText(heading, style::font(14, 600), QColor::fromRgba(style::kTitleInk));
  applyTextsWhenPolished(heading,
                         [heading](const AppLocalizations& t) { heading->setText(t.passphraseGeneratedPassword()); });
  headingRow->addWidget(heading);
  busyIndicator_ = new SmallSpinner();
  headingRow->addWidget(busyIndicator_);
  headingRow->addStretch(1);
  resultColumn->addLayout(headingRow);
  resultLabel_ = new QLabel();
  resultLabel_->setObjectName("passphraseResult");
  // With Qt's automatic format, a password that happens to look like markup could be rendered as
  // rich text and show other characters than it has.
  resultLabel_->setTextFormat(Qt::PlainText);
  resultLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  resultLabel_->setWordWrap(true);
  QFont mono = style::font(16, 500);
  mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
  style::applyText(resultLabel_, mono, QColor::fromRgba(style::kText));
  resultColumn->addWidget(resultLabel_);
  // The callback's presence fixes the mode once; the button's name, style, icon, text and click
  // action all follow this one value.
  const bool pick = static_cast<bool>(onApply_);
  action_ = new QPushButton();
  action_->setObjectName(pick ? "passphraseApply" : "passphraseCopy");
  applyButtonStyle(action_, pick ? ostrelPrimaryButtonStyle() : outlinedBtnStyle());
  action_->setIcon(materialGlyphIcon(pick ? "check" : "content_copy",
                                     pick ? QColor(Qt::white) : QColor::fromRgba(style::kAccent), 18));
  applyTextsWhenPolished(action_, [this, pick](const AppLocalizations& t) {
    action_->setText(pick ? t.passphraseApply() : t.passphraseCopy());
  });
  connect(action_, &QPushButton::clicked, this, [this, pick] { pick ? apply() : copy(); });
  resultColumn->addWidget(action_, 0, Qt::AlignLeft);
  column->addWidget(resultSection_);

  auto* content = new QWidget();
  auto* centre = new QHBoxLayout(content);
  centre->setContentsMargins(16, 16, 16, 16);
  QWidget* shell = itemSectionCardShell(this, card);
  shell->setMaximumWidth(kMaxBodyWidth);
  // Without a horizontal alignment the card fills the width up to kMaxBodyWidth and sits in the
  // middle of anything wider; AlignTop keeps it from stretching downwards.
  centre->addWidget(shell, 0, Qt::AlignTop);
  auto* scroll = new QScrollArea();
  useThinScrollBars(scroll);
  scroll->setObjectName("passphraseScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  scroll->setWidget(content);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);

  debounce_ = new QTimer(this);
  debounce_->setSingleShot(true);
  debounce_->setInterval(kDebounceMs);
  // The generation is read when the timer fires, so the run carries the number of the latest edit.
  // The returned task may be dropped: a QCoro task starts at once and goes on without its handle.
  connect(debounce_, &QTimer::timeout, this, [this] { generate(generation_); });
  // Connected after the prefill, so a default site starts nothing.
  connect(phraseEdit, &QLineEdit::textChanged, this, [this] {
    // The phrase also needs a refresh at once, because the clear button depends on whether the
    // field is empty.
    scheduleGenerate();
    refresh();
  });
  connect(site_->edit(), &QLineEdit::textChanged, this, [this] { scheduleGenerate(); });
  connect(phraseEdit, &QLineEdit::returnPressed, this, [this] { onEnter(); });
  connect(site_->edit(), &QLineEdit::returnPressed, this, [this] { onEnter(); });
  refresh();
}

// The child widgets still exist here, as QWidget deletes them only after this body has run. A
// derivation still under way is not waited for: generate() finds its guarded pointer null and
// wipes its own copies.
PassphraseDerivationBody::~PassphraseDerivationBody() {
  debounce_->stop();
  keyboard_->hideKeyboard();
  // The phrase and the password go with the screen.
  wipeField(passphrase_->edit());
  resultLabel_->clear();
  wipeOptional(result_);
  wipeOptional(resultPassphrase_);
}

void PassphraseDerivationBody::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show moves the focus, so coming back to the screen later leaves it where the
  // user had it.
  if (focused_) return;
  focused_ = true;
  // Waiting for the event loop lets the code that shows the screen finish first;
  // showPassphraseDerivation(), for one, focuses the scaffold right after inserting it, which
  // would otherwise take the focus from the phrase.
  QTimer::singleShot(0, this, [self = QPointer<PassphraseDerivationBody>(this)] {
    if (self) self->passphrase_->edit()->setFocus(Qt::OtherFocusReason);
  });
}

// True only in pick mode, when idle, and while both fields still hold the very inputs the result
// came from. With a result for "abc" and "site.org", changing the site to "site.or" gives false,
// and restoring it gives true again, as equal inputs give an equal password.
bool PassphraseDerivationBody::applyEnabled() const {
  return onApply_ && !busy_ && result_ && !result_->isEmpty() && resultPassphrase_ &&
         passphrase_->edit()->text() == *resultPassphrase_ && resultSite_ && site_->edit()->text() == *resultSite_;
}

// Each edit restarts the wait, so three keys typed 100 ms apart lead to one derivation,
// kDebounceMs after the last.
void PassphraseDerivationBody::scheduleGenerate() {
  debounce_->stop();
  // Outdates any derivation in flight even before the next one starts; generate() compares this
  // number when its answer arrives.
  ++generation_;
  if (!passphrase_->edit()->text().isEmpty()) {
    debounce_->start();
  } else if (result_ || busy_) {
    // Without a phrase there is nothing to derive, so the old password and its inputs go at once
    // instead of after the debounce.
    wipeOptional(result_);
    wipeOptional(resultPassphrase_);
    resultSite_.reset();
    // The outdated run returns without touching busy_, so it has to be cleared here or the spinner
    // would keep turning.
    busy_ = false;
    refresh();
  }
}

QCoro::Task<> PassphraseDerivationBody::generate(std::uint64_t generation) {
  if (generation != generation_) co_return;
  // These copies belong to the run, since the fields may change during the wait. On success they
  // become the inputs that applyEnabled() compares with.
  QString phrase = passphrase_->edit()->text();
  const QString site = site_->edit()->text();
  if (phrase.isEmpty()) co_return;
  busy_ = true;
  // The previous password disappears before the wait, so the spinner never stands beside a result
  // of older inputs.
  wipeOptional(result_);
  refresh();
  // The screen may be closed during the wait; after the co_await no member may be touched until
  // this pointer has been checked.
  QPointer<PassphraseDerivationBody> self = this;
  std::optional<QString> derived = co_await derivePasswordInBackground(phrase, site);
  // If run 5 is waiting when an edit raises the counter to 6, its answer is wiped here. busy_
  // stays as it is, because it now belongs to the newer run or was already cleared with the
  // phrase.
  if (!self || self->generation_ != generation) {
    wipeText(phrase);
    wipeOptional(derived);
    co_return;
  }
  busy_ = false;
  wipeOptional(resultPassphrase_);
  // A failed derivation arrives as none, which clears the result and lets refresh() hide the
  // section.
  result_ = std::move(derived);
  if (result_) {
    // The phrase is moved rather than copied, so no second copy is left behind to wipe.
    resultPassphrase_ = std::move(phrase);
    resultSite_ = site;
  } else {
    wipeText(phrase);
    resultSite_.reset();
  }
  refresh();
}

// Derives without waiting for the debounce. The new generation also retires a run in flight; two
// runs sharing a number would both pass the check and both write their results.
void PassphraseDerivationBody::runNow() {
  debounce_->stop();
  ++generation_;
  if (!passphrase_->edit()->text().isEmpty()) generate(generation_);
}

// In pick mode, Enter after an edit derives, and Enter on a matching result applies it. In copy
// mode applyEnabled() is false for want of a callback, so Enter always derives.
void PassphraseDerivationBody::onEnter() {
  if (applyEnabled()) {
    apply();
  } else {
    runNow();
  }
}

void PassphraseDerivationBody::apply() {
  // The callback closes the screen, so it comes last and no member is used after it.
  if (result_ && !result_->isEmpty() && onApply_) onApply_(*result_);
}

void PassphraseDerivationBody::copy() {
  if (!result_ || result_->isEmpty()) return;
  copyToClipboard(AppServices::of(this).clipboardAutoClear(), *result_);
  showSuccessSnackBar(this, appTextsOrEnglish(this).passwordCopiedToClipboard());
}

// Brings the widgets in line with the state fields, so call it after changing busy_, obscured_ or
// the result. With neither a run nor a result the whole section is hidden; during a run it shows
// the heading and the spinner without the label.
void PassphraseDerivationBody::refresh() {
  QLineEdit* edit = passphrase_->edit();
  edit->setEchoMode(obscured_ ? QLineEdit::Password : QLineEdit::Normal);
  prefix_->setObscured(obscured_);
  prefix_->setShowClear(!edit->text().isEmpty());
  const bool hasResult = result_.has_value();
  resultSection_->setVisible(busy_ || hasResult);
  busyIndicator_->setVisible(busy_);
  resultLabel_->setVisible(hasResult);
  // The label is emptied as well as hidden, so that it does not go on holding a password that is
  // gone from result_.
  resultLabel_->setText(hasResult ? *result_ : QString());
  // Copying needs just a finished, non-empty result; applying also needs the fields to match its
  // inputs.
  action_->setEnabled(onApply_ ? applyEnabled() : (!busy_ && hasResult && !result_->isEmpty()));
}

// ---- Frame and page ----

PassphraseDerivationScaffold::PassphraseDerivationScaffold(std::function<void()> onBack,
                                                           std::function<void(const QString&)> onApply,
                                                           ScreenNavTrail trail, QWidget* parent)
    : QWidget(parent) {
  setObjectName("passphraseDerivationScaffold");
  body_ = new PassphraseDerivationBody(std::move(onApply));
  // The last title is the one trailFor() appended; an empty trail gives an empty heading.
  title_ = new AppLogoScreenTitle(trail.titles().isEmpty() ? QString() : trail.titles().last(), 1);
  auto* scaffold =
      new SecondaryScreenScaffold({.title = title_, .body = body_, .navTrail = trail, .onBack = std::move(onBack)});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scaffold);
}

void PassphraseDerivationScaffold::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// The title is the screen's own name, in whichever language it opened.
void PassphraseDerivationScaffold::retranslate() {
  // Replaces the title only when it equals the screen's name in one of these languages, so another
  // title passed in the trail is kept. After a switch from English to French the "en" name matches
  // and the French one is set. A further language has to be added to this list.
  for (const char* language : {"en", "fr"})
    if (title_->title() == AppLocalizations::lookup(QString::fromLatin1(language)).passphraseDerivation())
      title_->setTitle(appTextsOrEnglish(this).passphraseDerivation());
}

PassphraseDerivationScreen::PassphraseDerivationScreen(bool pickMode, ScreenNavTrail trail, QWidget* parent)
    : QWidget(parent) {
  setObjectName("passphraseDerivationScreen");
  QPointer<PassphraseDerivationScreen> self = this;
  // Shared by back and apply. The page pops only while it is on top, so a repeated click or a late
  // callback cannot pop some other page; the guarded pointer covers a callback that outlives the
  // screen.
  auto popWith = [self](std::optional<QVariant> result) {
    if (!self) return;
    if (Navigator* navigator = Navigator::of(self); navigator && navigator->isTopPage(self)) {
      navigator->pop(std::move(result));
    }
  };
  std::function<void(const QString&)> onApply;
  // Outside pick mode the function stays empty, which is what puts the body in copy mode.
  if (pickMode) onApply = [popWith](const QString& password) { popWith(QVariant(password)); };
  scaffold_ = new PassphraseDerivationScaffold([popWith] { popWith(std::nullopt); }, std::move(onApply),
                                               std::move(trail), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scaffold_);
}

void showPassphraseDerivation(QWidget* context) {
  const ScreenPlacement placement = screenPlacementFor(context);
  const ScreenNavTrail trail = trailFor(context);
  if (placement.navigator != nullptr) {
    auto* screen = new PassphraseDerivationScreen(false, trail);
    // Awaits the route and ignores its result. The task is passed as a parameter so that it lives
    // in the coroutine's frame; a capture would be lost with the temporary lambda while the
    // coroutine is still waiting.
    [](QCoro::Task<std::optional<QVariant>> route) -> QCoro::Task<> {
      co_await std::move(route);
    }(placement.navigator->push(screen));
    return;
  }
  if (placement.host == nullptr) return;
  // The back callback is built before the scaffold exists, so it reads the pointer from this
  // shared holder, which is filled right after construction.
  auto entry = std::make_shared<QPointer<QWidget>>();
  OverlayHost* host = placement.host;
  auto* scaffold = new PassphraseDerivationScaffold(
      [entry, host = QPointer<OverlayHost>(host)] {
        // Both pointers are guarded: back does nothing once the window's host or the entry is
        // gone.
        if (host && *entry) host->remove(*entry);
      },
      {}, trail);
  *entry = scaffold;
  host->insert(scaffold, placement.layer);
  scaffold->setFocus();
}

QCoro::Task<std::optional<QString>> pickPassphraseDerivedPassword(QWidget* context) {
  const ScreenPlacement placement = screenPlacementFor(context);
  const ScreenNavTrail trail = trailFor(context);
  if (placement.navigator != nullptr) {
    auto* screen = new PassphraseDerivationScreen(true, trail);
    // Going back yields none, and so does a route result that is not a string.
    co_return resultAs<QString>(co_await placement.navigator->push(screen));
  }
  if (placement.host == nullptr) co_return std::nullopt;
  // The first of Apply and back finishes the request and removes the entry.
  PendingResult pending;
  auto entry = std::make_shared<QPointer<QWidget>>();
  QPointer<OverlayHost> host = placement.host;
  // Each callback gets its own copy of this lambda, but the copies of pending share one state, so
  // completing through one is seen by all. It is mutable because complete() is not const.
  auto finish = [pending, entry, host](std::optional<QVariant> value) mutable {
    if (pending.isCompleted()) return;
    // Completing comes before removing, because the entry's destruction also completes the
    // request, with none, and the first value wins.
    pending.complete(std::move(value));
    if (host && *entry) host->remove(*entry);
  };
  auto* scaffold = new PassphraseDerivationScaffold(
      [finish]() mutable { finish(std::nullopt); },
      [finish](const QString& password) mutable { finish(QVariant(password)); }, trail);
  *entry = scaffold;
  placement.host->insert(scaffold, placement.layer);
  // A scaffold deleted with its window never answers: that counts as back.
  QObject::connect(scaffold, &QObject::destroyed, [pending]() mutable { pending.complete(std::nullopt); });
  // The waiting code resumes from the event loop, after the click or key handler that called
  // finish() has returned.
  co_return resultAs<QString>(co_await pending);
}

}  // namespace ostrel

#include "moc_passphrase_derivation_screen.cpp"
