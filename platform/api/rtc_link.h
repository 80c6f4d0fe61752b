#pragma once

// The "webrtc" facility: one peer connection carrying one reliable, ordered
// data channel ("sync_channel"). Every callback arrives on the thread that
// made the link (the UI thread); none arrives after the link is destroyed.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::platform {

struct RtcIceServer {
  std::string url;  // "stun:host:port", "turn:host:port?transport=udp", "turns:…"
  std::string username;
  std::string credential;
};

struct RtcConfiguration {
  std::vector<RtcIceServer> iceServers;
  // Only relayed candidates (TURN).
  bool relayOnly = false;
  // When not empty, candidates are gathered on these addresses only (tests
  // keep everything on loopback).
  std::vector<std::string> localAddresses;
};

enum class RtcLinkState { created, connecting, connected, failed, closed };

struct RtcLinkCallbacks {
  // A local session description to send to the peer ("offer" or "answer").
  std::function<void(const std::string& type, const std::string& sdp)> localDescription;
  std::function<void(int sdpMLineIndex, const std::string& candidate)> localCandidate;
  // connected means the data channel is open and messages can be sent.
  std::function<void(RtcLinkState)> stateChanged;
  std::function<void(std::string text)> textReceived;
  std::function<void(std::vector<std::uint8_t> bytes)> binaryReceived;
  // The queue fell below the low-water mark after being above it.
  std::function<void()> bufferedAmountLow;
  // A diagnostic for the log (never a secret).
  std::function<void(const std::string& message)> diagnostic;
};

class RtcLink {
 public:
  // webrtcbin refuses larger messages; so does this link.
  static constexpr std::size_t kMaxMessageBytes = 65536;

  virtual ~RtcLink() = default;

  // The initiating side creates the data channel and the offer; the other
  // side waits for the offer and receives the channel in band.
  virtual void start(bool initiator) = 0;
  // The peer's offer (answered automatically) or answer; false when the SDP
  // does not read.
  virtual bool setRemoteDescription(const std::string& type, const std::string& sdp) = 0;
  virtual bool hasRemoteDescription() const = 0;
  virtual void addRemoteCandidate(int sdpMLineIndex, const std::string& candidate) = 0;

  virtual bool isOpen() const = 0;
  // False (nothing sent) unless open and at most kMaxMessageBytes.
  virtual bool sendText(std::string_view text) = 0;
  virtual bool sendBinary(std::span<const std::uint8_t> bytes) = 0;
  virtual std::uint64_t bufferedAmount() const = 0;
  // The SHA-256 DTLS fingerprints of the two session descriptions, upper-case
  // "AB:CD:…"; empty until known.
  virtual std::string localFingerprint() const = 0;
  virtual std::string remoteFingerprint() const = 0;
  // Closes the channel; the link stays usable for nothing else.
  virtual void close() = 0;
};

class RtcLinkFactory {
 public:
  virtual ~RtcLinkFactory() = default;
  // The names of the components the stack needs but lacks; empty when ready.
  virtual std::vector<std::string> missingComponents() = 0;
  // False while the first missingComponents() (and create()) still has the
  // stack to load, which takes a while: ask it on a worker until then.
  virtual bool answersAtOnce() const { return true; }
  // Null when the stack cannot run (missingComponents says why).
  virtual std::unique_ptr<RtcLink> create(RtcConfiguration configuration, RtcLinkCallbacks callbacks) = 0;
};

}  // namespace ostrel::platform
