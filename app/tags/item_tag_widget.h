#pragma once

#include <QWidget>
#include <boost/json.hpp>

namespace ostrel {

// The item pane for a tag of the Tags tab: the tag, how many items carry it,
// and the rows that rename it or remove it from every item.
class ItemTagWidget : public QWidget {
  Q_OBJECT
 public:
  explicit ItemTagWidget(boost::json::object item, QWidget* parent = nullptr);

 private:
  boost::json::object item_;
};

}  // namespace ostrel
