#include "plus/backups/s3_backup_naming.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "plus/backups/s3_client.h"

namespace ostrel {
namespace {

TEST(S3BackupNamingTest, ParsesEndpointsAsTyped) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    bool tls;
  };
  for (const Case& c : std::vector<Case>{{"s3.example.com", "s3.example.com", 443, true},
                                         {"minio.lan:9000", "minio.lan", 9000, true},
                                         {"http://10.0.0.2", "10.0.0.2", 80, false},
                                         {" https://x.y:8443/path?q ", "x.y", 8443, true}}) {
    const ParsedS3Endpoint parsed = parseS3Endpoint(c.text);
    EXPECT_EQ(parsed.host, c.host) << c.text;
    EXPECT_EQ(parsed.port, c.port) << c.text;
    EXPECT_EQ(parsed.tls, c.tls) << c.text;
  }
  try {
    parseS3Endpoint("   ");
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "S3 endpoint is empty");
  }
  EXPECT_THROW(parseS3Endpoint("http://"), Error);
  EXPECT_FALSE(s3UsePathStyleForHost("s3.eu-west-1.AmazonAWS.com"));
  EXPECT_TRUE(s3UsePathStyleForHost("127.0.0.1"));
}

TEST(S3BackupNamingTest, PrefixesMasksAndBucketNames) {
  EXPECT_EQ(s3BackupObjectPrefix(" // "), "ostrel_backup");
  EXPECT_EQ(s3BackupObjectPrefix("\\team/"), "team/ostrel_backup");
  EXPECT_EQ(maskS3AccessKey("AKIAABCDEFGHIJKLMNOP"), "AKIA…(20 chars)");
  EXPECT_EQ(maskS3AccessKey("abcd"), "****");
  EXPECT_TRUE(validateS3BucketName("my_bucket")->starts_with("S3 bucket names cannot contain underscores. "));
  EXPECT_EQ(*validateS3BucketName(""), "Bucket name is required");
  for (const char* bad : {"ab", "Abc", "a..b", "x192.168.1.1x", "-abc", "abc-"})
    EXPECT_FALSE(isValidS3BucketName(bad)) << bad;
  EXPECT_FALSE(isValidS3BucketName(std::string(64, 'a')));
  EXPECT_TRUE(isValidS3BucketName("abc"));
  EXPECT_FALSE(validateS3BucketName("abc").has_value());
}

// Amazon's rules, each with the reason given; the first rule that fails wins.
TEST(S3BackupNamingTest, BucketNamesTheStoreRefusesAreRefusedWithTheReason) {
  using Kind = S3BucketNameProblem::Kind;
  struct Case {
    std::string name;
    Kind kind;
    const char* part;
  };
  const std::vector<Case> cases{
      {"abc", Kind::none, ""},
      {" my.bucket-01 ", Kind::none, ""},
      {"xn-bucket", Kind::none, ""},
      {"s3alias-data", Kind::none, ""},
      {"my-sthree-data", Kind::none, ""},
      {std::string(63, 'a'), Kind::none, ""},
      {"", Kind::empty, ""},
      {"my_bucket", Kind::underscore, ""},
      {"ab", Kind::length, ""},
      {std::string(64, 'a'), Kind::length, ""},
      {"Abc", Kind::characters, ""},
      {"a b", Kind::characters, ""},
      {"-abc", Kind::edges, ""},
      {"abc.", Kind::edges, ""},
      {"a..b", Kind::dotNeighbour, ""},
      {"a.-b", Kind::dotNeighbour, ""},
      {"a-.b", Kind::dotNeighbour, ""},
      {"192.168.5.4", Kind::ipAddress, ""},
      {"x192.168.1.1x", Kind::ipAddress, ""},
      {"xn--bucket", Kind::reservedPrefix, "xn--"},
      {"sthree-data", Kind::reservedPrefix, "sthree-"},
      {"amzn-s3-demo-bucket", Kind::reservedPrefix, "amzn-s3-demo-"},
      {"data-s3alias", Kind::reservedSuffix, "-s3alias"},
      {"data--ol-s3", Kind::reservedSuffix, "--ol-s3"},
      {"data.mrap", Kind::reservedSuffix, ".mrap"},
      {"data--x-s3", Kind::reservedSuffix, "--x-s3"},
      {"data--table-s3", Kind::reservedSuffix, "--table-s3"},
  };
  for (const Case& c : cases) {
    const S3BucketNameProblem problem = s3BucketNameProblem(c.name);
    EXPECT_EQ(problem.kind, c.kind) << c.name;
    EXPECT_EQ(problem.part, c.part) << c.name;
    EXPECT_EQ(isValidS3BucketName(c.name), c.kind == Kind::none) << c.name;
    EXPECT_EQ(validateS3BucketName(c.name).has_value(), c.kind != Kind::none) << c.name;
  }
  EXPECT_EQ(*validateS3BucketName("Abc"), "Invalid bucket name. Use 3–63 lowercase letters, digits, dots, or hyphens.");
  EXPECT_EQ(*validateS3BucketName("a.-b"), "Invalid bucket name: a dot must sit between letters or digits.");
  EXPECT_EQ(*validateS3BucketName("xn--bucket"), "Invalid bucket name: names beginning with \"xn--\" are reserved.");
  EXPECT_EQ(*validateS3BucketName("data-s3alias"), "Invalid bucket name: names ending with \"-s3alias\" are reserved.");
}

TEST(S3ClientUrlTest, EncodesKeysAndSortsTheQuery) {
  S3Client path({.endpoint = {"127.0.0.1", 4569, false}, .accessKey = "AK", .secretKey = SecureBytes::fromText("SK")});
  EXPECT_EQ(path.url({.bucket = "b", .key = "p/a b/é", .query = {{"prefix", "p/"}, {"list-type", "2"}}}),
            "http://127.0.0.1:4569/b/p/a%20b/%C3%A9?list-type=2&prefix=p%2F");
  S3Client virtualHost({.endpoint = {"s3.amazonaws.com", 443, true},
                        .pathStyle = false,
                        .accessKey = "AK",
                        .secretKey = SecureBytes::fromText("SK")});
  EXPECT_EQ(virtualHost.url({.bucket = "b", .key = "k"}), "https://b.s3.amazonaws.com:443/k");
}

}  // namespace
}  // namespace ostrel
