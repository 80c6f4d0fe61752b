#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <stdexcept>

namespace ostrel::channels {

// Values that cross a channel: null (invalid QVariant or nullptr), bool,
// 64-bit int, double, text, bytes, list, map with text keys.
class CodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StandardCodec {
 public:
  static QByteArray encode(const QVariant& value);
  // Throws CodecError on malformed or trailing bytes.
  static QVariant decode(const QByteArray& bytes);

  // Appends one value / reads one value at pos (advancing it).
  static void write(QByteArray& out, const QVariant& value);
  static QVariant read(const QByteArray& in, qsizetype& pos);
};

struct MethodCall {
  QString method;
  QVariant arguments;
};

// The answer to a call: exactly one of a value, an error, or not-implemented.
struct MethodResponse {
  enum class Kind { Success, Error, NotImplemented };
  Kind kind = Kind::NotImplemented;
  QVariant value;  // Success
  QString code;    // Error
  QString message;
  QVariant details;

  static MethodResponse success(QVariant v) { return {Kind::Success, std::move(v), {}, {}, {}}; }
  static MethodResponse error(QString c, QString m = {}, QVariant d = {}) {
    return {Kind::Error, {}, std::move(c), std::move(m), std::move(d)};
  }
  static MethodResponse notImplemented() { return {}; }
  bool isSuccess() const { return kind == Kind::Success; }
};

class StandardMethodCodec {
 public:
  static QByteArray encodeCall(const MethodCall& call);
  static MethodCall decodeCall(const QByteArray& bytes);
  // Not-implemented is the empty message.
  static QByteArray encodeResponse(const MethodResponse& response);
  static MethodResponse decodeResponse(const QByteArray& bytes);
};

}  // namespace ostrel::channels
