/*
 * Speaks just enough of the D-Bus protocol over a raw Unix socket to learn whether a bus answers,
 * and changes the process environment when one does not. probeBus splits an address list into
 * entries, and for each Unix socket runs connect, authentication and Hello, with one Deadline
 * bounding every wait. setAsideSilentBuses probes both buses on threads of their own and joins
 * them before it writes the environment. Failures travel as text, empty meaning the bus answered;
 * setAsideSilentBuses compares some of these texts, so their wording is part of the logic.
 */
#include "platform/linux/bus_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::platform {
namespace {

using ProbeClock = std::chrono::steady_clock;

constexpr const char* kSystemBusDefault = "unix:path=/var/run/dbus/system_bus_socket";
// Fails at once (not a folder), in every D-Bus library.
constexpr const char* kSetAsideAddress = "unix:path=/dev/null/silent-bus-set-aside";
// How often a wait looks at `stop`.
constexpr int kStopCheckMs = 100;

// A variable that is set but empty counts as unset for every caller.
std::string envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// D-Bus addresses escape bytes as %xx.
std::string unescapeAddressValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      const std::string hex(value.substr(i + 1, 2));
      char* end = nullptr;
      const long byte = std::strtol(hex.c_str(), &end, 16);
      // Both characters must have been read as hex: "%2f" becomes "/", while "%4g" stops after one
      // digit and its '%' is copied as it stands.
      if (end == hex.c_str() + 2) {
        out.push_back(static_cast<char>(byte));
        // Skips the two digits; the loop's own step skips the '%'.
        i += 2;
        continue;
      }
    }
    out.push_back(value[i]);
  }
  return out;
}

// A path names a file and ends at a NUL; an abstract name has no file, starts with a NUL byte and
// is delimited by its length alone.
struct UnixTarget {
  std::string name;
  bool abstract = false;
};

// The Unix socket of one address entry ("unix:path=..." or
// "unix:abstract=..."); none for another transport.
std::optional<UnixTarget> unixTargetOf(std::string_view entry) {
  constexpr std::string_view kUnix = "unix:";
  if (entry.substr(0, kUnix.size()) != kUnix) return std::nullopt;
  std::string_view rest = entry.substr(kUnix.size());
  // Keys other than the two below are passed over, so "unix:guid=1f,path=/run/bus" yields
  // /run/bus; the first path or abstract key wins.
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view pair = rest.substr(0, comma);
    // Without the npos case, npos + 1 would wrap to 0 and the same pair would be read forever.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = pair.substr(0, equals);
    const std::string value = unescapeAddressValue(pair.substr(equals + 1));
    if (key == "path") return UnixTarget{value, false};
    if (key == "abstract") return UnixTarget{value, true};
  }
  return std::nullopt;
}

// The end is fixed at construction, so successive waits share one budget: of 700 ms, a connect
// that takes 200 leaves 500 for all the rest. The stop flag is borrowed and must outlive this
// object.
class Deadline {
 public:
  Deadline(std::chrono::milliseconds timeout, const std::atomic<bool>* stop)
      : end_(ProbeClock::now() + timeout), stop_(stop) {}

  // Waits until the socket is ready for `events`; false at the deadline or on a stop.
  bool wait(int fd, short events) const {
    for (;;) {
      if (stop_ != nullptr && stop_->load()) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - ProbeClock::now()).count();
      if (left <= 0) return false;
      pollfd entry{fd, events, 0};
      // With a stop flag, 250 ms left are slept as about 100, 100 and 50, the flag being read in
      // between. A slice that runs out is no failure; the loop goes round and measures the time
      // again.
      const int slice =
          stop_ != nullptr ? std::min<int>(int(left), kStopCheckMs) : int(std::min<long long>(left, 60000));
      const int ready = ::poll(&entry, 1, slice);
      // Errors and hang-ups count as ready too, so true does not promise success: the caller's
      // next socket call finds out.
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  // Tells a stop from a passed deadline, as wait() returns false for both.
  bool stopped() const { return stop_ != nullptr && stop_->load(); }

 private:
  ProbeClock::time_point end_;
  const std::atomic<bool>* stop_;
};

// Sole owner of the descriptor; a copy would close it twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool sendAll(int fd, std::string_view data, const Deadline& deadline) {
  while (!data.empty()) {
    // A bus that hangs up must give an error here; without MSG_NOSIGNAL the SIGPIPE could end the
    // process.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(std::size_t(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && deadline.wait(fd, POLLOUT)) continue;
    return false;
  }
  return true;
}

// Reads until `enough` says the bytes so far suffice; false at the deadline or the end of the stream.
template <typename Enough>
bool readUntil(int fd, std::string& received, const Deadline& deadline, Enough enough) {
  char chunk[512];
  while (!enough(received)) {
    if (!deadline.wait(fd, POLLIN)) return false;
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got > 0) {
      received.append(chunk, std::size_t(got));
      continue;
    }
    // Goes back to the wait, so even a false wake-up stays bound by the deadline.
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return false;
  }
  return true;
}

// Lowest byte first, to match the 'l' that opens the message: 110 becomes 6e 00 00 00.
void appendUint32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Alignment counts from the start of the message, and `base` is where `out` begins in it: base 16
// with 30 bytes is offset 46, so two zeros are added.
void padTo(std::string& out, std::size_t base, std::size_t alignment) {
  while ((base + out.size()) % alignment != 0) out.push_back('\0');
}

// The bus's Hello call, little-endian, serial 1, no body.
std::string helloMessage() {
  constexpr std::size_t kFieldsStart = 16;
  std::string fields;
  // A field is its code, a one-letter type signature, then the length, text and closing NUL; the
  // length leaves the NUL out. Padding goes before a field, never after the last one, because the
  // array length must not count it.
  const auto field = [&fields](char code, char type, std::string_view value) {
    padTo(fields, kFieldsStart, 8);
    fields.push_back(code);
    fields.push_back('\1');
    fields.push_back(type);
    fields.push_back('\0');
    padTo(fields, kFieldsStart, 4);
    appendUint32(fields, std::uint32_t(value.size()));
    fields.append(value);
    fields.push_back('\0');
  };
  field('\1', 'o', "/org/freedesktop/DBus");
  field('\6', 's', "org.freedesktop.DBus");
  field('\2', 's', "org.freedesktop.DBus");
  field('\3', 's', "Hello");
  // Little-endian, method call, no flags, protocol version 1. The zero flags matter: they leave
  // the reply wanted, and the probe waits for it.
  std::string message{'l', '\1', '\0', '\1'};
  appendUint32(message, 0);  // body length
  appendUint32(message, 1);  // serial
  // The four fields take 110 bytes, which is the number written; with the 16 before them that
  // makes 126, and the padding below brings the message to 128.
  appendUint32(message, std::uint32_t(fields.size()));
  message += fields;
  padTo(message, 0, 8);
  return message;
}

std::string hexOf(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    out.push_back(kDigits[(static_cast<unsigned char>(c) >> 4) & 0xf]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xf]);
  }
  return out;
}

std::string probeUnixSocket(const UnixTarget& target, const Deadline& deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Keeps a byte for a closing NUL, and one more for the leading NUL of an abstract name: with
  // Linux's 108 bytes, 107 for a path and 106 for an abstract name.
  const std::size_t room = sizeof(address.sun_path) - (target.abstract ? 1 : 0) - 1;
  if (target.name.empty() || target.name.size() > room) return "the bus's socket name does not fit";
  std::memcpy(address.sun_path + (target.abstract ? 1 : 0), target.name.data(), target.name.size());
  // Every counted byte belongs to an abstract name, so a trailing NUL would name another socket; a
  // path counts its terminator.
  const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + (target.abstract ? 1 : 0) + target.name.size() +
                                     (target.abstract ? 0 : 1));

  const Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return std::string("no socket: ") + std::strerror(errno);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return std::string("cannot connect: ") + std::strerror(errno);
    if (!deadline.wait(socket.fd(), POLLOUT)) return "the bus does not accept the connection";
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) return std::string("cannot connect: ") + std::strerror(error);
  }

  // The protocol wants one NUL byte before the text, built by count because a literal would end at
  // it. The user id goes as hex of its decimal digits: 1000 becomes 31303030.
  const std::string auth = std::string(1, '\0') + "AUTH EXTERNAL " + hexOf(std::to_string(::geteuid())) + "\r\n";
  if (!sendAll(socket.fd(), auth, deadline)) return "the bus does not take the authentication";
  std::string received;
  const auto hasLine = [](const std::string& bytes) { return bytes.find("\r\n") != std::string::npos; };
  if (!readUntil(socket.fd(), received, deadline, hasLine)) return "the bus does not answer the authentication";
  // Another mechanism may still be accepted: the bus speaks, the libraries go on from here.
  if (received.rfind("OK ", 0) != 0) return {};

  // BEGIN ends the text phase and binary messages follow it directly, so both go out together.
  if (!sendAll(socket.fd(), "BEGIN\r\n" + helloMessage(), deadline)) return "the bus does not take the Hello call";
  // Left in place, the OK line would count towards the 16 bytes awaited next.
  received.clear();
  const auto hasHeader = [](const std::string& bytes) { return bytes.size() >= 16; };
  if (!readUntil(socket.fd(), received, deadline, hasHeader)) return "the bus does not answer the Hello call";
  // A method return or an error: either way the bus answers.
  if (received[1] != '\2' && received[1] != '\3') return "the bus answers the Hello call with something else";
  return {};
}

}  // namespace

std::string busAddress(BusKind kind) {
  if (kind == BusKind::system) {
    const std::string given = envOrEmpty("DBUS_SYSTEM_BUS_ADDRESS");
    return given.empty() ? std::string(kSystemBusDefault) : given;
  }
  const std::string given = envOrEmpty("DBUS_SESSION_BUS_ADDRESS");
  if (!given.empty()) return given;
  const std::string runtime = envOrEmpty("XDG_RUNTIME_DIR");
  if (runtime.empty()) return {};
  const std::string socket = runtime + "/bus";
  // A missing socket gives an empty address, which setAsideSilentBuses takes as no bus at all and
  // leaves the environment alone.
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
  return "unix:path=" + socket;
}

std::string probeBus(const std::string& address, std::chrono::milliseconds timeout, const std::atomic<bool>* stop) {
  if (address.empty()) return "no bus address";
  const Deadline deadline(timeout, stop);
  // Stays the answer when the list holds nothing but semicolons; otherwise the last entry's
  // failure is returned.
  std::string failure = "no usable bus address";
  std::string_view rest = address;
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(';');
    const std::string_view entry = rest.substr(0, semicolon);
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    if (entry.empty()) continue;
    const std::optional<UnixTarget> target = unixTargetOf(entry);
    // Also reached by a Unix entry with neither a path nor an abstract name; later entries are
    // then not tried.
    if (!target) return {};
    failure = probeUnixSocket(*target, deadline);
    if (failure.empty()) return {};
    if (deadline.stopped()) return "given up";
  }
  return failure;
}

StartBuses setAsideSilentBuses(std::chrono::milliseconds wait) {
  struct Asked {
    BusKind kind;
    const char* variable;
    std::string address;
    std::string failure;
  };
  // The order matters: index 0 is read as the session and 1 as the system below. The preset
  // failure remains for a bus without an address, which gets no probe.
  Asked asked[] = {{BusKind::session, "DBUS_SESSION_BUS_ADDRESS", busAddress(BusKind::session), "no bus address"},
                   {BusKind::system, "DBUS_SYSTEM_BUS_ADDRESS", busAddress(BusKind::system), "no bus address"}};
  {
    // Each probe ends by its own deadline.
    std::vector<std::jthread> probes;
    for (Asked& a : asked) {
      if (a.address.empty()) continue;
      // Each thread writes only its own element, and the vector joins them all at the end of this
      // block, before `asked` is read or the environment changed.
      probes.emplace_back([&a, wait] { a.failure = probeBus(a.address, wait); });
    }
  }
  StartBuses found;
  found.sessionAnswers = asked[0].failure.empty();
  found.systemAnswers = asked[1].failure.empty();
  // Sets aside a bus that failed in some other way than the ones skipped here, for instance by not
  // answering Hello. After "cannot connect: Connection refused" the variable stays as it was,
  // though the bus is still reported as not answering.
  for (const Asked& a : asked) {
    // Not there at all: the libraries find that out as fast themselves.
    if (a.failure.empty() || a.failure.rfind("cannot connect", 0) == 0 || a.failure == "no bus address") continue;
    ::setenv(a.variable, kSetAsideAddress, 1);
    found.lines.push_back(std::string(a.kind == BusKind::session ? "the session bus" : "the system bus") + " at " +
                          a.address + " set aside for this run: " + a.failure);
  }
  return found;
}

std::vector<std::string> keepQtOffTheSessionBus() {
  std::vector<std::string> lines;
  // Qt 6.4's bridge connects to the bus named here instead of asking the
  // session bus for it; one set by hand is the user's.
  if (envOrEmpty("AT_SPI_BUS_ADDRESS").empty()) {
    ::setenv("AT_SPI_BUS_ADDRESS", kSetAsideAddress, 1);
    lines.emplace_back("no accessibility bus for this run: the session bus did not answer at the start");
  }
  // The portal theme connects to the session bus as it loads; Qt picks the
  // desktop's own theme instead.
  const std::string theme = envOrEmpty("QT_QPA_PLATFORMTHEME");
  // Only these exact names are dropped; any other theme stays and adds no line.
  if (theme == "xdgdesktopportal" || theme == "flatpak" || theme == "snap") {
    ::unsetenv("QT_QPA_PLATFORMTHEME");
    lines.push_back("the platform theme " + theme +
                    " left out of this run: the session bus did not answer at the start");
  }
  return lines;
}

}  // namespace ostrel::platform
