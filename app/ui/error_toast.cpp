#include "app/ui/error_toast.h"

#include <QString>

#include "app/ui/widgets/ostrel_toast.h"

namespace ostrel {

void showErrorToast(QWidget* context, const Error& error) {
  // A screen that is gone has no one to tell, and must not take down the
  // toast another screen is showing.
  if (context == nullptr) return;
  showErrorSnackBar(context, QString::fromUtf8(error.what()));
}

}  // namespace ostrel
