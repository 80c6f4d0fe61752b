#include "app/utils/observable.h"
