// gtest main for tests that need a QApplication: offscreen unless told otherwise,
// so test discovery works without a display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <stdlib.h>

#include <QApplication>
#include <QThreadPool>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Every test process gets data, settings and cache homes of its own, removed
// at exit: a test that forgets its sandbox writes there, never into the
// user's vault folder, and two suites running at once never share a socket
// or a vault name there.
class PrivateHomes {
 public:
  PrivateHomes() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-test-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    for (const auto& [variable, folder] :
         {std::pair{"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"}})
      ::setenv(variable, (root_ / folder).c_str(), 1);
  }
  ~PrivateHomes() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  PrivateHomes(const PrivateHomes&) = delete;
  PrivateHomes& operator=(const PrivateHomes&) = delete;

 private:
  std::filesystem::path root_;
};

}  // namespace

int main(int argc, char** argv) {
  const PrivateHomes homes;
  // As the program does (host/main.cpp): no OpenSSL clean-up at exit, which
  // races with pool threads still ending and freeing their OpenSSL state.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // A test's last step may have queued work: a coroutine resumed from the event
  // loop, a widget deleted later. Let it run so the leak check sees only leaks.
  for (int round = 0; round < 5; ++round) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // Pooled workers end while the crypto library is still set up; one that
  // outlived its clean-up at exit would free its thread state twice. The
  // App's own pool is a child of the application.
  for (QThreadPool* pool : app.findChildren<QThreadPool*>(Qt::FindDirectChildrenOnly)) pool->waitForDone();
  QThreadPool::globalInstance()->waitForDone();
  return result;
}
