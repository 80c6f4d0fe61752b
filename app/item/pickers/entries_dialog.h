#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;

namespace ostrel {

class OstrelTextField;

// A multi-select over a list of texts (the item's tags) with a filter that
// typing anywhere in the dialog reaches. Nothing reaches the caller before
// Apply or Clear all.
class EntriesDlg : public QWidget {
  Q_OBJECT
 public:
  EntriesDlg(QStringList entryNames, QStringList selectedEntries, const QString& title, QWidget* parent = nullptr);
  ~EntriesDlg() override;

  const QStringList& selectedEntries() const { return selectedEntries_; }
  // The names shown for the current filter, in the given order.
  QStringList visibleNames() const;
  QLineEdit* filterEdit() const;
  void toggle(const QString& name);
  // Whether the key went to the filter.
  bool handleTypeToFilterKey(QKeyEvent* event);

 private:
  void rebuild();
  void focusFilterAndInsert(const QString& character);

  QStringList entryNames_;
  QStringList selectedEntries_;
  OstrelTextField* filter_;
  QToolButton* clearFilter_;
  QWidget* chips_;
  QLabel* noMatches_;
  QScrollArea* scroll_;
};

// Opens the entries picker: the chosen entries for Apply (the earlier ones
// first, then those ticked, in ticking order), an empty list for Clear all,
// none for the close button, a click outside or Esc.
QCoro::Task<std::optional<QStringList>> showEntriesDlg(QWidget* context, QStringList entryNames,
                                                       QStringList selectedEntries, QString title);

}  // namespace ostrel
