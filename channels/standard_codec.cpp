/*
 * Encodes QVariant trees as bytes and reads them back: one tag byte, then a fixed 8-byte number,
 * or a size or count followed by its content. Containers recurse through writeValue and readValue,
 * which share a depth limit. Readers advance a common position, so a method call is simply two
 * values in a row, and a response is one envelope byte followed by its values. Malformed input
 * throws CodecError, and the whole-message decoders also require every byte to be used.
 */
#include "channels/standard_codec.h"

#include <QtEndian>
#include <cstring>
#include <limits>

namespace ostrel::channels {
namespace {

// These numbers are the wire format: both sides must agree on them, so changing one breaks
// messages from the other side.
enum Tag : char {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt64 = 3,
  kDouble = 4,
  kText = 5,
  kBytes = 6,
  kList = 7,
  kMap = 8,
};

// The top value has depth 0, so depth 256 still passes and 257 throws. This bounds recursion on
// hostile or cyclic-looking nesting before the stack runs out.
constexpr int kMaxDepth = 256;

// Writes seven bits per byte, lowest first, with the high bit set while more follow. 300 becomes
// AC 02: 300 & 0x7f is 0x2C, plus 0x80 gives AC, and 300 >> 7 leaves 2.
void writeSize(QByteArray& out, quint64 size) {
  while (size >= 0x80) {
    out.append(static_cast<char>((size & 0x7f) | 0x80));
    size >>= 7;
  }
  out.append(static_cast<char>(size));
}

quint64 readSize(const QByteArray& in, qsizetype& pos) {
  quint64 value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= in.size()) throw CodecError("truncated size");
    const auto byte = static_cast<unsigned char>(in[pos++]);
    value |= quint64(byte & 0x7f) << shift;
    if (!(byte & 0x80)) {
      // Rejects only a value above both the bytes left and the int maximum. A smaller one can
      // still exceed the input, so readRaw and the container cases check again.
      if (value > quint64(in.size() - pos) && value > quint64(std::numeric_limits<int>::max()))
        throw CodecError("size out of range");
      return value;
    }
  }
  throw CodecError("size too long");
}

QByteArray readRaw(const QByteArray& in, qsizetype& pos, quint64 size) {
  // Compared as unsigned before the narrowing cast, so a huge size cannot turn negative. pos never
  // passes the end, which keeps the subtraction valid.
  if (size > quint64(in.size() - pos)) throw CodecError("truncated value");
  QByteArray out = in.mid(pos, qsizetype(size));
  pos += qsizetype(size);
  return out;
}

void writeValue(QByteArray& out, const QVariant& value, int depth) {
  if (depth > kMaxDepth) throw CodecError("value nested too deeply");
  if (!value.isValid()) {
    out.append(kNull);
    return;
  }
  switch (value.typeId()) {
    case QMetaType::Bool:
      out.append(value.toBool() ? kTrue : kFalse);
      return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
      // Only these types can hold more than a signed 64-bit integer; without the test a large
      // value would come back negative.
      if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) {
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max())) throw CodecError("integer out of range");
      }
      // Every integer type shares this tag, so an int sent comes back as a 64-bit one.
      out.append(kInt64);
      char buf[8];
      qToLittleEndian<qint64>(value.toLongLong(), buf);
      out.append(buf, 8);
      return;
    }
    case QMetaType::Double:
    // A float is widened, so it is read back as a double.
    case QMetaType::Float: {
      out.append(kDouble);
      const double d = value.toDouble();
      quint64 bits;
      // Copies the bit pattern, so the value survives exactly and the byte order can be fixed as
      // for an integer.
      std::memcpy(&bits, &d, 8);
      char buf[8];
      qToLittleEndian<quint64>(bits, buf);
      out.append(buf, 8);
      return;
    }
    case QMetaType::QString: {
      const QByteArray utf8 = value.toString().toUtf8();
      out.append(kText);
      // The size counts UTF-8 bytes, not characters: "é" is written with size 2. A null QString is
      // written as empty text, not as null.
      writeSize(out, quint64(utf8.size()));
      out.append(utf8);
      return;
    }
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      out.append(kBytes);
      writeSize(out, quint64(bytes.size()));
      out.append(bytes);
      return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      const QVariantList list = value.toList();
      out.append(kList);
      writeSize(out, quint64(list.size()));
      for (const auto& v : list) writeValue(out, v, depth + 1);
      return;
    }
    case QMetaType::QVariantMap: {
      const QVariantMap map = value.toMap();
      out.append(kMap);
      writeSize(out, quint64(map.size()));
      // A QVariantMap iterates in key order, so equal maps give equal bytes.
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        writeValue(out, it.key(), depth + 1);
        writeValue(out, it.value(), depth + 1);
      }
      return;
    }
    case QMetaType::QVariantHash: {
      const QVariantHash hash = value.toHash();
      // A hash has no stable order, so it is copied to a map first. The depth stays the same
      // because this adds no nesting.
      QVariantMap map;
      for (auto it = hash.cbegin(); it != hash.cend(); ++it) map.insert(it.key(), it.value());
      writeValue(out, map, depth);
      return;
    }
    // A QVariant holding nullptr counts as valid, so it gets past the first test and needs its own
    // case.
    case QMetaType::Nullptr:
      out.append(kNull);
      return;
    default:
      throw CodecError(std::string("unsupported value type ") + value.typeName());
  }
}

QVariant readValue(const QByteArray& in, qsizetype& pos, int depth) {
  if (depth > kMaxDepth) throw CodecError("value nested too deeply");
  if (pos >= in.size()) throw CodecError("truncated value");
  const char tag = in[pos++];
  switch (tag) {
    case kNull:
      return QVariant();
    case kTrue:
      return true;
    case kFalse:
      return false;
    case kInt64: {
      const QByteArray raw = readRaw(in, pos, 8);
      return QVariant::fromValue(qFromLittleEndian<qint64>(raw.constData()));
    }
    case kDouble: {
      const QByteArray raw = readRaw(in, pos, 8);
      const quint64 bits = qFromLittleEndian<quint64>(raw.constData());
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    case kText: {
      const quint64 size = readSize(in, pos);
      return QString::fromUtf8(readRaw(in, pos, size));
    }
    case kBytes: {
      const quint64 size = readSize(in, pos);
      return readRaw(in, pos, size);
    }
    case kList: {
      const quint64 count = readSize(in, pos);
      // Each element takes at least one byte, so a larger count cannot be genuine. Checking first
      // keeps reserve from allocating for a made-up count.
      if (count > quint64(in.size() - pos)) throw CodecError("list count out of range");
      QVariantList list;
      list.reserve(qsizetype(count));
      for (quint64 i = 0; i < count; ++i) list.append(readValue(in, pos, depth + 1));
      return list;
    }
    case kMap: {
      const quint64 count = readSize(in, pos);
      if (count > quint64(in.size() - pos)) throw CodecError("map count out of range");
      QVariantMap map;
      for (quint64 i = 0; i < count; ++i) {
        const QVariant key = readValue(in, pos, depth + 1);
        if (key.typeId() != QMetaType::QString) throw CodecError("map key is not text");
        // When a key repeats, the last value wins.
        map.insert(key.toString(), readValue(in, pos, depth + 1));
      }
      return map;
    }
    default:
      throw CodecError("unknown value tag");
  }
}

}  // namespace

void StandardCodec::write(QByteArray& out, const QVariant& value) { writeValue(out, value, 0); }

QVariant StandardCodec::read(const QByteArray& in, qsizetype& pos) { return readValue(in, pos, 0); }

QByteArray StandardCodec::encode(const QVariant& value) {
  QByteArray out;
  write(out, value);
  return out;
}

QVariant StandardCodec::decode(const QByteArray& bytes) {
  qsizetype pos = 0;
  QVariant v = read(bytes, pos);
  // Leftover bytes mean the input was not exactly one value.
  if (pos != bytes.size()) throw CodecError("trailing bytes");
  return v;
}

QByteArray StandardMethodCodec::encodeCall(const MethodCall& call) {
  QByteArray out;
  StandardCodec::write(out, call.method);
  StandardCodec::write(out, call.arguments);
  return out;
}

MethodCall StandardMethodCodec::decodeCall(const QByteArray& bytes) {
  qsizetype pos = 0;
  const QVariant method = StandardCodec::read(bytes, pos);
  if (method.typeId() != QMetaType::QString) throw CodecError("method name is not text");
  MethodCall call{method.toString(), StandardCodec::read(bytes, pos)};
  if (pos != bytes.size()) throw CodecError("trailing bytes");
  return call;
}

QByteArray StandardMethodCodec::encodeResponse(const MethodResponse& response) {
  QByteArray out;
  switch (response.kind) {
    case MethodResponse::Kind::NotImplemented:
      // The envelope byte is written only in the other cases, so an empty message cannot be
      // confused with a success holding null, which is two zero bytes.
      return out;
    case MethodResponse::Kind::Success:
      out.append(char(0));
      StandardCodec::write(out, response.value);
      return out;
    case MethodResponse::Kind::Error:
      out.append(char(1));
      StandardCodec::write(out, response.code);
      // A null message travels as null rather than as empty text, so the reader can restore it as
      // a null string.
      StandardCodec::write(out, response.message.isNull() ? QVariant() : QVariant(response.message));
      StandardCodec::write(out, response.details);
      return out;
  }
  return out;
}

MethodResponse StandardMethodCodec::decodeResponse(const QByteArray& bytes) {
  if (bytes.isEmpty()) return MethodResponse::notImplemented();
  qsizetype pos = 1;
  MethodResponse r;
  if (bytes[0] == 0) {
    r = MethodResponse::success(StandardCodec::read(bytes, pos));
  } else if (bytes[0] == 1) {
    // Code and message are read in their own statements because the evaluation order of function
    // arguments is unspecified; only the last read may sit in the call.
    const QVariant code = StandardCodec::read(bytes, pos);
    if (code.typeId() != QMetaType::QString) throw CodecError("error code is not text");
    const QVariant message = StandardCodec::read(bytes, pos);
    r = MethodResponse::error(code.toString(), message.typeId() == QMetaType::QString ? message.toString() : QString(),
                              StandardCodec::read(bytes, pos));
  } else {
    throw CodecError("unknown response envelope");
  }
  if (pos != bytes.size()) throw CodecError("trailing bytes");
  return r;
}

}  // namespace ostrel::channels
