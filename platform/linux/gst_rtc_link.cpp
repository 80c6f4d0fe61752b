// Compiled alone in unity builds: GStreamer's headers use the identifier "signals", a Qt
// macro, so they come before Qt's.
#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "platform/linux/gst_rtc_link.h"

#include <QMetaObject>
#include <QObject>
#include <mutex>
#include <utility>

#include <atomic>

namespace ostrel::platform {
namespace {

// Name given to the channel that the offering side creates in start(). The answering side takes
// the channel it is handed without comparing labels.
constexpr const char* kChannelLabel = "sync_channel";
// 262144 bytes. The type matters: the value goes through the variadic g_object_set, which reads a
// 64-bit argument for this property, so a plain int would be misread.
constexpr guint64 kLowWaterMark = 256 * 1024;
constexpr const char* kRequiredFactories[] = {"webrtcbin", "nicesrc", "nicesink", "dtlsenc", "dtlsdec", "sctpenc",
                                              "sctpdec",   "srtpenc", "srtpdec",  "appsrc",  "rtpbin"};

// Set once GStreamer has been set up (or failed to be).
std::atomic<bool> gstreamerSetUp{false};

// The first call loads the registry, running the plugin scanner: 0.3 s and more.
bool initGstreamer() {
  // A function-local static runs its initializer once, and a second thread calling meanwhile waits
  // for it. Later calls return the stored result, failure included, so a failed setup is not tried
  // again in this process.
  static const bool ok = [] {
    GError* error = nullptr;
    // gst_init_check returns false on failure where gst_init would end the process.
    const bool done = gst_init_check(nullptr, nullptr, &error);
    if (error) g_error_free(error);
    return done;
  }();
  // Set after the static is ready and also when setup failed, since from then on the answer comes
  // without the slow registry load.
  gstreamerSetUp = true;
  return ok;
}

// Keeps the unreserved URI characters and writes any other byte as % and two hex digits, so that a
// ':' or '@' in a user name or password is not taken for a separator. For "a:b", ':' is 0x3A,
// which gives digits 3 and A and the result "a%3Ab".
std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned on purpose: bytes from 0x80 up would be negative in a signed char, and c >> 4 would
  // then index before kHex.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

class GstRtcLink;

// Hands GStreamer's callbacks, from its own threads, to the UI thread. The
// callbacks keep it alive through shared references; once detached it posts
// nothing more. A posted call runs only while its target, a member of the
// link, exists: Qt drops the calls of a receiver that is deleted, and both
// happen on the UI thread.
class Bridge {
 public:
  Bridge(QObject* target, GstRtcLink* link) : target_(target), link_(link) {}
  template <typename F>
  bool post(F&& fn) {
    // Held until the call is queued, so detach() cannot return, and the target cannot be
    // destroyed, while a post is halfway through.
    std::lock_guard lock(mutex_);
    // False tells the caller that fn will not run, so any reference or object meant for it is
    // still the caller's to release.
    if (!target_) return false;
    // Queued even if the caller happens to be on the UI thread, so fn does not run inside a
    // GStreamer callback or under mutex_. The lambda is mutable so that fn can move its captured
    // copies out.
    QMetaObject::invokeMethod(
        target_, [link = link_, fn = std::forward<F>(fn)]() mutable { fn(*link); }, Qt::QueuedConnection);
    return true;
  }
  // Once this returns, no further call gets queued. Those already queued are dropped when the
  // target is destroyed.
  void detach() {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
  }

 private:
  std::mutex mutex_;
  QObject* target_;
  GstRtcLink* link_;
};

using BridgeRef = std::shared_ptr<Bridge>;

// Puts a shared reference on the heap to serve as a callback's user data. Each registration needs
// its own, because the matching destroy notify deletes it.
gpointer refFor(const BridgeRef& bridge) { return new BridgeRef(bridge); }
void unrefBridge(gpointer data, GClosure*) { delete static_cast<BridgeRef*>(data); }
// The same release as unrefBridge, in the one-argument form that promises and the bus handler
// take. Signal closures pass a second argument.
void unrefBridgeNotify(gpointer data) { delete static_cast<BridgeRef*>(data); }
Bridge& bridgeOf(gpointer data) { return **static_cast<BridgeRef*>(data); }

// Declared ahead of GstRtcLink, whose methods register these functions, and defined after it,
// because the bodies call into the complete class. They run on GStreamer's threads and touch the
// link only inside functions given to Bridge::post.
struct Handlers {
  static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data);
  static void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data);
  static void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer data);
  static void onChannelOpen(GstWebRTCDataChannel*, gpointer data);
  static void onChannelClose(GstWebRTCDataChannel*, gpointer data);
  static void onChannelError(GstWebRTCDataChannel*, GError* error, gpointer data);
  static void onChannelString(GstWebRTCDataChannel*, const gchar* text, gpointer data);
  static void onChannelData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data);
  static void onBufferedAmountLow(GstWebRTCDataChannel*, gpointer data);
  static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data);
  static void onOfferCreated(GstPromise* promise, gpointer data);
  static void onRemoteOfferSet(GstPromise* promise, gpointer data);
  static void onAnswerCreated(GstPromise* promise, gpointer data);
};

// Returns the SHA-256 certificate fingerprint of a description as upper-case hex without its
// prefix, or an empty string if there is none. The session-level attribute wins; otherwise the
// first media section that has one supplies it. "sha-256 ab:cd" becomes "AB:CD", so local and
// remote values have the same form.
std::string fingerprintOf(const GstSDPMessage* message) {
  const auto read = [](const gchar* value) -> std::string {
    if (!value) return {};
    std::string text(value);
    if (text.rfind("sha-256 ", 0) != 0) return {};
    // 8 is the length of "sha-256 " with its space.
    text = text.substr(8);
    for (char& c : text) c = static_cast<char>(g_ascii_toupper(c));
    return text;
  };
  if (std::string found = read(gst_sdp_message_get_attribute_val(message, "fingerprint")); !found.empty()) return found;
  for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
    if (std::string found = read(gst_sdp_media_get_attribute_val(media, "fingerprint")); !found.empty()) return found;
  }
  return {};
}

// One peer connection with one data channel, driven from the UI thread. Calls go down to webrtcbin
// as action signals; results come back through Handlers and the bridge as queued calls to the
// methods below. The offering side runs start, onOfferCreated, setLocalDescription, then
// setRemoteDescription with the answer. The answering side runs start, setRemoteDescription with
// the offer, onRemoteOfferSet, createAnswer, setLocalDescription, and gets its channel through
// adoptChannel.
class GstRtcLink final : public RtcLink {
 public:
  GstRtcLink(const RtcConfiguration& configuration, RtcLinkCallbacks callbacks)
      : callbacks_(std::move(callbacks)), bridge_(std::make_shared<Bridge>(&context_, this)) {
    pipe_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipe_ || !webrtc_) {
      // Not yet in a bin, so nothing else would release it. A pipeline that was made stays in
      // pipe_ for teardown(), while valid() is false.
      if (webrtc_) gst_object_unref(webrtc_);
      webrtc_ = nullptr;
      return;
    }
    // The bin takes ownership here, which is why webrtc_ is not unreferenced after this point.
    gst_bin_add(GST_BIN(pipe_), webrtc_);
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (configuration.relayOnly)
      g_object_set(webrtc_, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
    bool stunSet = false;
    for (const RtcIceServer& server : configuration.iceServers) {
      // A server is tried as TURN first, then as STUN. Every TURN server is added, but just the
      // first STUN one is set, and a URL of another scheme is skipped.
      if (const std::string turn = gstTurnUri(server); !turn.empty()) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc_, "add-turn-server", turn.c_str(), &added);
      } else if (const std::string stun = gstStunUri(server); !stun.empty() && !stunSet) {
        g_object_set(webrtc_, "stun-server", stun.c_str(), nullptr);
        stunSet = true;  // webrtcbin takes one
      }
    }
    GstWebRTCICE* ice = nullptr;
    // Reading an object property yields a new reference, released below.
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    if (ice) {
      for (const std::string& address : configuration.localAddresses) {
        gboolean added = FALSE;
        g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
      }
      // The property is looked up first because setting one the agent's class lacks makes GObject
      // log a warning.
      if (!configuration.localAddresses.empty() && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp"))
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
      gst_object_unref(ice);
    }
    // Connected before start() can set the pipeline playing, so no early candidate or state change
    // goes unheard.
    connectElement("on-ice-candidate", G_CALLBACK(Handlers::onIceCandidate));
    connectElement("on-data-channel", G_CALLBACK(Handlers::onDataChannel));
    connectElement("notify::connection-state", G_CALLBACK(Handlers::onConnectionState));
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipe_));
    // A sync handler runs on the thread that posts the message, so errors arrive without a GLib
    // main loop. The handler holds its own bridge reference, freed by the notify.
    gst_bus_set_sync_handler(bus, &Handlers::onBusMessage, refFor(bridge_), &unrefBridgeNotify);
    gst_object_unref(bus);
  }

  ~GstRtcLink() override { teardown(); }
  GstRtcLink(const GstRtcLink&) = delete;
  GstRtcLink& operator=(const GstRtcLink&) = delete;

  // False if construction failed, and again after teardown().
  bool valid() const { return pipe_ && webrtc_; }

  // Works once: further calls return at the first check, also after a failed start. The answering
  // side stops at the connecting state and waits for the remote offer.
  void start(bool initiator) override {
    if (!valid() || started_) return;
    started_ = true;
    if (gst_element_set_state(pipe_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      failed("WebRTC pipeline did not start");
      return;
    }
    setState(RtcLinkState::connecting);
    if (!initiator) return;
    // Reliable and ordered are the defaults. The offer is made by hand once
    // the channel exists: webrtcbin asks for negotiation only before.
    GstStructure* options =
        gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, "protocol", G_TYPE_STRING, "sctp", nullptr);
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(webrtc_, "create-data-channel", kChannelLabel, options, &channel);
    gst_structure_free(options);
    if (!channel) {
      failed("Creating the data channel failed");
      return;
    }
    // Keeps the reference the signal returned; teardown() gives it back.
    channel_ = channel;
    // Bound before the offer is requested, so the handlers are in place before negotiation can
    // open the channel.
    bindChannel(channel_, bridge_, channelHandlers_);
    g_signal_emit_by_name(
        webrtc_, "create-offer", nullptr,
        gst_promise_new_with_change_func(&Handlers::onOfferCreated, refFor(bridge_), &unrefBridgeNotify));
  }

  // Returns false before start(), for a type other than "offer" or "answer", and for text that
  // does not parse. True means the description was handed to webrtcbin, which applies it
  // asynchronously.
  bool setRemoteDescription(const std::string& type, const std::string& sdp) override {
    if (!valid() || !started_) return false;
    const bool isOffer = type == "offer";
    if (!isOffer && type != "answer") return false;
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK || !message) return false;
    // Read now, because the description made next takes ownership of the message and frees it
    // along with itself.
    remoteFingerprint_ = fingerprintOf(message);
    GstWebRTCSessionDescription* description =
        gst_webrtc_session_description_new(isOffer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
    // An offer needs a follow-up, the answer, so its promise carries a callback that also drops
    // the promise. For an answer nothing waits, and the promise is released right after the call.
    GstPromise* promise =
        isOffer ? gst_promise_new_with_change_func(&Handlers::onRemoteOfferSet, refFor(bridge_), &unrefBridgeNotify)
                : gst_promise_new();
    g_signal_emit_by_name(webrtc_, "set-remote-description", description, promise);
    if (!isOffer) gst_promise_unref(promise);
    gst_webrtc_session_description_free(description);
    hasRemote_ = true;
    return true;
  }

  bool hasRemoteDescription() const override { return hasRemote_; }

  void addRemoteCandidate(int mline, const std::string& candidate) override {
    // A negative index must stop here: cast to guint, -1 would become 4294967295.
    if (!valid() || candidate.empty() || mline < 0) return;  // empty: the end-of-candidates mark
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(mline), candidate.c_str());
  }

  // Asks both the link's flag and the channel itself. open_ changes through queued calls and can
  // lag: a channel closed on GStreamer's thread still has open_ set until channelClosed() runs,
  // while ready-state already tells.
  bool isOpen() const override {
    if (!channel_ || !open_) return false;
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel_, "ready-state", &state, nullptr);
    return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
  }

  // Sending before the channel opens crashes webrtcbin: isOpen gates both.
  bool sendText(std::string_view text) override {
    if (text.size() > kMaxMessageBytes || !isOpen()) return false;
    // A string_view need not end in a null byte, which the C call requires.
    const std::string copy(text);
    GError* error = nullptr;
    const bool sent = gst_webrtc_data_channel_send_string_full(channel_, copy.c_str(), &error);
    reportSendError(error);
    return sent;
  }

  bool sendBinary(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > kMaxMessageBytes || !isOpen()) return false;
    // g_bytes_new copies, so the caller's span has to last just for this call.
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GError* error = nullptr;
    const bool sent = gst_webrtc_data_channel_send_data_full(channel_, data, &error);
    g_bytes_unref(data);
    reportSendError(error);
    return sent;
  }

  std::uint64_t bufferedAmount() const override {
    if (!channel_) return 0;
    guint64 amount = 0;
    g_object_get(channel_, "buffered-amount", &amount, nullptr);
    return amount;
  }

  // Empty until setLocalDescription() has run, or if the description held no SHA-256 fingerprint.
  std::string localFingerprint() const override { return localFingerprint_; }
  std::string remoteFingerprint() const override { return remoteFingerprint_; }

  // Closes the channel but leaves the pipeline to the destructor. Sends are refused at once; the
  // closed state is reported later, when on-close arrives as channelClosed().
  void close() override {
    if (isOpen()) gst_webrtc_data_channel_close(channel_);
    open_ = false;
  }

  // ---- on the UI thread, posted by the handlers ----

  // The answering side's channel, its handlers already bound.
  void adoptChannel(GstWebRTCDataChannel* channel, std::vector<gulong> handlers, bool alreadyOpen) {
    // The link keeps its first channel. A further one has its handlers removed and the reference
    // taken in onDataChannel released.
    if (channel_) {
      for (gulong id : handlers) g_signal_handler_disconnect(channel, id);
      g_object_unref(channel);
      return;
    }
    // Takes over the reference from onDataChannel, and the handler ids with it, so teardown() can
    // undo both.
    channel_ = channel;
    channelHandlers_ = std::move(handlers);
    g_object_set(channel_, "buffered-amount-low-threshold", kLowWaterMark, nullptr);
    // Stands in for an on-open that came before the state was read: it fired before the handlers
    // were bound, or its queued call ran while channel_ was still null and was ignored.
    if (alreadyOpen) channelOpened();
  }

  void channelOpened() {
    // Makes a second report harmless, as when both adoptChannel() and a queued on-open lead here.
    if (open_ || !channel_) return;
    // Needed here for the offering side, whose channel does not pass through adoptChannel().
    g_object_set(channel_, "buffered-amount-low-threshold", kLowWaterMark, nullptr);
    // Set before the state change, because the callback may send at once and isOpen() checks this
    // flag.
    open_ = true;
    setState(RtcLinkState::connected);
  }

  void channelClosed() {
    open_ = false;
    // A failure also closes the channel; keeping failed stops the later close from hiding it.
    if (state_ != RtcLinkState::failed) setState(RtcLinkState::closed);
  }

  // Just failed and closed matter here. Connected is reported by channelOpened() instead, since
  // nothing can be sent before the channel is open.
  void connectionState(GstWebRTCPeerConnectionState state) {
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED) failed("WebRTC connection failed");
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED && state_ != RtcLinkState::failed)
      setState(RtcLinkState::closed);
  }

  void failed(const std::string& why) {
    // The reason goes out before the state, so it is known by the time the failure is reported.
    diagnostic(why);
    open_ = false;
    setState(RtcLinkState::failed);
  }

  // Owns the description and frees it on both paths. Applies it to webrtcbin, then passes its text
  // on for the peer.
  void setLocalDescription(GstWebRTCSessionDescription* description, const std::string& type) {
    if (!valid()) {
      gst_webrtc_session_description_free(description);
      return;
    }
    GstPromise* done = gst_promise_new();
    // Candidates found from here on are queued to this thread, behind the running call, so the
    // description callback comes before theirs.
    g_signal_emit_by_name(webrtc_, "set-local-description", description, done);
    gst_promise_unref(done);
    // The fingerprint and text are taken from the description before it is freed below.
    localFingerprint_ = fingerprintOf(description->sdp);
    gchar* text = gst_sdp_message_as_text(description->sdp);
    const std::string sdp = text ? text : "";
    g_free(text);
    gst_webrtc_session_description_free(description);
    if (callbacks_.localDescription) callbacks_.localDescription(type, sdp);
  }

  void createAnswer() {
    if (!valid()) return;
    g_signal_emit_by_name(
        webrtc_, "create-answer", nullptr,
        gst_promise_new_with_change_func(&Handlers::onAnswerCreated, refFor(bridge_), &unrefBridgeNotify));
  }

  const RtcLinkCallbacks& callbacks() const { return callbacks_; }

  void diagnostic(const std::string& message) {
    if (callbacks_.diagnostic) callbacks_.diagnostic(message);
  }

  // Binds the channel's callbacks. For the answering side this runs on
  // GStreamer's thread inside on-data-channel: bound any later, the peer's
  // first messages are lost.
  static void bindChannel(GstWebRTCDataChannel* channel, const BridgeRef& bridge, std::vector<gulong>& ids) {
    const auto bind = [&](const char* name, GCallback callback) {
      // The closure owns one bridge reference, deleted through unrefBridge when the handler is
      // disconnected or the channel goes away.
      ids.push_back(g_signal_connect_data(channel, name, callback, refFor(bridge), &unrefBridge, GConnectFlags{}));
    };
    bind("on-open", G_CALLBACK(Handlers::onChannelOpen));
    bind("on-close", G_CALLBACK(Handlers::onChannelClose));
    bind("on-error", G_CALLBACK(Handlers::onChannelError));
    bind("on-message-string", G_CALLBACK(Handlers::onChannelString));
    bind("on-message-data", G_CALLBACK(Handlers::onChannelData));
    bind("on-buffered-amount-low", G_CALLBACK(Handlers::onBufferedAmountLow));
  }

 private:
  void connectElement(const char* name, GCallback callback) {
    elementHandlers_.push_back(
        g_signal_connect_data(webrtc_, name, callback, refFor(bridge_), &unrefBridge, GConnectFlags{}));
  }

  void setState(RtcLinkState state) {
    // Repeated reports of one state, for instance closed from both the channel and the connection,
    // reach the callback once.
    if (state_ == state) return;
    state_ = state;
    if (callbacks_.stateChanged) callbacks_.stateChanged(state);
  }

  // Takes ownership of the error; null, the case of a successful send, does nothing.
  void reportSendError(GError* error) {
    if (!error) return;
    diagnostic(std::string("Sending on the data channel failed: ") + error->message);
    g_error_free(error);
  }

  // The order matters. Detaching first stops new calls to this link, and clearing the callbacks
  // silences the owner. Handlers are disconnected while their objects still exist. The encoders
  // are flushed before the pipeline stops, since stopping could otherwise block, and the
  // references go last. Members not created are skipped, so a half-built link passes through too.
  void teardown() {
    bridge_->detach();
    callbacks_ = {};
    if (channel_) {
      for (gulong id : channelHandlers_) g_signal_handler_disconnect(channel_, id);
      channelHandlers_.clear();
    }
    if (webrtc_) {
      for (gulong id : elementHandlers_) g_signal_handler_disconnect(webrtc_, id);
      elementHandlers_.clear();
    }
    if (pipe_) {
      flushSctpEncoders();
      gst_element_set_state(pipe_, GST_STATE_NULL);
    }
    if (channel_) g_object_unref(channel_);
    channel_ = nullptr;
    // This releases webrtc_ as well, so its pointer is just cleared.
    if (pipe_) gst_object_unref(pipe_);
    pipe_ = nullptr;
    webrtc_ = nullptr;
  }

  // With data queued to a dead peer the SCTP encoder holds its stream lock
  // while it waits for room, and stopping the pipeline would wait minutes.
  void flushSctpEncoders() {
    // Recursive, because the encoders sit inside webrtcbin and not directly in the pipeline.
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipe_));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
      auto* element = GST_ELEMENT(g_value_get_object(&item));
      GstElementFactory* factory = gst_element_get_factory(element);
      // Compares the factory's name, as an element's own name is generated per instance.
      if (factory && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "sctpenc") == 0) {
        GstIterator* pads = gst_element_iterate_sink_pads(element);
        GValue pad = G_VALUE_INIT;
        while (gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
          // Flush-start is not serialized with the data, so it gets through while the stream lock
          // is held and wakes the waiting encoder.
          gst_pad_send_event(GST_PAD(g_value_get_object(&pad)), gst_event_new_flush_start());
          g_value_reset(&pad);
        }
        g_value_unset(&pad);
        gst_iterator_free(pads);
      }
      // Drops the reference to the element but keeps the value's type for the next round.
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
  }

  // The receiver of posted calls: they run on the thread that created the link. Declared first, it
  // is destroyed last, after the destructor body has detached the bridge.
  QObject context_;
  RtcLinkCallbacks callbacks_;
  BridgeRef bridge_;
  GstElement* pipe_ = nullptr;
  GstElement* webrtc_ = nullptr;  // owned by the pipeline
  // Holds one reference, from create-data-channel or from onDataChannel.
  GstWebRTCDataChannel* channel_ = nullptr;
  std::vector<gulong> channelHandlers_;
  std::vector<gulong> elementHandlers_;
  RtcLinkState state_ = RtcLinkState::created;
  bool started_ = false;
  bool open_ = false;
  bool hasRemote_ = false;
  std::string localFingerprint_;
  std::string remoteFingerprint_;
};

// ---- GStreamer's threads ----

void Handlers::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  // The text belongs to the signal and is gone when it returns, so a copy travels with the call.
  bridgeOf(data).post([mline, text = std::string(candidate ? candidate : "")](GstRtcLink& link) {
    if (link.callbacks().localCandidate && !text.empty())
      link.callbacks().localCandidate(static_cast<int>(mline), text);
  });
}

// Binds the handlers at once, then sends the channel to the UI thread for adoptChannel(). The
// state is read after binding, so an opening before that moment is still noticed.
void Handlers::onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
  const BridgeRef& bridge = *static_cast<BridgeRef*>(data);
  std::vector<gulong> ids;
  GstRtcLink::bindChannel(channel, bridge, ids);
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel, "ready-state", &state, nullptr);
  // The signal lends the channel for its duration; this reference carries it over to the queued
  // call.
  g_object_ref(channel);
  const bool open = state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
  // If the link is already detached nobody adopts the channel, so the handlers and the reference
  // are undone here.
  if (!bridge->post([channel, ids, open](GstRtcLink& link) { link.adoptChannel(channel, ids, open); })) {
    for (gulong id : ids) g_signal_handler_disconnect(channel, id);
    g_object_unref(channel);
  }
}

// The state is read now and posted by value, so the link handles what it was at this notification.
void Handlers::onConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &state, nullptr);
  bridgeOf(data).post([state](GstRtcLink& link) { link.connectionState(state); });
}

void Handlers::onChannelOpen(GstWebRTCDataChannel*, gpointer data) {
  bridgeOf(data).post([](GstRtcLink& link) { link.channelOpened(); });
}

void Handlers::onChannelClose(GstWebRTCDataChannel*, gpointer data) {
  bridgeOf(data).post([](GstRtcLink& link) { link.channelClosed(); });
}

void Handlers::onChannelError(GstWebRTCDataChannel*, GError* error, gpointer data) {
  bridgeOf(data).post([text = std::string(error ? error->message : "unknown")](GstRtcLink& link) {
    // Just a report: the link's state and open_ stay as they are.
    link.diagnostic("Data channel error: " + text);
  });
}

void Handlers::onChannelString(GstWebRTCDataChannel*, const gchar* text, gpointer data) {
  bridgeOf(data).post([copy = std::string(text ? text : "")](GstRtcLink& link) mutable {
    if (link.callbacks().textReceived) link.callbacks().textReceived(std::move(copy));
  });
}

void Handlers::onChannelData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  std::vector<std::uint8_t> copy;
  if (bytes) {
    gsize size = 0;
    const auto* raw = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
    // g_bytes_get_data may return null for zero bytes. An empty message is still delivered, as an
    // empty vector.
    if (raw) copy.assign(raw, raw + size);
  }
  bridgeOf(data).post([copy = std::move(copy)](GstRtcLink& link) mutable {
    if (link.callbacks().binaryReceived) link.callbacks().binaryReceived(std::move(copy));
  });
}

void Handlers::onBufferedAmountLow(GstWebRTCDataChannel*, gpointer data) {
  bridgeOf(data).post([](GstRtcLink& link) {
    if (link.callbacks().bufferedAmountLow) link.callbacks().bufferedAmountLow();
  });
}

GstBusSyncReply Handlers::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    const std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    bridgeOf(data).post([text](GstRtcLink& link) { link.failed("WebRTC error: " + text); });
  }
  // Nothing reads the bus, so messages are dropped here instead of piling up in its queue.
  return GST_BUS_DROP;
}

namespace {

// Uses up the promise and returns a description the caller owns, or null if there was no reply or
// the reply lacks the field. The promise has settled when its callback runs, so the wait returns
// at once.
GstWebRTCSessionDescription* takeDescription(GstPromise* promise, const char* field) {
  GstWebRTCSessionDescription* description = nullptr;
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply && gst_structure_has_field(reply, field))
      gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
  }
  gst_promise_unref(promise);
  return description;
}

// Passes ownership of the description to setLocalDescription(). Null becomes a failure naming the
// type, such as "Creating the WebRTC offer failed".
void postDescription(gpointer data, GstWebRTCSessionDescription* description, std::string type) {
  const bool posted = bridgeOf(data).post([description, type](GstRtcLink& link) {
    if (!description) {
      link.failed("Creating the WebRTC " + type + " failed");
      return;
    }
    link.setLocalDescription(description, type);
  });
  // A detached link did not take the description, so it is freed here.
  if (!posted && description) gst_webrtc_session_description_free(description);
}

}  // namespace

void Handlers::onOfferCreated(GstPromise* promise, gpointer data) {
  postDescription(data, takeDescription(promise, "offer"), "offer");
}

void Handlers::onAnswerCreated(GstPromise* promise, gpointer data) {
  postDescription(data, takeDescription(promise, "answer"), "answer");
}

void Handlers::onRemoteOfferSet(GstPromise* promise, gpointer data) {
  gst_promise_unref(promise);
  // The answer is built from the remote offer, so it is requested from this callback and not right
  // after set-remote-description is emitted.
  bridgeOf(data).post([](GstRtcLink& link) { link.createAnswer(); });
}

}  // namespace

std::string gstTurnUri(const RtcIceServer& server) {
  const std::string& url = server.url;
  std::string scheme;
  if (url.rfind("turn:", 0) == 0)
    scheme = "turn";
  else if (url.rfind("turns:", 0) == 0)
    scheme = "turns";
  else
    return {};
  const std::string rest = url.substr(scheme.size() + 1);
  return scheme + "://" + percentEncode(server.username) + ":" + percentEncode(server.credential) + "@" + rest;
}

std::string gstStunUri(const RtcIceServer& server) {
  // "stuns:" does not match either, since its fifth character is 's' and not ':'.
  if (server.url.rfind("stun:", 0) != 0) return {};
  return "stun://" + server.url.substr(5);
}

// An empty list means the link can be built. A failed setup is reported as one entry, "gstreamer",
// because no factory can be looked up then.
std::vector<std::string> GstRtcLinkFactory::missingComponents() {
  if (!initGstreamer()) return {"gstreamer"};
  std::vector<std::string> missing;
  for (const char* name : kRequiredFactories) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory)
      gst_object_unref(factory);
    else
      missing.emplace_back(name);
  }
  return missing;
}

// Until this is true, missingComponents() and create() may block on the first registry load.
bool GstRtcLinkFactory::answersAtOnce() const { return gstreamerSetUp; }

std::unique_ptr<RtcLink> GstRtcLinkFactory::create(RtcConfiguration configuration, RtcLinkCallbacks callbacks) {
  // Also sets GStreamer up, which must come before the constructor makes any element. Null is
  // returned here for missing components, and below if the elements could not be made.
  if (!missingComponents().empty()) return nullptr;
  auto link = std::make_unique<GstRtcLink>(configuration, std::move(callbacks));
  if (!link->valid()) return nullptr;
  return link;
}

}  // namespace ostrel::platform
