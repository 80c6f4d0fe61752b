#pragma once

// Carries a pairing request from the bridge to the user's answer: through
// the dialog opener that start-up binds, or, before that, in a queue that
// the binding hands over. One request is asked at a time.

#include <QCoro/QCoroTask>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

struct ExtensionPairRequest {
  std::string extensionId;
  std::string browser;
  std::string label;
  std::string sasFingerprint;
};

class ExtensionPairCoordinator : public QObject {
  Q_OBJECT
 public:
  // True only when the user accepted. May fail with the opener's failure.
  using Opener = std::function<QCoro::Task<bool>(ExtensionPairRequest)>;

  using QObject::QObject;
  // Requests still waiting are answered false.
  ~ExtensionPairCoordinator() override;

  // True when the user accepted; a request waits while no opener is bound.
  QCoro::Task<bool> requestUserDecision(ExtensionPairRequest request);
  // Installs the opener and shows the queued requests; a failing opener
  // answers them false.
  void bindShowPairDialog(Opener opener);
  bool isBound() const noexcept { return static_cast<bool>(opener_); }
  // A request is waiting for the user's answer.
  bool busy() const noexcept { return asking_ > 0; }

 signals:
  void answered();

 private:
  struct Pending {
    ExtensionPairRequest request;
    std::optional<bool> answer;
  };
  QCoro::Task<> answerQueued(std::shared_ptr<Pending> pending);

  Opener opener_;
  std::deque<std::shared_ptr<Pending>> queue_;
  int asking_ = 0;
};

}  // namespace ostrel
