#include "app/ui/error_toast.h"

#include <QString>

#include "app/ui/widgets/ostrel_toast.h"

namespace ostrel {

void showErrorToast(QWidget* context, const Error& error) {
  showErrorSnackBar(context, QString::fromUtf8(error.what()));
}

}  // namespace ostrel
