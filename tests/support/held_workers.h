#pragma once

#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace ostrel::testing {

// Holds `count` workers of a pool until release(), so a test sees the state
// before the pool's next job runs. Jobs queued before these run first: once
// started() reaches the count, they are over.
class HeldWorkers {
 public:
  explicit HeldWorkers(QThreadPool& pool, int count = 1) {
    for (int i = 0; i < count; ++i)
      pool.start([gate = gate_] {
        ++gate->started;
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
      });
  }
  HeldWorkers(const HeldWorkers&) = delete;
  HeldWorkers& operator=(const HeldWorkers&) = delete;
  ~HeldWorkers() { release(); }
  void release() {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->open = true;
    }
    gate_->opened.notify_all();
  }
  int started() const { return gate_->started; }

 private:
  // Shared with the held jobs, which may wake after this object is gone.
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> started{0};
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace ostrel::testing
