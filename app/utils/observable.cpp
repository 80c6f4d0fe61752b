#include "app/utils/observable.h"

#include "moc_observable.cpp"
