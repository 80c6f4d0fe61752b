/*
 * Writes a setting to the key store on a worker, one job at a time, and copies it into the
 * settings in memory once stored. write() starts a job or parks its value, and finished() starts
 * the parked value or ends the burst.
 */
#include "app/app/default_site_writer.h"

#include <QFutureWatcher>
#include <QtConcurrent>
#include <utility>

#include "app/utils/worker_pool.h"
#include "core/settings/settings_service.h"
#include "core/utils/text.h"

namespace ostrel {

DefaultSiteWriter::DefaultSiteWriter(SettingsService& settings, QObject* parent)
    : QObject(parent), settings_(settings) {}

void DefaultSiteWriter::write(std::optional<std::string> site, Refused onRefused) {
  onRefused_ = std::move(onRefused);
  if (running_) {
    // Replaces any parked value: with "a" being stored, "ab" then "abc" leads to just one more
    // write, of "abc".
    waiting_ = std::move(site);
    return;
  }
  start(std::move(site));
}

void DefaultSiteWriter::start(std::optional<std::string> site) {
  running_ = true;
  std::optional<std::string> value = utils::trimmedNonBlank(site);
  auto* watcher = new QFutureWatcher<std::exception_ptr>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, value] {
    watcher->deleteLater();
    finished(value, watcher->result());
  });
  watcher->setFuture(QtConcurrent::run(&appWorkers(), [job = settings_.passphraseDerivationSiteWrite(std::move(site))] {
    try {
      job();
      return std::exception_ptr();
    } catch (...) {
      // The error travels back as the job's result, so finished() can judge it on the UI thread.
      return std::current_exception();
    }
  }));
}

void DefaultSiteWriter::finished(const std::optional<std::string>& site, std::exception_ptr failure) {
  if (!failure) settings_.setLoadedPassphraseDerivationSite(site);
  if (waiting_) {
    // A refusal that a newer value follows is not shown: only the outcome of
    // the last write is.
    std::optional<std::string> next = std::move(*waiting_);
    waiting_.reset();
    start(std::move(next));
    return;
  }
  running_ = false;
  // Taken out first, so the handler may call write() without losing the new one.
  Refused onRefused = std::move(onRefused_);
  onRefused_ = nullptr;
  if (failure && onRefused) onRefused(failure);
  emit idle();
}

}  // namespace ostrel

#include "moc_default_site_writer.cpp"
