/*
 * Checks the byte format used for values and method calls, mainly by encoding a value, decoding
 * the bytes and comparing the result. StandardCodec handles single values, including nested lists
 * and maps, and StandardMethodCodec handles calls and responses. Input that cannot be decoded and
 * values that cannot be represented must both raise CodecError instead of giving a partial or
 * altered result.
 */
#include "channels/standard_codec.h"

#include <gtest/gtest.h>

#include <QPoint>
#include <limits>

namespace ostrel::channels {
namespace {

QVariant roundTrip(const QVariant& v) { return StandardCodec::decode(StandardCodec::encode(v)); }

TEST(StandardCodec, RoundTripsEveryType) {
  // expectedType is the type after decoding, which can differ from the one put in: the int 42
  // comes back as LongLong, because integers are decoded as 64-bit.
  struct Case {
    const char* name;
    QVariant value;
    int expectedType;
  };
  // The text case mixes one-, two- and four-byte UTF-8 sequences. The byte array is given its
  // length, 3, because it starts with a zero byte that would otherwise end it at once.
  const std::vector<Case> cases = {
      {"true", true, QMetaType::Bool},
      {"false", false, QMetaType::Bool},
      {"int", 42, QMetaType::LongLong},
      {"int64 max", QVariant::fromValue(std::numeric_limits<qint64>::max()), QMetaType::LongLong},
      {"int64 min", QVariant::fromValue(std::numeric_limits<qint64>::min()), QMetaType::LongLong},
      {"double", 3.25, QMetaType::Double},
      {"text", QString::fromUtf8("Ostrel \xC3\xA9\xF0\x9F\x94\x91"), QMetaType::QString},
      {"empty text", QString(""), QMetaType::QString},
      {"bytes", QByteArray("\x00\x01\xff", 3), QMetaType::QByteArray},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QVariant back = roundTrip(c.value);
    EXPECT_EQ(back.typeId(), c.expectedType);
    if (c.expectedType == QMetaType::LongLong)
      EXPECT_EQ(back.toLongLong(), c.value.toLongLong());
    else
      EXPECT_EQ(back, c.value);
  }
  // A null value stays null and does not turn into an empty string or zero.
  EXPECT_FALSE(roundTrip(QVariant()).isValid());
}

TEST(StandardCodec, RoundTripsNestedListsAndMaps) {
  QVariantMap inner{{"n", 7}, {"none", QVariant()}, {"bytes", QByteArray("ab")}};
  // The last element nests an empty list beside a number, so a list of size zero must not disturb
  // the reading of the 2.5 after it.
  QVariantList list{1, QString("two"), inner, QVariantList{QVariantList{}, 2.5}};
  QVariantMap outer{{"list", list}, {"flag", true}};
  const QVariant back = roundTrip(outer);
  ASSERT_EQ(back.typeId(), QMetaType::QVariantMap);
  const QVariantMap m = back.toMap();
  EXPECT_TRUE(m["flag"].toBool());
  const QVariantList l = m["list"].toList();
  ASSERT_EQ(l.size(), 4);
  EXPECT_EQ(l[1].toString(), "two");
  const QVariantMap in = l[2].toMap();
  EXPECT_EQ(in["n"].toLongLong(), 7);
  EXPECT_FALSE(in["none"].isValid());
  EXPECT_EQ(in["bytes"].toByteArray(), QByteArray("ab"));
  EXPECT_EQ(l[3].toList()[1].toDouble(), 2.5);
}

TEST(StandardCodec, RejectsMalformedInput) {
  const QByteArray good = StandardCodec::encode(QVariantMap{{"k", QString("value")}});
  // Tries every proper prefix, from no bytes to one byte short. The full length is left out
  // because it is valid.
  for (qsizetype n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_THROW(StandardCodec::decode(good.left(n)), CodecError);
  }
  // Decoding must use up the whole input: even one byte after a complete value is an error.
  EXPECT_THROW(StandardCodec::decode(good + QByteArray(1, '\0')), CodecError);
  EXPECT_THROW(StandardCodec::decode(QByteArray(1, char(99))), CodecError);
  // A map whose key is not text.
  QByteArray badKey;
  badKey.append(char(8)).append(char(1)).append(char(1)).append(char(0));
  EXPECT_THROW(StandardCodec::decode(badKey), CodecError);
  // A huge declared size must not allocate or read past the end.
  QByteArray huge;
  huge.append(char(6)).append(QByteArray::fromHex("ffffffffffffffff7f"));
  EXPECT_THROW(StandardCodec::decode(huge), CodecError);
}

TEST(StandardCodec, RejectsDeepNesting) {
  QByteArray deep(300, char(7));  // 300 nested one-element lists
  QByteArray bytes;
  // Each round opens a list that declares one element, and the final byte fills the innermost one.
  // The input is therefore complete, and it is the depth of 300 that gets it rejected.
  for (int i = 0; i < 300; ++i) bytes.append(char(7)).append(char(1));
  bytes.append(char(0));
  EXPECT_THROW(StandardCodec::decode(bytes), CodecError);
}

TEST(StandardCodec, RefusesValuesItCannotCarry) {
  EXPECT_THROW(StandardCodec::encode(QVariant::fromValue(QPoint(1, 2))), CodecError);
  // The largest quint64, 18446744073709551615, does not fit the signed 64-bit integers that
  // decoding returns, so encoding refuses it rather than wrapping it to -1.
  EXPECT_THROW(StandardCodec::encode(QVariant::fromValue(std::numeric_limits<quint64>::max())), CodecError);
}

TEST(StandardMethodCodec, CallsAndResponsesRoundTrip) {
  const MethodCall call =
      StandardMethodCodec::decodeCall(StandardMethodCodec::encodeCall({"setTitle", QString("Ostrel Vault")}));
  EXPECT_EQ(call.method, "setTitle");
  EXPECT_EQ(call.arguments.toString(), "Ostrel Vault");

  auto ok = StandardMethodCodec::decodeResponse(StandardMethodCodec::encodeResponse(MethodResponse::success(5)));
  EXPECT_EQ(ok.kind, MethodResponse::Kind::Success);
  EXPECT_EQ(ok.value.toLongLong(), 5);

  auto err = StandardMethodCodec::decodeResponse(StandardMethodCodec::encodeResponse(
      MethodResponse::error("no_window", "Secondary NSWindow not available", QVariantList{1})));
  EXPECT_EQ(err.kind, MethodResponse::Kind::Error);
  EXPECT_EQ(err.code, "no_window");
  EXPECT_EQ(err.message, "Secondary NSWindow not available");
  EXPECT_EQ(err.details.toList().size(), 1);

  // NotImplemented is encoded as no bytes at all, so an empty reply from a messenger reads as
  // NotImplemented without special handling. A non-empty response must start with a known kind,
  // which the single byte 2 below is not.
  EXPECT_TRUE(StandardMethodCodec::encodeResponse(MethodResponse::notImplemented()).isEmpty());
  EXPECT_EQ(StandardMethodCodec::decodeResponse({}).kind, MethodResponse::Kind::NotImplemented);
  EXPECT_THROW(StandardMethodCodec::decodeResponse(QByteArray(1, char(2))), CodecError);
}

}  // namespace
}  // namespace ostrel::channels
