/*
 * Checks the framing, the answer JSON and the entry ids that pass between the browser extension
 * and the application. Frames are built by hand with frameOf, a four-byte length followed by the
 * body, so the encoder and the decoder are each compared with bytes that neither of them made. The
 * later tests fix the exact member order of answers and the text form of a vault and item pair.
 */
#include "core/bridge/extension_protocol.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace ostrel::bridge {
namespace {

std::string header(std::uint32_t length) {
  std::string h(4, '\0');
  // Shifting by 8 * i puts the low byte first: a length of 300 (0x012C) becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) h[i] = static_cast<char>(length >> (8 * i));
  return h;
}

std::string frameOf(std::string_view body) {
  return header(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

std::string asText(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(ExtensionFrameTest, EncodesALittleEndianLengthAndCompactJson) {
  const Bytes frame = encodeFrame(json::object{{"v", 1}, {"op", "hello_ack"}});
  EXPECT_EQ(asText(frame), frameOf(R"({"v":1,"op":"hello_ack"})"));
}

TEST(ExtensionFrameTest, RefusesToEncodeABodyOverTheLimit) {
  // The text alone already fills the limit, so the JSON around it pushes the body over.
  const std::string big(kMaxFrameBody, 'x');
  EXPECT_THROW(encodeFrame(json::object{{"d", big}}), Error);
  // Exactly the limit: {"d":"…"} is 8 bytes of framing around the text.
  EXPECT_EQ(encodeFrame(json::object{{"d", std::string(kMaxFrameBody - 8, 'x')}}).size(),
            kFrameHeaderSize + kMaxFrameBody);
}

TEST(ExtensionFrameTest, ReadsFramesSplitAnywhereAndSeveralInOneRead) {
  const std::string stream = frameOf(R"({"op":"a"})") + frameOf(R"({"op":"b"})") + frameOf(R"({"op":"c"})");
  // Each frame here is 4 + 10 bytes and the stream 42. Steps of 1 and 3 cut through the header, 7
  // ends a read exactly on a frame boundary at 14, and the full size delivers all three frames in
  // one read.
  for (std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(7), stream.size()}) {
    ExtensionFrameDecoder decoder;
    std::vector<std::string> ops;
    for (std::size_t at = 0; at < stream.size(); at += step) {
      decoder.add(std::string_view(stream).substr(at, step));
      while (std::optional<json::object> frame = decoder.readFrame()) ops.emplace_back(frame->at("op").as_string());
    }
    EXPECT_EQ(ops, (std::vector<std::string>{"a", "b", "c"})) << "step " << step;
    EXPECT_EQ(decoder.buffered(), 0u);
  }
}

TEST(ExtensionFrameTest, ABodyOfExactlyTheLimitIsRead) {
  std::string body = R"({"d":")" + std::string(kMaxFrameBody - 8, 'x') + R"("})";
  ExtensionFrameDecoder decoder;
  decoder.add(frameOf(body));
  EXPECT_TRUE(decoder.readFrame());
}

TEST(ExtensionFrameTest, BadFramesFail) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The first case supplies a header and nothing else, so the decoder has to refuse on the length
  // alone and not wait for the body.
  const Case cases[] = {
      {"over the limit, before any body byte", header(kMaxFrameBody + 1)},
      {"empty body", header(0)},
      {"array", frameOf("[1,2]")},
      {"not UTF-8", frameOf("{\"a\":\"\xc3\x28\"}")},
      {"not JSON", frameOf("{oops")},
  };
  for (const Case& c : cases) {
    ExtensionFrameDecoder decoder;
    decoder.add(c.bytes);
    EXPECT_THROW(decoder.readFrame(), FormatError) << c.name;
  }
}

TEST(ExtensionResponseTest, WritesIdStatusThenResultOrError) {
  EXPECT_EQ(toJsonText(ExtensionResponse::ok({{"ts", 5}}).toJson("9")),
            R"({"id":"9","status":"ok","result":{"ts":5}})");
  EXPECT_EQ(toJsonText(ExtensionResponse::failure("locked", "No vaults are open.").toJson("0")),
            R"({"id":"0","status":"error","error":{"code":"locked","message":"No vaults are open."}})");
}

TEST(EntryIdTest, ParsesOnlyTwoIntegersAroundTheFirstColon) {
  EXPECT_EQ(encodeEntryId(7, 12), "7:12");
  // Leading zeros are accepted, so "7:12" and "7:012" are two texts for one entry. "7:12:3" fails
  // because what follows the first colon, "12:3", is not an integer.
  EXPECT_EQ(parseEntryId("7:12"), (ParsedEntryId{7, 12}));
  EXPECT_EQ(parseEntryId("-3:12"), (ParsedEntryId{-3, 12}));
  EXPECT_EQ(parseEntryId("7:012"), (ParsedEntryId{7, 12}));
  for (const char* bad : {"12", ":12", "a:12", "7:12:3", "7:", "7: 12", ""}) EXPECT_FALSE(parseEntryId(bad)) << bad;
}

}  // namespace
}  // namespace ostrel::bridge
