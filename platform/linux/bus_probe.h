#pragma once

// Whether a D-Bus bus answers, asked over a socket of our own with a deadline.
// The D-Bus libraries wait without end for a bus that accepts a connection and
// never answers (QtDBus holds every later connection of the process behind
// it, and waits for it again at exit): nothing connects to a bus through them
// before it has answered here.

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace ostrel::platform {

enum class BusKind { session, system };

// Long enough for a loaded machine's bus; a bus slower than that is taken as absent.
inline constexpr std::chrono::milliseconds kBusProbeTimeout{5000};

// The address the D-Bus libraries would use: the environment's, else the
// usual socket (the session's under XDG_RUNTIME_DIR). Empty when there is none.
std::string busAddress(BusKind kind);

// Empty when the bus at `address` took an authentication and answered a Hello
// before the deadline; else why not. Each ';'-separated entry is tried in
// turn; transports other than Unix sockets are left to the libraries (taken
// as answering). `stop` cuts the wait short (the asker is going away).
std::string probeBus(const std::string& address, std::chrono::milliseconds timeout = kBusProbeTimeout,
                     const std::atomic<bool>* stop = nullptr);

// How long the program's start waits for the buses before its first window.
inline constexpr std::chrono::milliseconds kStartBusWait{700};

// What the start found of each bus.
struct StartBuses {
  bool sessionAnswers = false;
  bool systemAnswers = false;
  // What was set aside and why, one line each.
  std::vector<std::string> lines;
};

// Asks both buses at once, for at most `wait`; a bus that has not answered by
// then is pointed at an address that fails at once, for this process and its
// children: Qt's own users of the session bus (its accessibility bridge asks
// as the first widget changes, on the UI thread) and every library after them
// find no bus instead of waiting on it. Call before any other thread exists
// (it sets the environment).
StartBuses setAsideSilentBuses(std::chrono::milliseconds wait = kStartBusWait);

// For a run whose session bus did not answer at the start, also one that was
// not there yet: Qt connects to the session bus on the UI thread (its
// accessibility bridge as the first widget changes, the portal platform
// theme as it loads), and a bus that comes up silent a moment later would
// hold that thread for good. Points the bridge at an address that fails at
// once and drops a portal theme asked for in the environment; the program's
// own users of the bus ask it off the UI thread and still find a bus that
// comes later. Call before the QApplication and any other thread exist.
// What was changed, one line each.
std::vector<std::string> keepQtOffTheSessionBus();

}  // namespace ostrel::platform
