#include "app/app_lock/app_lock_service.h"

namespace ostrel {

AppLockService& AppLockService::instance() {
  static AppLockService* service = new AppLockService();  // lives for the whole process
  return *service;
}

}  // namespace ostrel
