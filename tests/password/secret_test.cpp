// Password hashes: only the right password against a sound stored hash
// verifies; the bounded buffer refuses overlong entries.
#include <crypt.h>
#include <gtest/gtest.h>
#include <string.h>

#include "registry_store.h"
#include "secret.h"
#include "test_files.h"

namespace {

// Checks password hashes from making them to storing them. HashPassword makes a salted yescrypt
// string, VerifyHash tests a password against such a string, and StoreHash and ReadStoredHash
// carry it through the registry file of a temporary config home. ReadStoredHash has three answers
// that the tests keep apart: no hash, a hash that is set even if its bytes are odd, and a registry
// that cannot be used. The last tests cover the buffer's length limit and the string comparison.
TEST(PasswordHash, OnlyTheRightPasswordAgainstASoundHashPasses) {
  std::string hash;
  ASSERT_TRUE(secret::HashPassword("correct horse", &hash));
  ASSERT_EQ(hash.substr(0, 3), "$y$");
  std::string other;
  ASSERT_TRUE(secret::HashPassword("correct horse", &other));
  EXPECT_NE(hash, other);  // a fresh salt each time

  // A SHA-512 crypt hash of the right password: sound, but not a format
  // this system writes, so it is not trusted either.
  char sha[CRYPT_OUTPUT_SIZE];
  crypt_data scratch{};
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // With no random bytes passed in, libcrypt draws the salt itself.
  ASSERT_NE(crypt_gensalt_rn("$6$", 0, nullptr, 0, setting, sizeof setting), nullptr);
  strcpy(sha, crypt_rn("correct horse", setting, &scratch, sizeof scratch));

  struct Case {
    const char* what;
    std::string password;
    std::string stored;
    bool passes;
  } cases[] = {
      {"right", "correct horse", hash, true},
      {"other salt, right", "correct horse", other, true},
      {"wrong", "correct horsf", hash, false},
      {"empty password", "", hash, false},
      {"prefix of the password", "correct", hash, false},
      {"empty hash", "correct horse", "", false},
      {"locked with !", "correct horse", "!" + hash, false},
      {"locked with *", "correct horse", "*" + hash, false},
      {"just *", "correct horse", "*", false},
      {"just !", "correct horse", "!", false},
      {"truncated by one", "correct horse", hash.substr(0, hash.size() - 1), false},
      {"only the setting", "correct horse", hash.substr(0, hash.rfind('$')), false},
      {"setting and $", "correct horse", hash.substr(0, hash.rfind('$') + 1), false},
      {"garbage", "correct horse", "$y$garbage", false},
      {"foreign characters", "correct horse", hash + ":", false},
      {"sha-512 of the right password", "correct horse", sha, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(secret::VerifyHash(c.password.c_str(), c.stored), c.passes) << c.what;
}

TEST(PasswordHash, StoredHashRoundTripsThroughTheRegistry) {
  testfiles::ConfigHome home;
  std::string hash, error;
  // The new config home has no registry file, which counts as no hash set and not as an error.
  EXPECT_EQ(secret::ReadStoredHash(&hash, &error), secret::StoredHash::kNone);
  std::string made;
  ASSERT_TRUE(secret::HashPassword("pw", &made));
  ASSERT_TRUE(secret::StoreHash(made, &error)) << error;
  ASSERT_EQ(secret::ReadStoredHash(&hash, &error), secret::StoredHash::kSet);
  EXPECT_EQ(hash, made);
  EXPECT_TRUE(secret::VerifyHash("pw", hash));
  // The file holds the hash, never the password.
  EXPECT_EQ(testfiles::Slurp(home.file()).find("\"pw\""), std::string::npos);
  // An empty hash removes the value: the login password applies again.
  ASSERT_TRUE(secret::StoreHash("", &error)) << error;
  EXPECT_EQ(secret::ReadStoredHash(&hash, &error), secret::StoredHash::kNone);
}

TEST(PasswordHash, OddStoredValuesAreSetButNeverVerify) {
  // A real hash of the password that is tried below, so the rows built from it can fail only
  // through their type or their bytes.
  std::string made;
  ASSERT_TRUE(secret::HashPassword("pw", &made));
  struct Case {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> data;
  } cases[] = {
      {"no closing NUL", 1, std::vector<uint8_t>(made.begin(), made.end())},
      {"binary type", 3, [&] {
         std::vector<uint8_t> d(made.begin(), made.end());
         // The NUL is in place, so the type is the one thing wrong here.
         d.push_back(0);
         return d;
       }()},
      {"embedded NUL", 1, [&] {
         std::vector<uint8_t> d(made.begin(), made.end());
         // Offset 5 lies inside the hash: read as a C string, the value would end after five
         // characters.
         d.insert(d.begin() + 5, 0);
         d.push_back(0);
         return d;
       }()},
      {"empty string", 1, {0}},
  };
  for (const Case& c : cases) {
    testfiles::ConfigHome home;
    // Written through SetValue because StoreHash takes no type or raw bytes.
    ASSERT_TRUE(registry::SetValue(secret::kDesktopKey, secret::kHashValue, c.type, c.data, true).ok());
    std::string hash, error;
    // An odd value must not read as kNone, because then the login password would apply instead of
    // the one that was set.
    EXPECT_EQ(secret::ReadStoredHash(&hash, &error), secret::StoredHash::kSet) << c.what;
    EXPECT_FALSE(secret::VerifyHash("pw", hash)) << c.what;
  }
}

TEST(PasswordHash, DamagedRegistryIsReportedNotTakenAsNoPassword) {
  testfiles::ConfigHome home;
  // There is no closing "end" line, so the registry counts as damaged.
  home.Write("keraunel-registry 1\n[Control Panel\\Desktop]\n");
  std::string hash, error;
  EXPECT_EQ(secret::ReadStoredHash(&hash, &error), secret::StoredHash::kUnavailable);
  EXPECT_NE(error.find(home.file()), std::string::npos);
  // Storing fails as well, since a damaged registry file is not replaced.
  EXPECT_FALSE(secret::StoreHash("$y$x", &error));
}

TEST(PasswordBuffer, AcceptsUpToTheLimitAndRefusesMore) {
  for (size_t length : {size_t{0}, size_t{1}, secret::kMaxPasswordBytes, secret::kMaxPasswordBytes + 1}) {
    secret::Buffer b;
    // At the largest length this fills kMaxPasswordBytes + 1 characters and the next line adds a
    // NUL, so the test relies on the buffer having room for kMaxPasswordBytes + 2 bytes.
    memset(b.data(), 'x', length);
    b.data()[length] = 0;
    bool fits = length <= secret::kMaxPasswordBytes;
    EXPECT_EQ(b.Accept(length), fits) << length;
    EXPECT_EQ(b.size(), fits ? length : 0) << length;
    EXPECT_EQ(strlen(b.c_str()), fits ? length : 0) << length;  // refused: wiped, not cut
  }
  secret::Buffer b;
  strcpy(b.data(), "abc");
  EXPECT_FALSE(b.Accept(5));  // a length that does not match the text
  std::string hash;
  // HashPassword applies the same limit itself, for callers that do not go through a Buffer.
  EXPECT_FALSE(secret::HashPassword(std::string(secret::kMaxPasswordBytes + 1, 'x').c_str(), &hash));
  EXPECT_TRUE(hash.empty());
}

TEST(PasswordCompare, ConstantTimeEqual) {
  // The pairs differ in the last character, in length and in case. The results are checked here,
  // not the time taken.
  EXPECT_TRUE(secret::ConstantTimeEqual("", ""));
  EXPECT_TRUE(secret::ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(secret::ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(secret::ConstantTimeEqual("abc", "ab"));
  EXPECT_FALSE(secret::ConstantTimeEqual("abc", "Abc"));
}

}  // namespace
