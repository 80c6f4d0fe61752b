#include "app/rights/rights_worker.h"

#include "app/utils/worker_pool.h"

namespace ostrel {

RightsWorker::RightsWorker(RightsService service) : service_(std::move(service)) {
  pool_.setMaxThreadCount(1);
  pool_.setObjectName("rights");
  // Started now and kept, as the App's workers are.
  keepWorkerThreads(pool_);
}

RightsWorker::~RightsWorker() { pool_.waitForDone(); }

}  // namespace ostrel
