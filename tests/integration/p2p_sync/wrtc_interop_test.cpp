// Our webrtcbin link against libwebrtc (npm @roamhq/wrtc under node, a peer
// none of us wrote), through the real signalling server on loopback: the
// session's offer, answer and candidates, then text and binary both ways.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

#include "app/signaling/socket_io_client.h"
#include "platform/linux/gst_rtc_link.h"
#include "tests/support/qt_wait.h"
#include "tests/support/signaling_test_server.h"

namespace ostrel {
namespace {

using testing::waitUntil;

// Puts a GStreamer link and a node process into one session on a local signalling server and
// checks that messages cross between them intact. The link's callbacks turn its description and
// candidates into socket events, and the socket's handlers feed the remote ones back into the
// link. The session is created before the peer is started, and the peer's joining makes the link
// begin its offer. Received messages gather in vectors that the test polls through waitUntil and
// then compares.
TEST(WrtcInteropTest, OurLinkTalksToLibwebrtcBothWays) {
  if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (!QFileInfo::exists(testing::testPeersDir() + "/node_modules/@roamhq/wrtc/package.json"))
    GTEST_SKIP() << "tests/peers/node_modules lacks @roamhq/wrtc (run scripts/fetch-test-peers)";
  platform::GstRtcLinkFactory factory;
  if (!factory.missingComponents().empty()) GTEST_SKIP() << "GStreamer's WebRTC plug-ins are missing";
  testing::SignalingTestServer server;
  ASSERT_TRUE(server.start());

  SocketIoClient socket{QUrl(server.url())};
  std::unique_ptr<platform::RtcLink> link;
  std::vector<std::string> texts;
  std::vector<std::vector<std::uint8_t>> binaries;
  platform::RtcLinkCallbacks callbacks;
  callbacks.localDescription = [&](const std::string& type, const std::string& sdp) {
    socket.emitEvent("webrtc_offer", {boost::json::object{{"type", type}, {"sdp", sdp}}});
  };
  callbacks.localCandidate = [&](int mline, const std::string& candidate) {
    socket.emitEvent("webrtc_ice_candidate",
                     {boost::json::object{{"candidate", candidate}, {"sdpMLineIndex", mline}, {"sdpMid", "0"}}});
  };
  callbacks.textReceived = [&](std::string text) { texts.push_back(std::move(text)); };
  callbacks.binaryReceived = [&](std::vector<std::uint8_t> bytes) { binaries.push_back(std::move(bytes)); };
  platform::RtcConfiguration loopback;
  loopback.localAddresses = {"127.0.0.1"};
  link = factory.create(loopback, callbacks);
  ASSERT_TRUE(link);

  // Handlers are registered before connectToServer, so no event can arrive unheard. The link
  // starts only here because an offer sent earlier would find nobody in the session to take it.
  socket.on("peer_joined", [&](const SocketIoClient::Args&, const SocketIoClient::Ack&) { link->start(true); });
  socket.on("webrtc_answer", [&](const SocketIoClient::Args& args, const SocketIoClient::Ack&) {
    const auto& answer = args.front().as_object();
    link->setRemoteDescription("answer", std::string(answer.at("sdp").as_string()));
  });
  socket.on("webrtc_ice_candidate", [&](const SocketIoClient::Args& args, const SocketIoClient::Ack&) {
    const auto& candidate = args.front().as_object();
    const auto* index = candidate.if_contains("sdpMLineIndex");
    link->addRemoteCandidate(index && index->is_int64() ? static_cast<int>(index->as_int64()) : 0,
                             std::string(candidate.at("candidate").as_string()));
  });
  bool created = false;
  socket.on("session_created", [&](const SocketIoClient::Args&, const SocketIoClient::Ack&) { created = true; });
  socket.connectToServer();
  ASSERT_TRUE(waitUntil([&] { return socket.isConnected(); }));
  socket.emitEvent("create_session", {boost::json::object{{"code", "WRTC23"}, {"deviceId", "gst"}}});
  // The peer is handed the same code, WRTC23, through its environment, so the session must exist
  // before that process starts.
  ASSERT_TRUE(waitUntil([&] { return created; }));

  QProcess peer;
  peer.setWorkingDirectory(testing::testPeersDir());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("SERVER", server.url());
  env.insert("CODE", "WRTC23");
  peer.setProcessEnvironment(env);
  peer.start("node", {testing::testPeersDir() + "/wrtc_peer.js"});
  ASSERT_TRUE(peer.waitForStarted(10000));

  ASSERT_TRUE(waitUntil([&] { return link->isOpen(); }, 60000)) << peer.readAllStandardError().toStdString();
  ASSERT_TRUE(waitUntil([&] { return !texts.empty() && !binaries.empty(); }));
  EXPECT_EQ(texts.front(), "from-wrtc");
  EXPECT_EQ(binaries.front(), (std::vector<std::uint8_t>{9, 8, 7}));

  // 60000 bytes do not fit one network packet, so the comparison below also covers splitting and
  // reassembly.
  const std::vector<std::uint8_t> frame(60000, 0x42);
  ASSERT_TRUE(link->sendText("from-gst"));
  ASSERT_TRUE(link->sendBinary(frame));
  // Two of each: the message the peer sent by itself, then ours coming back, which is why back()
  // is compared.
  ASSERT_TRUE(waitUntil([&] { return texts.size() == 2 && binaries.size() == 2; }));
  EXPECT_EQ(texts.back(), "from-gst");
  EXPECT_EQ(binaries.back(), frame);

  // The link goes before the socket, since its callbacks emit on it.
  link.reset();
  socket.disconnectFromServer();
  if (!peer.waitForFinished(10000)) peer.kill();
}

}  // namespace
}  // namespace ostrel
