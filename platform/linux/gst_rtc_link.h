#pragma once

// The "webrtc" facility on GStreamer's webrtcbin, with the workarounds its
// 1.22 release needs: the offer is made explicitly once the channel exists,
// the answering side's channel handlers are bound inside the data-channel
// callback, every callback is handed to the UI thread, nothing is sent before
// the channel opens or above 64 KiB, TURN credentials are percent-encoded,
// and the SCTP encoder is flushed before teardown so that a dead peer cannot
// block it for minutes.

#include "platform/api/rtc_link.h"

namespace ostrel::platform {

class GstRtcLinkFactory final : public RtcLinkFactory {
 public:
  std::vector<std::string> missingComponents() override;
  bool answersAtOnce() const override;
  std::unique_ptr<RtcLink> create(RtcConfiguration configuration, RtcLinkCallbacks callbacks) override;
};

// The URI webrtcbin takes for a TURN server of the ICE list:
// turn(s)://<user>:<credential>@host:port?transport=…, both percent-encoded;
// empty for a URL that is not TURN.
std::string gstTurnUri(const RtcIceServer& server);
// stun://host:port for a "stun:" URL; empty otherwise.
std::string gstStunUri(const RtcIceServer& server);

}  // namespace ostrel::platform
