#pragma once

#include <QString>

class QFrame;

namespace ostrel {

// A white panel with a hairline border and rounded corners, laid out as a
// column (its layout is a QVBoxLayout), as the sync screens group controls.
QFrame* ostrelPanelCard(const QString& objectName);

}  // namespace ostrel
