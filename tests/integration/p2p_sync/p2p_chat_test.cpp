// Two instances of our session stack, through the real npm socket.io server
// on loopback, chat, send files and align their users: lines both ways, a
// file offered, accepted into a folder, received chunk by chunk, written
// under a safe name and only then "Sent" at the sender, a transfer cut off by
// a disconnect leaving nothing behind, and a user mapping applied on both
// sides.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <filesystem>

#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_chat.h"
#include "app/p2p_sync/p2p_sync_session.h"
#include "app/p2p_sync/p2p_user_sync.h"
#include "app/utils/worker_pool.h"
#include "core/crypto/encryption.h"
#include "core/utils/files.h"
#include "platform/linux/gst_rtc_link.h"
#include "tests/support/qt_wait.h"
#include "tests/support/signaling_test_server.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

using testing::waitUntil;
namespace fs = std::filesystem;

// One complete device inside the test process: its own services over a temporary folder and, once
// open() has run, a session with the chat and the user sync on top. The signals of all three are
// recorded in plain fields, which a test polls with waitUntil() while the event loop runs.
struct Peer {
  explicit Peer(std::string name) : deviceName(std::move(name)) {
    AppServices::Options options;
    const fs::path dir = folder.path().toStdString();
    // The path is captured by value, so the callback does not depend on the local variable after
    // the constructor returns.
    options.syncStorageDir = [dir] { return dir; };
    services = std::make_unique<testing::TestServices>(std::move(options));
    // useServer() and trust() dereference the current settings, so the record is loaded before
    // either can be called.
    app().settings().loadRecord();
  }

  AppServices& app() { return **services; }

  void useServer(const QString& url) {
    // The settings are copied, changed and saved as a new object. Whoever still holds the old
    // shared pointer keeps an unchanged one.
    auto settings = std::make_shared<Settings>(*app().settings().settings());
    settings->signalingServers = {{url.toStdString(), false, false}};
    settings->deviceName = deviceName;
    app().settings().saveSettings(settings);
  }

  // Trust goes one way: only this device gains an entry, so a mutual pair takes a call on each
  // side. The peer's identity is built with the settings it has now, which in SetUp() already hold
  // its final name.
  void trust(Peer& peer) {
    const SharedIdentity theirs = peer.app().trustManager().getIdentityForSharing(*peer.app().settings().settings());
    app().trustManager().trustDevice(theirs.deviceId, theirs.deviceName, theirs.certificate, theirs.fingerprint);
  }

  // Builds the layers from the bottom up, because the chat and the user sync take a raw pointer to
  // the session. To open a second time, reset users, chat and session in that order first;
  // otherwise the assignment to session would destroy the old one under a chat that still points
  // to it.
  void open(bool webrtc) {
    P2pSyncSession::Dependencies d;
    // Raw pointers into the services are enough for the session, since the destructor drops the
    // session while the services are still alive.
    AppServices* own = &app();
    d.settings = [own] { return own->settings().settings(); };
    d.saveSettings = [own](std::shared_ptr<Settings> s) { own->settings().saveSettings(std::move(s)); };
    d.signaling = &app().signalingConnections();
    d.coordinator = &app().syncIncomingRequests();
    d.trust = &app().trustManager();
    d.busy = &app().p2pSessionBusy();
    d.clock = &app().clock();
    // Without WebRTC the factory stays unset, and the session has only the relay through the
    // server to carry its messages.
    if (webrtc) d.rtc = std::make_shared<platform::GstRtcLinkFactory>();
    // Only the loopback address is offered, so the link between the two peers stays on this
    // machine. The lambda captures nothing, so its coroutine frame has no captured state that
    // could go away before it finishes.
    d.iceConfiguration = [](QString, bool) -> QCoro::Task<platform::RtcConfiguration> {
      platform::RtcConfiguration configuration;
      configuration.localAddresses = {"127.0.0.1"};
      co_return configuration;
    };
    // With WebRTC the relay may not step in for 60 s, as long as connect() waits for the proof, so
    // a test that asks for the data channel does not slip onto the relay unnoticed. Without it,
    // 200 ms keeps the tests short.
    d.fallbackDelay = webrtc ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(200);
    session = std::make_unique<P2pSyncSession>(std::move(d), P2pSyncSession::Inputs{});
    // Toasts of the session, the chat and the user sync all land in one list, in the order they
    // are shown. Capturing this is sound because the sender is owned by this Peer and is destroyed
    // before the list.
    QObject::connect(session.get(), &P2pSyncSession::toast,
                     [this](const QString& text, P2pToastKind) { toasts.push_back(text); });
    P2pChat::Dependencies c;
    c.trust = &app().trustManager();
    c.clock = &app().clock();
    chat = std::make_unique<P2pChat>(session.get(), c);
    QObject::connect(chat.get(), &P2pChat::toast,
                     [this](const QString& text, P2pToastKind) { toasts.push_back(text); });
    // The id is recorded before accepting, and acceptFile() runs inside the signal itself. By the
    // time a test sees the new offer, an automatic acceptance has therefore already been called.
    QObject::connect(chat.get(), &P2pChat::fileOffered, [this](const QString& id, const QString&, qint64) {
      offers.push_back(id);
      if (acceptInto) chat->acceptFile(id, *acceptInto);
    });
    P2pUserSync::Dependencies u;
    u.rights = &app().rights();
    u.clock = &app().clock();
    u.deviceName = [this] { return deviceName; };
    // The language is looked up at each call, so a change of the field takes effect without
    // reopening. The written return type matters: a deduced one would drop the reference and
    // return a copy.
    u.texts = [this]() -> const AppLocalizations& { return AppLocalizations::lookup(language); };
    users = std::make_unique<P2pUserSync>(session.get(), u);
    QObject::connect(users.get(), &P2pUserSync::toast,
                     [this](const QString& text, P2pToastKind) { toasts.push_back(text); });
    QObject::connect(users.get(), &P2pUserSync::mappingRequested,
                     [this](const std::vector<RightsUser>& local, const std::vector<RightsUser>& remote) {
                       mapping = {local, remote};
                     });
    // Started last, once every signal is connected, so that nothing shown or received early is
    // missed by the records.
    session->start();
  }

  // Finds the first file entry in the given direction. After a second file the same way it still
  // returns the first, so a test with two files has to watch something else, such as offers or
  // activeTransfers().
  const ChatMessage* fileEntry(bool sentByMe) const {
    for (const ChatMessage& m : chat->messages())
      if (m.isFile && m.isSentByMe == sentByMe) return &m;
    return nullptr;
  }
  // Empty both when there is no such entry and when the entry has no status. An empty optional
  // equals no status value, so a waitUntil() on a status simply goes on waiting until the entry
  // appears.
  std::optional<FileTransferStatus> fileStatus(bool sentByMe) const {
    const ChatMessage* entry = fileEntry(sentByMe);
    return entry ? entry->status : std::nullopt;
  }
  // Compares the whole text, not a part of it, over everything shown since the Peer was made;
  // reopening the session does not clear the list.
  bool toasted(const QString& text) const { return std::find(toasts.begin(), toasts.end(), text) != toasts.end(); }

  // Users and chat go before the session they point to. The explicit resets also matter for the
  // records: left to member order, the lists declared below would be destroyed first, and a signal
  // sent during teardown would write into them.
  ~Peer() {
    users.reset();
    chat.reset();
    session.reset();
  }

  std::string deviceName;
  QString language = QStringLiteral("en");
  // Declared before the services, so it is destroyed after them: the folder they store in exists
  // for as long as they do.
  QTemporaryDir folder;
  std::unique_ptr<testing::TestServices> services;
  std::unique_ptr<P2pSyncSession> session;
  std::unique_ptr<P2pChat> chat;
  std::unique_ptr<P2pUserSync> users;
  // The folder where offers are accepted automatically. While it is empty an offer stays open
  // until the test answers it.
  std::optional<QString> acceptInto;
  std::vector<QString> offers;
  std::vector<QString> toasts;
  // The users here first, the peer's second. It stays filled after a sync, so a test that starts
  // another one must empty it before waiting again.
  std::optional<std::pair<std::vector<RightsUser>, std::vector<RightsUser>>> mapping;
};

// Every name in a folder, hidden temporary files included.
std::vector<std::string> namesIn(const QString& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.toStdString())) names.push_back(entry.path().filename());
  // Directory order is unspecified, so the names are sorted to compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Two devices that trust each other and share one server, not yet connected: each test creates its
// users or changes a language first where it needs to, then calls connect().
class P2pChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp() at once, and the test body does not run either.
    if (const std::string why = testing::SignalingTestServer::skipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server.start());
    alice.useServer(server.url());
    bob.useServer(server.url());
    alice.trust(bob);
    bob.trust(alice);
  }

  // Asks a temporary factory which components it lacks; an empty answer means a data channel can
  // be used here.
  static bool webrtcAvailable() { return platform::GstRtcLinkFactory().missingComponents().empty(); }

  // Takes both devices from closed to proven: open, reach the server, get a code from Alice, join
  // with it from Bob. The steps wait for each other because each needs the result of the one
  // before. ASSERT needs a function returning void and leaves only this helper.
  void connect(bool webrtc) {
    alice.open(webrtc);
    bob.open(webrtc);
    ASSERT_TRUE(waitUntil([&] { return alice.session->serverReady() && bob.session->serverReady(); }));
    alice.session->startAsMaster();
    ASSERT_TRUE(waitUntil([&] { return alice.session->sessionCode().has_value(); }));
    bob.session->joinAsSlave(*alice.session->sessionCode());
    // Being joined is not enough: the tests go on only when each side has proven itself to the
    // other. The limit is long for the WebRTC case, and a failure prints the last status of both
    // sides.
    ASSERT_TRUE(waitUntil([&] { return alice.session->peerProven() && bob.session->peerProven(); }, 60000))
        << alice.session->status().toStdString() << " / " << bob.session->status().toStdString();
  }

  // A file of `size` random bytes in Alice's folder.
  QString aliceFile(const std::string& name, std::size_t size) {
    const QString path = files.path() + "/" + QString::fromStdString(name);
    // Random bytes make each chunk different, so swapped or repeated chunks would show in the
    // comparison. Each call replaces content, so compare a received file before making the next
    // one.
    content = generateRandomBytes(size);
    utils::writeFile(path.toStdString(), content);
    return path;
  }

  // Declared first and so destroyed last: both peers close while their server is still running.
  testing::SignalingTestServer server;
  Peer alice{"Alice"};
  Peer bob{"Bob"};
  QTemporaryDir files;
  // Separate from the folder of the files offered, so whatever is found here was put there by
  // Bob's side.
  QTemporaryDir received;
  Bytes content;
};

TEST_F(P2pChatTest, LinesGoBothWaysSealedAndBlankInputSendsNothing) {
  connect(false);
  // Whitespace alone counts as blank. The exact count of two lines on each side below also shows
  // that nothing was sent for it.
  EXPECT_FALSE(alice.chat->sendMessage("   "));
  ASSERT_TRUE(alice.chat->sendMessage("  hello Bob  "));
  ASSERT_TRUE(bob.chat->sendMessage("bonjour Alice ✓"));
  ASSERT_TRUE(waitUntil([&] { return alice.chat->messages().size() == 2 && bob.chat->messages().size() == 2; }));
  const auto& a = alice.chat->messages();
  EXPECT_EQ(a[0].text, "hello Bob");
  EXPECT_TRUE(a[0].isSentByMe);
  EXPECT_EQ(a[1].text, "bonjour Alice ✓");
  EXPECT_FALSE(a[1].isSentByMe);
  // The order is the reverse of Alice's. Each side lists its own line when it sends it, while the
  // other's line arrives only once waitUntil() lets the event loop run.
  EXPECT_EQ(bob.chat->messages()[0].text, "bonjour Alice ✓");
  EXPECT_EQ(bob.chat->messages()[1].text, "hello Bob");
  EXPECT_TRUE(alice.chat->expanded());

  // A text the protocol does not know arrives as a line too.
  bob.session->sendToPeer(ChannelMessage::ofText("plain words"));
  // The text went through Bob's session and not through his chat, so only Alice's list grows.
  ASSERT_TRUE(waitUntil([&] { return alice.chat->messages().size() == 3; }));
  EXPECT_EQ(alice.chat->messages()[2].text, "plain words");
}

TEST_F(P2pChatTest, AFileIsReceivedByIndexWrittenUnderItsNameAndSentOnlyOnceTheReceiverHasIt) {
  // Over the data channel where this machine has one, else over the relay.
  connect(webrtcAvailable());
  // Set before the offer, because the handler reads it at the moment the offer arrives.
  bob.acceptInto = received.path();
  // Over several chunks, the last one short.
  alice.chat->offerFile(aliceFile("report.pdf", 3 * kChunkPayloadMaxBytes + 1000));
  // Waiting on the sender is enough: it completes only after the receiver has the file, so Bob's
  // status and folder can be checked below without another wait.
  ASSERT_TRUE(waitUntil([&] { return alice.fileStatus(true) == FileTransferStatus::completed; }))
      << alice.toasts.size();
  EXPECT_EQ(bob.fileStatus(false), FileTransferStatus::completed);
  // The list includes hidden names, so a temporary file left beside the finished one would fail
  // this too.
  EXPECT_EQ(namesIn(received.path()), std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(utils::readFile((received.path() + "/report.pdf").toStdString()), content);
  EXPECT_TRUE(bob.toasted("File saved: report.pdf\nLocation: " + received.path()));
  EXPECT_EQ(alice.chat->activeTransfers(), 0u);
  EXPECT_EQ(bob.chat->activeTransfers(), 0u);

  // The same name again does not replace the first file.
  alice.chat->offerFile(aliceFile("report.pdf", 10));
  // Both conditions are needed. No transfer is active before the second offer arrives either, so
  // the count of offers shows that it has come, and the zero then shows that it has ended.
  ASSERT_TRUE(waitUntil([&] { return bob.offers.size() == 2 && bob.chat->activeTransfers() == 0; }));
  // The space sorts before the dot, which puts the numbered copy first.
  EXPECT_EQ(namesIn(received.path()), (std::vector<std::string>{"report (1).pdf", "report.pdf"}));
}

TEST_F(P2pChatTest, AHostileFileNameIsSavedAsOnePlainNameInsideTheChosenFolder) {
  connect(false);
  bob.acceptInto = received.path();
  // What a hostile peer could announce: folders, a hidden name, a control character.
  const SharedIdentity bobId = bob.app().trustManager().getIdentityForSharing(*bob.app().settings().settings());
  // Alice's chat is bypassed to announce a name of the test's choosing, so the test seals the
  // payload itself, for the key in Bob's certificate.
  const auto sealed = sealFileForPeer(asBytes("payload"), *certificateX25519Key(bobId.certificate));
  ASSERT_TRUE(sealed);
  alice.session->sendToPeer(ChannelMessage::ofText(toJsonText(json::object{{"type", "file_transfer_request"},
                                                                           {"transferId", "42"},
                                                                           {"fileName", "../../.bashrc\x01"},
                                                                           {"fileSize", 7},
                                                                           {"wrappedKey", sealed->wrappedKey}})));
  // The chunk is held back until Bob has accepted, so it meets a transfer that is ready for it.
  // The announced size of 7 is that of the plain text "payload", not of the sealed bytes.
  ASSERT_TRUE(waitUntil([&] { return bob.fileStatus(false) == FileTransferStatus::accepted; }));
  // The whole sealed file fits one frame: index 0, marked as the last.
  alice.session->sendToPeer(ChannelMessage::ofBytes(encodeChunkFrame(kFileChunkType, "42", 0, true, sealed->sealed)));
  ASSERT_TRUE(waitUntil([&] { return bob.fileStatus(false) == FileTransferStatus::completed; }));
  // Of "../../.bashrc\x01" no folder is left and no leading dot, and the control character has
  // become an underscore. An exact list of one name shows that nothing else was written beside it.
  EXPECT_EQ(namesIn(received.path()), std::vector<std::string>{"bashrc_"});
  const Bytes saved = utils::readFile((received.path() + "/bashrc_").toStdString());
  EXPECT_EQ(std::string(saved.begin(), saved.end()), "payload");
}

TEST_F(P2pChatTest, DuplicateGapAndOversizedChunksFailTheTransferAndWriteNothing) {
  connect(false);
  bob.acceptInto = received.path();
  const SharedIdentity bobId = bob.app().trustManager().getIdentityForSharing(*bob.app().settings().settings());
  // Two full payloads of plain text, so the sealed bytes reach into a third chunk, index 2, which
  // the second case sends as the last.
  const Bytes plain = generateRandomBytes(2 * kChunkPayloadMaxBytes);
  const auto sealed = sealFileForPeer(plain, *certificateX25519Key(bobId.certificate));
  ASSERT_TRUE(sealed);
  struct Case {
    const char* id;
    std::vector<std::pair<std::int64_t, bool>> chunks;  // index, isLast
  };
  const std::vector<Case> cases{
      {"1", {{0, false}, {0, false}}},  // a repeated index
      {"2", {{0, false}, {2, true}}},   // the last one with the middle missing
  };
  // Failed entries stay in Bob's chat, so the expected number grows with each case: 1 after the
  // first, 2 after the second.
  int failed = 0;
  for (const Case& c : cases) {
    alice.session->sendToPeer(ChannelMessage::ofText(toJsonText(json::object{{"type", "file_transfer_request"},
                                                                             {"transferId", c.id},
                                                                             {"fileName", "x.bin"},
                                                                             {"fileSize", plain.size()},
                                                                             {"wrappedKey", sealed->wrappedKey}})));
    // Bob's handler accepts within the offer, so an active transfer here is one that takes chunks.
    // The wait works again for the second case because the first ended at zero.
    ASSERT_TRUE(waitUntil([&] { return bob.chat->activeTransfers() == 1; }));
    for (const auto& [index, last] : c.chunks) {
      // Each frame carries the true bytes for its index, so only the order is wrong. Index 2
      // starts at twice the payload size, exactly the plain size, and its slice is what sealing
      // added. The subtraction is unsigned, so an index must not start beyond the sealed bytes.
      const std::size_t offset = static_cast<std::size_t>(index) * kChunkPayloadMaxBytes;
      const std::size_t length = std::min(kChunkPayloadMaxBytes, sealed->sealed.size() - offset);
      alice.session->sendToPeer(ChannelMessage::ofBytes(
          encodeChunkFrame(kFileChunkType, c.id, index, last, ByteView(sealed->sealed).subspan(offset, length))));
    }
    ASSERT_TRUE(waitUntil([&] { return bob.chat->activeTransfers() == 0; })) << c.id;
    ++failed;
    int count = 0;
    for (const ChatMessage& m : bob.chat->messages()) count += m.status == FileTransferStatus::failed;
    EXPECT_EQ(count, failed) << c.id;
  }
  // Index 0 was taken in both cases before the failure, so this also shows that a started transfer
  // leaves no partial file.
  EXPECT_TRUE(namesIn(received.path()).empty());

  // An announced size over the cap is refused before anything is kept.
  alice.session->sendToPeer(ChannelMessage::ofText(toJsonText(json::object{{"type", "file_transfer_request"},
                                                                           {"transferId", "3"},
                                                                           {"fileName", "huge.bin"},
                                                                           {"fileSize", kMaxP2pFileBytes + 1},
                                                                           {"wrappedKey", sealed->wrappedKey}})));
  // One byte over the limit is enough. The toast is awaited rather than the count, which was
  // already zero before the offer was sent.
  ASSERT_TRUE(waitUntil([&] { return bob.toasted("Refused a file larger than 256 MB"); }));
  EXPECT_EQ(bob.chat->activeTransfers(), 0u);
}

TEST_F(P2pChatTest, ARefusedOfferIsRejectedOnBothSides) {
  connect(false);
  alice.chat->offerFile(aliceFile("notes.txt", 100));
  // Bob has no folder for automatic acceptance in this test, so the offer stays open and Alice's
  // entry is still pending.
  ASSERT_TRUE(waitUntil([&] { return bob.offers.size() == 1; }));
  EXPECT_EQ(alice.fileStatus(true), FileTransferStatus::pending);
  bob.chat->rejectFile(bob.offers.front());
  ASSERT_TRUE(waitUntil([&] { return alice.fileStatus(true) == FileTransferStatus::rejected; }));
  // No wait is needed for Bob: he made the refusal, and Alice has already heard of it.
  EXPECT_EQ(bob.fileStatus(false), FileTransferStatus::rejected);
  EXPECT_TRUE(alice.toasted("File transfer was rejected"));
}

TEST_F(P2pChatTest, ADisconnectInTheMiddleEndsTheTransferAndLeavesNoFileBehind) {
  connect(false);  // over the relay a chunk goes every 10 ms: long enough to cut in
  bob.acceptInto = received.path();
  int chunks = 0;
  QObject::connect(bob.session.get(), &P2pSyncSession::chunkReceived,
                   [&](const QString&, const QString&, qint64, bool, const QByteArray&) {
                     // Compared with == so that chunks already on their way cannot disconnect a
                     // second time. At the third of at least sixteen chunks the transfer is well
                     // under way and far from its end.
                     if (++chunks == 3) alice.session->disconnectPeer();
                   });
  alice.chat->offerFile(aliceFile("big.bin", 16 * kChunkPayloadMaxBytes));
  // The count alone would be reached before Bob notices; the test goes on only once his session
  // has let go of the peer.
  ASSERT_TRUE(waitUntil([&] { return chunks >= 3 && !bob.session->peerDeviceId(); }));
  EXPECT_EQ(alice.chat->activeTransfers(), 0u);
  EXPECT_EQ(bob.chat->activeTransfers(), 0u);
  // Lets work that is already queued run first, so that a file written late would still be found.
  testing::processPendingEvents();
  EXPECT_TRUE(namesIn(received.path()).empty());
}

TEST_F(P2pChatTest, UserListsAreMappedOnTheInitiatorAndAppliedOnBothSides) {
  // Reads the list from the service at each call, so it can be used before and after a sync.
  const auto users = [](Peer& p) { return p.app().rights().service().listUsers(); };
  const RightsUser carol = alice.app().rights().service().createUser("Carol", "Alice");
  const RightsUser dave = bob.app().rights().service().createUser("Dave", "Bob");
  connect(false);
  alice.users->start();
  EXPECT_TRUE(alice.users->isRunning());
  ASSERT_TRUE(waitUntil([&] { return alice.mapping.has_value(); }));
  ASSERT_EQ(alice.mapping->first.size(), 1u);
  ASSERT_EQ(alice.mapping->second.size(), 1u);
  // The lists are seen from Alice: her own users first, then what Bob sent.
  EXPECT_EQ(alice.mapping->second.front().uid, dave.uid);

  // Dave comes to Alice as a new user; Carol goes to Bob.
  alice.users->applyMapping({{std::nullopt, dave.uid, UserSyncDirection::remoteToLocal},
                             {carol.uid, std::nullopt, UserSyncDirection::localToRemote}});
  // In the rows above, the first uid is Alice's and the second Bob's; an empty one has no
  // counterpart yet, so a user is created on that side. Each device applies its own part, so both
  // toasts are awaited.
  ASSERT_TRUE(waitUntil([&] { return alice.toasted("Users synchronized") && bob.toasted("Users synchronized"); }));
  EXPECT_FALSE(alice.users->isRunning());
  const auto aliceUsers = users(alice);
  ASSERT_EQ(aliceUsers.size(), 2u);
  EXPECT_EQ(aliceUsers[1].name, "Dave");
  // The copy on Alice's side remembers the uid Dave has on Bob's.
  EXPECT_EQ(aliceUsers[1].knownUids, std::vector<std::string>{dave.uid});
  const auto bobUsers = users(bob);
  ASSERT_EQ(bobUsers.size(), 2u);
  EXPECT_EQ(bobUsers[1].name, "Carol");

  // A mapping Bob never asked for is not applied.
  const std::size_t before = users(bob).size();
  // Sent once sealed and once as plain text, both after the sync has ended, so Bob is not waiting
  // for either.
  alice.session->sendSealed(buildUserSyncApply({{std::nullopt, dave.uid, UserSyncDirection::localToRemote}}, {}));
  alice.session->sendToPeer(ChannelMessage::ofText(
      toJsonText(buildUserSyncApply({{carol.uid, std::nullopt, UserSyncDirection::localToRemote}}, users(alice)))));
  testing::processPendingEvents();
  // Something that must not happen cannot be waited for. Instead the messages are delivered, the
  // workers are given up to 5 s to finish, and the events they may have posted are handled before
  // the users are counted.
  appWorkers().waitForDone(5000);
  testing::processPendingEvents();
  EXPECT_EQ(users(bob).size(), before);
}

TEST_F(P2pChatTest, AnUnreadableUserListFromThePeerEndsTheUserSyncWithAMessage) {
  connect(false);
  // Only the user sync is removed. The session stays proven, so sendSealed() still works and
  // nothing but the test answers Alice.
  bob.users.reset();  // Bob's side is written by hand below
  alice.users->start();
  ASSERT_TRUE(alice.users->isRunning());
  json::object noUid;
  noUid["name"] = "No uid";
  json::object payload;
  payload["type"] = "user_list_payload";
  payload["users"] = json::array{noUid};
  // Bob agrees first and sends the list second, as a real answer would, so it is the entry without
  // a uid that ends the sync.
  ASSERT_TRUE(bob.session->sendSealed(buildUserSyncResponse()));
  ASSERT_TRUE(bob.session->sendSealed(payload));
  // The button comes back: the owner can ask again.
  ASSERT_TRUE(waitUntil([&] { return !alice.users->isRunning(); }));
  EXPECT_FALSE(alice.mapping.has_value());
  EXPECT_TRUE(alice.toasted("User sync failed: the peer's user list cannot be read"));
}

TEST_F(P2pChatTest, APeerThatCannotReadItsUsersDeclinesInsteadOfLeavingTheSyncWaiting) {
  connect(false);
  // Taken away only after connect(), so the session itself is proven normally and the failure
  // falls on reading the users.
  bob.services->keys->setUnavailable(true);
  alice.users->start();
  ASSERT_TRUE(waitUntil([&] { return !alice.users->isRunning(); }));
  EXPECT_FALSE(alice.mapping.has_value());
  EXPECT_TRUE(alice.toasted("User sync declined"));
}

TEST_F(P2pChatTest, LeavingTheMappingScreenEndsTheUserSyncWithNothingApplied) {
  alice.app().rights().service().createUser("Carol", "Alice");
  connect(false);
  alice.users->start();
  ASSERT_TRUE(waitUntil([&] { return alice.mapping.has_value(); }));
  EXPECT_TRUE(alice.mapping->second.empty());  // Bob has no users
  // Takes effect at once, without a message from the peer, so the next line checks it without a
  // wait.
  alice.users->mappingClosed();
  EXPECT_FALSE(alice.users->isRunning());
  EXPECT_EQ(alice.app().rights().service().listUsers().size(), 1u);
}

// The peer left while the owner chose the rows: the users here are changed,
// the peer's are not, and the owner is told so rather than "Users synchronized".
TEST_F(P2pChatTest, AMappingAppliedAfterThePeerLeftSaysThePeerWasNotUpdated) {
  const RightsUser carol = alice.app().rights().service().createUser("Carol", "Alice");
  connect(false);
  alice.users->start();
  ASSERT_TRUE(waitUntil([&] { return alice.mapping.has_value(); }));
  // The same order as in the destructor, as the first two point to the session.
  bob.users.reset();
  bob.chat.reset();
  bob.session.reset();
  // The rows are applied only after Alice's own session knows that Bob is gone.
  ASSERT_TRUE(waitUntil([&] { return !alice.session->peerProven(); }));
  alice.users->applyMapping({{carol.uid, std::nullopt, UserSyncDirection::localToRemote}});
  const AppLocalizations& en = AppLocalizations::lookup(QStringLiteral("en"));
  // The expected toast is built from two catalogue texts, the reason placed inside the failure
  // message, so a change of wording does not break the test.
  ASSERT_TRUE(waitUntil([&] { return alice.toasted(en.p2pUserSyncFailed(en.p2pNotConnectedToPeer())); }));
  EXPECT_FALSE(alice.toasted("Users synchronized"));
  EXPECT_FALSE(alice.users->isRunning());
}

// Under French every toast of the user sync is French, and a failure on the
// peer shows the catalogue's words for it, never the core's.
TEST_F(P2pChatTest, UserSyncToastsAreInTheWindowLanguageAndAFailureShowsNoRawError) {
  alice.language = bob.language = QStringLiteral("fr");
  const AppLocalizations& fr = AppLocalizations::lookup(QStringLiteral("fr"));
  const RightsUser carol = alice.app().rights().service().createUser("Carol", "Alice");
  alice.open(false);
  // The session is open but has met nobody, so start() answers with its toast at once.
  alice.users->start();
  EXPECT_TRUE(alice.toasted(fr.p2pNotConnectedToPeer()));
  // Closed again from the top down, so that connect() can open Alice anew. Her recorded toasts
  // remain.
  alice.users.reset();
  alice.chat.reset();
  alice.session.reset();
  connect(false);

  alice.users->start();
  ASSERT_TRUE(waitUntil([&] { return alice.mapping.has_value(); }));
  alice.users->applyMapping({{carol.uid, std::nullopt, UserSyncDirection::localToRemote}});
  ASSERT_TRUE(
      waitUntil([&] { return alice.toasted(fr.p2pUsersSynchronized()) && bob.toasted(fr.p2pUsersSynchronized()); }));

  // Bob's users can no longer be written when Alice's mapping arrives.
  alice.mapping.reset();
  // The mapping was emptied just above; otherwise the next wait would be satisfied by the one from
  // the first sync.
  alice.users->start();
  ASSERT_TRUE(waitUntil([&] { return alice.mapping.has_value(); }));
  // Bob has already sent his list by now, so it is the writing of the mapping that fails, not the
  // reading.
  bob.services->keys->setUnavailable(true);
  // Bob's list is not empty here: Carol reached him in the first sync, so there is a front row to
  // take the uid from.
  alice.users->applyMapping({{std::nullopt, alice.mapping->second.front().uid, UserSyncDirection::remoteToLocal}});
  const QString failed = fr.p2pUserSyncFailed(fr.coreErrorSecureStorage());
  // On a failure the last toast Bob showed is printed; the check for an empty list keeps back()
  // valid.
  ASSERT_TRUE(waitUntil([&] { return bob.toasted(failed); }))
      << (bob.toasts.empty() ? "" : bob.toasts.back().toStdString());
}

}  // namespace
}  // namespace ostrel
