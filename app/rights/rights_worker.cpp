#include "app/rights/rights_worker.h"

namespace ostrel {

RightsWorker::RightsWorker(RightsService service) : service_(std::move(service)) {
  pool_.setMaxThreadCount(1);
  pool_.setObjectName("rights");
}

RightsWorker::~RightsWorker() { pool_.waitForDone(); }

}  // namespace ostrel
