/*
 * Shows the user's vaults in a sorted table and starts what can be done with them: opening,
 * revealing, deleting, creating, importing and making a demo vault. buildFrame() makes the fixed
 * parts (title, footer buttons, scroll area and an empty card), and rebuildList() fills that card
 * from the controller's vault list, so the frame has to exist first. Listeners on the vault list,
 * the open-vault list and VaultDeletions lead back to rebuildList(), which discards the old rows
 * instead of updating them. The longer actions are coroutines that take their vault by value and,
 * where they touch the screen after a wait, check a QPointer first. busy_ holds the ids of vaults
 * being opened or deleted, so that a second action on the same vault does nothing.
 */
#include "app/vaults/vaults_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/import_export/import_flows.h"
#include "app/import_export/vault_folder_import_flow.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/generic/secondary_screen_footer.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/eliding_label.h"
#include "app/ui/widgets/ostrel_option_card.h"
#include "app/ui/widgets/ostrel_overflow_menu.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/scroll_bar_margin.h"
#include "app/utils/worker_task.h"
#include "app/vaults/create_new_vault.h"
#include "app/vaults/demo_vault_flow.h"
#include "app/vaults/get_started_wizard.h"
#include "app/vaults/reveal_in_file_manager.h"
#include "app/vaults/vault_deletion.h"
#include "app/vaults/vault_unlock.h"
#include "core/log.h"

namespace ostrel {
namespace {

constexpr QRgb kOpenGreen = style::kSuccess;
constexpr QRgb kDeleteRed = style::kDanger;
constexpr int kCardMaxWidth = 600;
constexpr int kRowHeight = 52;
// The filter the user last chose, kept across closing vaults and restarts.
constexpr const char* kVaultListFilterKey = "vaults_screen_filter";
// Written to the preferences by storeFilter() and compared in the constructor: with another text
// here, a choice already stored as "all" would no longer be recognised.
constexpr const char* kFilterAllValue = "all";

// The sort key of the table. Lowering the case matters because QString compares by character code:
// "Work" would otherwise stand before "bank", as capital W has a lower code than small b.
QString lowerName(const VaultDescription& vault) { return QString::fromStdString(vault.name()).toLower(); }

// A table row that opens its vault on a tap (a row without an id does not react).
class VaultRow : public QWidget {
 public:
  VaultRow(bool tappable, std::function<void()> onTap) : tappable_(tappable), onTap_(std::move(onTap)) {
    if (tappable_) setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the row when the pointer enters or leaves; without it the tint that
    // paintEvent() draws under the mouse could appear late or stay behind.
    setAttribute(Qt::WA_Hover);
    setFixedHeight(kRowHeight);
  }
  // A row not marked as first draws a hairline along its top edge, which separates it from
  // whatever stands above it.
  void setFirst(bool first) { first_ = first; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const style::Palette inks = style::Palette::of(this);
    if (tappable_ && underMouse()) p.fillRect(rect(), style::withOpacity(inks.accent, 0.05));
    if (!first_) p.fillRect(QRect(0, 0, width(), 1), inks.hairline);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The tap counts on release and only inside the row, so a press can be taken back by dragging
    // off before letting go.
    if (tappable_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
  }

 private:
  bool tappable_;
  bool first_ = false;
  std::function<void()> onTap_;
};

// A bordered, rounded frame around the rows, on the theme's card surface:
// its texts take the theme's inks, so a white card under a dark desktop's
// light names would not read.
class TableFrame : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const style::Palette inks = style::Palette::of(this);
    p.setPen(QPen(inks.hairline, 1));
    p.setBrush(inks.surface);
    // A 1 px pen is centred on its path, so the path is moved in by half a pixel: in a frame 600
    // px wide it runs from 0.5 to 599.5, and the line covers exactly the outermost pixels instead
    // of being blurred or cut at the edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }
};

// The new label has no parent yet, so both the theme and the pixel ratio come from `context`, a
// widget that already belongs to the screen. The colour is fixed in the pixmap here; another
// colour needs a new label.
QLabel* iconLabel(const QString& glyph, QRgb color, int px, const QWidget* context) {
  auto* label = new QLabel();
  label->setPixmap(
      materialGlyphPixmap(glyph, style::themedInk(context, QColor::fromRgba(color)), px, context->devicePixelRatioF()));
  label->setFixedSize(px, px);
  return label;
}

QLabel* textLabel(const QString& text, const QFont& font, QRgb color) {
  auto* label = new QLabel(text);
  // QLabel otherwise guesses the format, and a text that happens to contain markup would be
  // rendered as rich text.
  label->setTextFormat(Qt::PlainText);
  style::applyText(label, font, QColor::fromRgba(color));
  return label;
}

}  // namespace

// Listeners are registered before the frame exists; a call that came in between would be harmless
// because rebuildList() returns while there is no card. The list is first drawn without demo
// badges, and loadDemoIds() redraws it once the ids are known.
VaultsScreen::VaultsScreen(QWidget* parent) : QWidget(parent) {
  setObjectName("vaultsScreen");
  try {
    // Only the stored value "all" switches the filter. A missing or different value, or
    // preferences that cannot be read, leave filter_ as it was initialised, and the screen still
    // opens.
    if (AppServices::of(this).preferences().getString(kVaultListFilterKey) == kFilterAllValue) filter_ = Filter::all;
  } catch (const std::exception& e) {
    log::warn("vaults", std::string("cannot read the vault list's filter: ") + e.what());
  }
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  Controller& controller = AppServices::of(this).controller();
  QPointer<VaultsScreen> self(this);
  // A changed vault list can also change which vaults are demos, so the ids are read again. This
  // cannot loop, as rebuildList() itself never calls loadDemoIds().
  vaultListListener_ = controller.vaultList().addListener([self] {
    if (!self) return;
    self->rebuildList();
    self->loadDemoIds();
  });
  // Opening or closing a vault changes its status text and, under the locked-only filter, whether
  // it has a row at all.
  openListListener_ = controller.openVaultList().addListener([self] {
    if (self) self->rebuildList();
  });
  connect(&VaultDeletions::of(AppServices::of(this)), &VaultDeletions::changed, this, [this] { rebuildList(); });
  buildFrame();
  rebuildList();
  loadDemoIds();
}

// The two listeners are not Qt connections and have to be removed by hand with the ids kept from
// the constructor; the VaultDeletions connection ends with this object by itself. The services are
// looked up with a null check here, so nothing is removed when none are found.
VaultsScreen::~VaultsScreen() {
  if (AppServices* services = AppServices::find(this)) {
    services->controller().vaultList().removeListener(vaultListListener_);
    services->controller().openVaultList().removeListener(openListListener_);
  }
}

// Stores and redraws at once. A segment of the filter bar does not go through here, because its
// own click handler has to put off the rebuild.
void VaultsScreen::setFilter(Filter filter) {
  if (filter_ == filter) return;
  filter_ = filter;
  storeFilter();
  rebuildList();
}

// A failure is only logged: the filter still holds for this screen, but the choice may be lost at
// the next start.
void VaultsScreen::storeFilter() {
  try {
    AppServices::of(this).preferences().setString(kVaultListFilterKey,
                                                  filter_ == Filter::all ? kFilterAllValue : "lockedOnly");
  } catch (const std::exception& e) {
    log::warn("vaults", std::string("cannot store the vault list's filter: ") + e.what());
  }
}

void VaultsScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The texts are compared by address, so a language event that leaves the same text object in use
  // rebuilds nothing.
  if (event->type() == QEvent::LanguageChange && builtWith_ != &appTextsOrEnglish(this)) {
    buildFrame();
    rebuildList();
  }
}

void VaultsScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Built before joining its window, the screen may speak another language.
  if (builtWith_ != &appTextsOrEnglish(this)) {
    buildFrame();
    rebuildList();
  }
}

// Can run again when the language changes. It replaces the scaffold, card_ and demoButton_, and
// the new card is empty, so callers follow it with rebuildList().
void VaultsScreen::buildFrame() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  builtWith_ = &texts;
  if (scaffold_) scaffold_->deleteLater();

  auto* scroll = new QScrollArea();
  scroll->setObjectName("vaultsScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new QWidget();
  page->setObjectName("vaultsPage");
  page->setAutoFillBackground(false);
  auto* pageLayout = new QVBoxLayout(page);
  // The footer's side margins, so the card stands above its buttons when
  // narrow as well.
  pageLayout->setContentsMargins(20, 24, 20, 24);
  auto* card = new QWidget();
  card->setObjectName("vaultsCard");
  card->setMaximumWidth(kCardMaxWidth);
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(0, 0, 0, 0);
  cardLayout->setSpacing(16);
  // Centred, as wide as the page allows up to its maximum.
  auto* centring = new QHBoxLayout();
  centring->addStretch(1);
  // The factor of 1000 against 1 gives the card nearly the whole width until its maximum stops it.
  // With 960 px between the margins the card takes 600 and the stretches share the other 360, 180
  // on each side; with 400 px the card takes almost all of it.
  centring->addWidget(card, 1000);
  centring->addStretch(1);
  pageLayout->addLayout(centring, 1);
  scroll->setWidget(page);
  scroll->setStyleSheet("QScrollArea, #vaultsPage { background: transparent; }");
  // A long list scrolls under the thin bar of the other pages, standing in
  // the page's margin: the card keeps its place above the footer's buttons.
  scroll->verticalScrollBar()->setStyleSheet(style::thinVerticalScrollBarQss());
  barStandsInRightMargin(scroll);
  card_ = card;

  auto* create = new QPushButton(texts.createNewVault());
  create->setObjectName("createNewVaultButton");
  create->setIcon(materialGlyphIcon("add", QColor(Qt::white), 20));
  connect(create, &QPushButton::clicked, this, [this] { createVault(); });
  auto* importVaults = new QPushButton(texts.importOstrelVaults());
  importVaults->setObjectName("importOstrelVaultsButton");
  applyButtonStyle(importVaults, outlinedBtnStyle());
  importVaults->setIcon(materialGlyphIcon("drive_folder_upload", QColor::fromRgba(style::kAccent), 20));
  connect(importVaults, &QPushButton::clicked, this, [this] { importOstrelVaults(this); });
  auto* importOther = new QPushButton(texts.importFromAnotherApp());
  importOther->setObjectName("importFromAnotherAppButton");
  applyButtonStyle(importOther, outlinedBtnStyle());
  importOther->setIcon(materialGlyphIcon("file_upload", QColor::fromRgba(style::kAccent), 20));
  connect(importOther, &QPushButton::clicked, this, [this] { importFromAnotherApp(this, createVaultForImport); });

  SecondaryScreenScaffold::Params params;
  params.title = new AppLogoScreenTitle(texts.vaultsTitle());
  params.body = scroll;
  auto* demo = new QPushButton(texts.createDemoVault());
  demo->setObjectName("createDemoVaultButton");
  demo->setFlat(true);
  demo->setCursor(Qt::PointingHandCursor);
  demo->setIcon(materialGlyphIcon("science", QColor::fromRgba(style::kAccent), 20));
  demo->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; min-height: 42px; font-weight: 600; }")
                          .arg(style::qss(style::kAccent)));
  connect(demo, &QPushButton::clicked, this, [this] { createDemoVault(); });
  demoButton_ = demo;
  // A frame rebuilt while a demo vault is being chosen or created gets a new button, which must
  // start out disabled and with the right text.
  showDemoButtonState();
  params.footerButtons = {create, importVaults, importOther, demo};
  // Shown by the scaffold only while the shell uses a drawer.
  params.onMenu = [this] { AppServices::of(this).shellController().openDrawer(); };
  auto* scaffold = new SecondaryScreenScaffold(std::move(params));
  layout_->addWidget(scaffold);
  scaffold_ = scaffold;
}

// Empties the card and fills it again from the current lists, filter, demo ids and deletions.
// There are three results: a text with a get-started button when no vault exists, the filter bar
// with a note when the filter leaves no rows, or the filter bar with the table.
void VaultsScreen::rebuildList() {
  if (!card_) return;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  // Relies on buildFrame() having given the card a QVBoxLayout; the cast does not check it.
  auto* cardLayout = static_cast<QVBoxLayout*>(card_->layout());
  while (QLayoutItem* item = cardLayout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // deleteLater() keeps the widget until control returns to the event loop, which lets a
      // rebuild start from a signal of one of these widgets. Hidden at once, the old content does
      // not show through the new in the meantime.
      w->hide();
      w->deleteLater();
    }
    // takeAt() hands over ownership of the layout item, and deleting the item does not delete its
    // widget, hence the separate steps. Stretches have no widget and end here.
    delete item;
  }

  AppServices& services = AppServices::of(this);
  // A copy of its own, since it is sorted and filtered below without touching the controller's
  // list.
  std::vector<VaultDescription> vaults = services.controller().vaultList().descriptions();
  if (vaults.empty()) {
    auto* empty = textLabel(texts.noVaultsYet(), style::font(16, 500), style::kBodyInk);
    empty->setObjectName("noVaultsText");
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    auto* getStarted = new QPushButton(texts.getStarted());
    getStarted->setObjectName("getStartedButton");
    getStarted->setFlat(true);
    getStarted->setCursor(Qt::PointingHandCursor);
    getStarted->setStyleSheet(
        QStringLiteral("QPushButton { border: none; color: %1; min-height: 42px; font-weight: 600; }")
            .arg(style::qss(style::kAccent)));
    connect(getStarted, &QPushButton::clicked, this, [this] { openGetStartedWizard(this); });
    cardLayout->addStretch(1);
    cardLayout->addWidget(empty);
    cardLayout->addWidget(getStarted, 0, Qt::AlignHCenter);
    cardLayout->addStretch(2);
    // Gives the stretches room to work with: the spare height is split 1 to 2 above and below, so
    // the text stands somewhat above the middle. The filled list sets the minimum back to 0.
    card_->setMinimumHeight(260);
    return;
  }
  card_->setMinimumHeight(0);

  // The filter bar: two equal segments, the current one highlighted. The
  // chosen one is filled with the title ink and written in the surface's
  // colour: a surface-coloured segment stands too close to the tinted track
  // (white on pale blue, or the desktop's dark card on its dark page).
  auto* bar = new QWidget();
  bar->setObjectName("vaultFilterBar");
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(4, 4, 4, 4);
  barLayout->setSpacing(4);
  const style::Palette inks = style::Palette::of(this);
  bar->setStyleSheet(
      QStringLiteral("#vaultFilterBar { background: %1; border-radius: 10px; }"
                     "#vaultFilterBar QPushButton { border: none; border-radius: 8px; padding: 8px;"
                     " font-size: 14px; font-weight: 500; color: %2; background: transparent; }"
                     "#vaultFilterBar QPushButton:checked { background: %3; color: %4; }")
          .arg(style::qss(inks.accentTint), style::qss(inks.body), style::qss(inks.title), style::qss(inks.surface)));
  const std::pair<Filter, QString> segments[] = {{Filter::all, texts.vaultFilterAll()},
                                                 {Filter::lockedOnly, texts.vaultFilterLockedOnly()}};
  for (const auto& [value, label] : segments) {
    auto* segment = new QPushButton(label);
    segment->setObjectName(value == Filter::all ? "vaultFilterAll" : "vaultFilterLockedOnly");
    segment->setCheckable(true);
    segment->setChecked(filter_ == value);
    segment->setCursor(Qt::PointingHandCursor);
    connect(segment, &QPushButton::clicked, this, [this, filter = value] {
      if (filter_ != filter) {
        filter_ = filter;
        storeFilter();
        // Not from inside the clicked button, which the rebuild deletes.
        QMetaObject::invokeMethod(
            this, [this] { rebuildList(); }, Qt::QueuedConnection);
      } else {
        // A click on the current segment unchecks it, because the buttons are checkable and not
        // tied into an exclusive group. Building the bar again from filter_ brings the highlight
        // back.
        rebuildList();
      }
    });
    barLayout->addWidget(segment, 1);
  }
  cardLayout->addWidget(bar);

  const OpenVaultList& open = services.controller().openVaultList();
  // Stable, so names that differ only in case, such as "Work" and "work", keep the order of the
  // vault list and do not swap places between rebuilds.
  std::stable_sort(vaults.begin(), vaults.end(),
                   [](const VaultDescription& a, const VaultDescription& b) { return lowerName(a) < lowerName(b); });
  if (filter_ == Filter::lockedOnly) {
    // Runs after the check for an empty vault list, so an empty result here means that the filter
    // removed the rows, not that there are no vaults.
    std::erase_if(vaults, [&open](const VaultDescription& v) { return open.byId(v.vaultId) != nullptr; });
  }
  if (vaults.empty()) {
    auto* allOpen = textLabel(texts.everyVaultIsOpen(), style::font(14), style::kHintInk);
    allOpen->setObjectName("everyVaultIsOpen");
    allOpen->setAlignment(Qt::AlignCenter);
    cardLayout->addWidget(allOpen);
  } else {
    cardLayout->addWidget(buildTable(texts, vaults));
  }
  cardLayout->addStretch(1);
}

QWidget* VaultsScreen::buildTable(const AppLocalizations& texts, const std::vector<VaultDescription>& rows) {
  const OpenVaultList& open = AppServices::of(this).controller().openVaultList();
  auto* table = new TableFrame();
  table->setObjectName("vaultsTable");
  auto* layout = new QVBoxLayout(table);
  // Leaves the frame's 1 px border free: the rows paint their hover tint and hairline over their
  // full width and would cover it.
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);

  auto* header = new QWidget();
  header->setObjectName("vaultsTableHeader");
  header->setFixedHeight(40);
  auto* headerLayout = new QHBoxLayout(header);
  // The margins, the spacing and the 120 px status column repeat the numbers in buildRow(). They
  // have to change together, or the headings no longer stand above their columns.
  headerLayout->setContentsMargins(16, 0, 8, 0);
  headerLayout->setSpacing(8);
  const QFont headerFont = style::font(13, 600);
  // Small grey texts take the glyph ink: the hint ink reads below 4.5:1 on a card.
  headerLayout->addWidget(textLabel(texts.vaultColumnName(), headerFont, style::kGlyph), 1);
  auto* statusHeader = textLabel(texts.vaultColumnStatus(), headerFont, style::kGlyph);
  statusHeader->setFixedWidth(120);
  headerLayout->addWidget(statusHeader);
  // Where the rows have their menu button.
  auto* menuColumn = new QWidget();
  // A temporary button is made only to measure it, so the empty column stays as wide as the rows'
  // menu button even if that button's size changes.
  menuColumn->setFixedWidth(OstrelKebabButton().sizeHint().width());
  headerLayout->addWidget(menuColumn);
  layout->addWidget(header);

  for (const VaultDescription& vault : rows) {
    // No row is marked as first: the header stands above them all, so the top row needs its
    // hairline too.
    layout->addWidget(buildRow(texts, vault, open.byId(vault.vaultId) != nullptr, false));
  }
  return table;
}

QWidget* VaultsScreen::buildRow(const AppLocalizations& texts, const VaultDescription& vault, bool isOpen, bool first) {
  // A vault being deleted is shown so until its folder is gone, and takes no action.
  const bool deleting = VaultDeletions::of(AppServices::of(this)).isDeleting(vault.vaultId);
  const bool tappable = !vault.vaultId.empty() && !deleting;
  // The handler holds its own copy of the description, since the vector behind `vault` belongs to
  // rebuildList() and is gone by the time of a tap.
  auto* row = new VaultRow(tappable, [this, vault] { openVault(vault); });
  row->setFirst(first);
  row->setObjectName("vaultRow");
  // Lets a row be matched to its vault from outside, as the object name is the same for all rows.
  row->setProperty("vaultId", QString::fromStdString(vault.vaultId));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 0, 8, 0);
  layout->setSpacing(8);

  auto* name = new ElidingLabel(QString::fromStdString(vault.name()));
  name->setTip(ElidingLabel::Tip::always);
  name->setMinimumWidth(40);
  name->setObjectName("vaultRowName");
  style::applyText(name, style::font(15, 500), QColor::fromRgba(style::kTitleInk));
  layout->addWidget(name, 1);
  if (demoIds_.contains(vault.vaultId)) {
    auto* badge = new QLabel(texts.demoBadge());
    badge->setObjectName("vaultRowDemoBadge");
    // The accent on its own tint reads at 2.7:1 only: the title ink on the
    // chosen fill reads in both themes.
    const style::Palette inks = style::Palette::of(this);
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 1px 8px;"
                                        " font-size: 11px; font-weight: 600; }")
                             .arg(style::qss(inks.accentContainer), style::qss(inks.title)));
    // Its own height, not the row's.
    layout->addWidget(badge, 0, Qt::AlignVCenter);
  }

  auto* status = new QWidget();
  status->setObjectName("vaultRowStatus");
  status->setFixedWidth(120);
  auto* statusLayout = new QHBoxLayout(status);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusLayout->setSpacing(6);
  const QRgb color = isOpen ? kOpenGreen : style::kGlyph;
  statusLayout->addWidget(iconLabel(deleting ? "hourglass_empty" : isOpen ? "lock_open" : "lock", color, 16, this));
  auto* statusText = textLabel(deleting ? texts.vaultStatusDeleting()
                               : isOpen ? texts.vaultStatusOpen()
                                        : texts.vaultStatusLocked(),
                               style::font(14, 500), color);
  statusText->setObjectName("vaultRowStatusText");
  statusLayout->addWidget(statusText, 1);
  layout->addWidget(status);

  auto* menu = new OstrelKebabButton();
  menu->setObjectName("vaultRowMenu");
  menu->setToolTip(texts.showMoreOptions());
  QPointer<QWidget> anchor(menu);
  connect(menu, &QAbstractButton::clicked, this, [this, anchor, vault] {
    if (anchor) showRowMenu(anchor, vault);
  });
  layout->addWidget(menu);
  // Disabling the row also disables its children, so the menu button of a vault being deleted
  // cannot be used either.
  if (deleting) row->setEnabled(false);
  return row;
}

// popup() returns at once, so the handlers keep a copy of the vault rather than the reference, and
// the menu deletes itself when it closes.
void VaultsScreen::showRowMenu(QWidget* anchor, const VaultDescription& vault) {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  auto* menu = new QMenu(this);
  menu->setObjectName("vaultRowMenuPopup");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  applyOstrelOverflowMenuStyle(menu);
  const QColor ink = ostrelOverflowMenuItemColor(this);
  menu->addAction(ostrelOverflowMenuItem("open", "lock_open", texts.vaultMenuOpen(), ink, menu));
  menu->addAction(ostrelOverflowMenuItem("reveal", "folder_open", texts.showInFileManager(), ink, menu));
  QAction* remove =
      ostrelOverflowMenuItem("delete", "delete", texts.vaultMenuDelete(), QColor::fromRgba(kDeleteRed), menu);
  remove->setProperty(kDestructiveEntryProperty, true);
  menu->addAction(remove);
  markDestructiveOverflowEntries(menu);
  connect(menu, &QMenu::triggered, this, [this, vault](QAction* action) {
    const QString value = action->data().toString();
    // After the menu has gone, so the dialog that follows gets the focus.
    QMetaObject::invokeMethod(
        this,
        [this, vault, value] {
          if (value == "open") {
            openVault(vault);
          } else if (value == "reveal") {
            revealInFileManager(this, vault.path);
          } else if (value == "delete") {
            deleteVault(vault);
          }
        },
        Qt::QueuedConnection);
  });
  // Its right edge under the button's, inside the window.
  const QMargins shadow = ostrelOverflowMenuShadowMargins(menu);
  // The size hint includes the shadow, which is not part of the visible panel. With a hint of 240
  // and shadows of 10 on both sides the panel is 220 wide; under a button 40 wide it starts at 40
  // - 220 = -180 from the button's left edge, so both right edges meet.
  const int panelWidth = menu->sizeHint().width() - shadow.left() - shadow.right();
  menu->popup(ostrelOverflowMenuPosition(menu,
                                         anchor->mapToGlobal(QPoint(anchor->width() - panelWidth, anchor->height())),
                                         window(), anchor->mapToGlobal(QPoint(0, 0)).y()));
}

// Goes to the items of a vault that is already open, or else unlocks it, hands it to the
// open-vault list and then shows its items. A vault without an id, or one that is being opened or
// deleted, is left alone.
QCoro::Task<> VaultsScreen::openVault(VaultDescription vault) {
  QPointer<VaultsScreen> self(this);
  const QString key = QString::fromStdString(vault.vaultId);
  if (key.isEmpty() || busy_.contains(key)) co_return;
  OpenVaultList& open = AppServices::of(this).controller().openVaultList();
  if (Vault* already = open.byId(vault.vaultId)) {
    AppServices::of(this).shellController().showItemsFocusing(already->idHash());
    co_return;
  }
  // Set before the first wait, so a second tap while the unlock is still running finds the id and
  // returns.
  busy_.insert(key);
  QCoro::Task<UnlockOutcome> unlocking = unlockVault(this, vault);
  UnlockOutcome outcome = co_await std::move(unlocking);
  if (!self) co_return;
  busy_.remove(key);
  // Worked out before the branch because an opened vault can carry a notice too, for instance when
  // its password could not be remembered.
  const QString notice = unlockNoticeText(appTextsOrEnglish(this), outcome);
  if (!outcome.isOpened()) {
    if (!notice.isEmpty()) showErrorSnackBar(this, notice);
    co_return;
  }
  // Read before the move in the next step, after which outcome.vault is null.
  const std::int64_t idHash = outcome.vault->idHash();
  open.openVault(std::move(outcome.vault));
  AppServices::of(this).shellController().showItemsFocusing(idHash);
  // After the switch to the items, so the notice stays in view.
  if (!notice.isEmpty()) showErrorSnackBar(this, notice);
}

// Asks first, then deletes, and reports a folder or secrets that stayed behind. A vault without an
// id has an empty key here, so such vaults share one entry in busy_ and are deleted one at a time.
QCoro::Task<> VaultsScreen::deleteVault(VaultDescription vault) {
  QPointer<VaultsScreen> self(this);
  const QString key = QString::fromStdString(vault.vaultId);
  if (busy_.contains(key)) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const QString name = QString::fromStdString(vault.name());
  QCoro::Task<std::optional<bool>> asking = showRemovalConfirmationDlg(this, texts.no(), texts.allDataWillBeLost(),
                                                                       texts.deleteVaultTitle(name), texts.yes());
  const std::optional<bool> confirmed = co_await std::move(asking);
  // The answer has three states, and `confirmed != true` also holds for an empty optional: a
  // dialog closed without an answer stops the deletion just as "no" does.
  if (!self || confirmed != true) co_return;

  AppServices& services = AppServices::of(this);
  busy_.insert(key);
  // Starts as the failure case, so a worker that throws below leaves it unchanged and the user is
  // told that the folder could not be deleted.
  VaultDeletionOutcome outcome = VaultDeletionOutcome::folderKept;
  if (vault.vaultId.empty()) {
    // No id, no secrets and nothing open: only the folder goes, on a worker.
    auto removeFolder = [folder = vault.path] { deleteVaultFolder(folder); };
    try {
      QCoro::Task<> removing = runOnWorker(std::move(removeFolder));
      co_await std::move(removing);
      outcome = VaultDeletionOutcome::deleted;
    } catch (const std::exception& e) {
      log::warn("vault", std::string("deleting a vault folder failed: ") + e.what());
    }
    // Reads the list again whether or not the removal worked, as a failed one may have taken part
    // of the folder. It goes through `services` and not the screen, which may be gone after the
    // wait.
    services.controller().vaultList().update();
  } else {
    QCoro::Task<VaultDeletionOutcome> deleting = VaultDeletions::of(services).deleteVault(vault.vaultId, vault.path);
    outcome = co_await std::move(deleting);
  }
  if (!self) co_return;
  busy_.remove(key);
  if (outcome == VaultDeletionOutcome::folderKept)
    showErrorSnackBar(this, appTextsOrEnglish(this).couldNotDeleteVault());
  if (outcome == VaultDeletionOutcome::secretsKept)
    showErrorSnackBar(this, appTextsOrEnglish(this).couldNotForgetVaultSecrets());
  // With no vault left open there are no items to show, so the shell is brought to the vaults
  // section.
  if (services.controller().openVaultList().isEmpty()) services.shellController().show(AppSection::vaults);
}

QCoro::Task<> VaultsScreen::createVault() {
  // The new vault is listed, locked; it is not opened here.
  QCoro::Task<std::optional<CreatedVaultResult>> creating = createNewVault(this, false);
  std::optional<CreatedVaultResult> created = co_await std::move(creating);
  // Nothing of the screen is used after the wait, so no QPointer is needed here. The result may be
  // missing or come without a vault, so both are checked before closing.
  if (created && created->vault) created->vault->close();
}

// Two flags follow the flow: demoFlow_ spans the dialog and the creation and keeps a second run
// from starting, while creatingDemo_ is set only after a kind was chosen and changes the button's
// text. Both are cleared at the end, also when the dialog gave no choice.
QCoro::Task<> VaultsScreen::createDemoVault() {
  if (demoFlow_) co_return;
  QPointer<VaultsScreen> self(this);
  demoFlow_ = true;
  showDemoButtonState();
  const std::optional<DemoVaultKind> kind = co_await showChooseDemoVaultDialog(this);
  if (self && kind) {
    creatingDemo_ = true;
    showDemoButtonState();
    co_await createAndOpenDemoVault(this, *kind);
  }
  if (!self) co_return;
  demoFlow_ = false;
  creatingDemo_ = false;
  showDemoButtonState();
}

// Derives the button's whole state from the two flags, so it can be called after any change to
// them and for a newly built button.
void VaultsScreen::showDemoButtonState() {
  if (!demoButton_) return;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  demoButton_->setEnabled(!demoFlow_);
  demoButton_->setText(creatingDemo_ ? texts.creatingDemoVault() : texts.createDemoVault());
}

// Finds out which listed vaults are demos, for the badge in buildRow(). The ids are collected
// before the wait, so the result describes the list as it was at the call; a later change of the
// list starts another read.
QCoro::Task<> VaultsScreen::loadDemoIds() {
  QPointer<VaultsScreen> self(this);
  AppServices* services = &AppServices::of(this);
  std::vector<std::string> ids;
  for (const VaultDescription& vault : services->controller().vaultList().descriptions()) ids.push_back(vault.vaultId);
  std::set<std::string> demos = co_await readDemoVaultIds(services, std::move(ids));
  // An unchanged set ends here, which spares the table a rebuild that would show the same rows.
  if (!self || demos == self->demoIds_) co_return;
  self->demoIds_ = std::move(demos);
  self->rebuildList();
}

}  // namespace ostrel

#include "moc_vaults_screen.cpp"
