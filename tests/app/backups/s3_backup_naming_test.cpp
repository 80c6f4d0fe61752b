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
