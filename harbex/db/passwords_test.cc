#include "harbex/db/passwords.h"

#include <cstdio>
#include <string>

#include "gtest/gtest.h"
#include "harbex/db/host_db.h"

namespace harbex {
namespace {

TEST(Passwords, HashesAreYescryptSaltedAndVerify) {
  const std::string a = HashPassword("s3cret word");
  const std::string b = HashPassword("s3cret word");
  ASSERT_EQ(a.rfind("$y$", 0), 0u) << a;
  EXPECT_NE(a, b);  // a fresh salt each time
  EXPECT_EQ(a.find("s3cret"), std::string::npos);
  EXPECT_TRUE(VerifyPassword("s3cret word", a));
  EXPECT_TRUE(VerifyPassword("s3cret word", b));
  for (const char* wrong : {"s3cret wore", "", "s3cret word ", "S3CRET WORD"}) {
    EXPECT_FALSE(VerifyPassword(wrong, a)) << wrong;
  }
  // A user without a password, or a damaged hash, lets nobody in.
  for (const std::string& hash : {std::string(), std::string("$y$"),
                                  std::string("plain"), a.substr(0, 10)}) {
    EXPECT_FALSE(VerifyPassword("s3cret word", hash)) << hash;
  }
  EXPECT_TRUE(HashPassword(std::string("a\0b", 3)).empty());
}

TEST(Passwords, RegisteredUsersKeepTheirHashAndNamesAreTakenOnce) {
  char path[] = "/tmp/harbex_passwords_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  HostDb db;
  std::string error;
  ASSERT_TRUE(OpenHostDb(db, path, true, &error)) << error;
  UserRow user;
  bool taken = true;
  const std::string hash = HashPassword("pw");
  ASSERT_TRUE(RegisterUser(db, "Ann Lee", hash, &user, &taken, &error));
  EXPECT_FALSE(taken);
  EXPECT_EQ(user.level, kNewUserLevel);
  UserRow again;
  ASSERT_TRUE(RegisterUser(db, "ANN LEE", HashPassword("other"), &again,
                           &taken, &error));
  EXPECT_TRUE(taken);
  bool found = false;
  ASSERT_TRUE(FindUser(db, "ann lee", &again, &found, &error));
  ASSERT_TRUE(found);
  EXPECT_EQ(again.password_hash, hash);
  // A user made by a local visit has no password until one is set.
  UserRow local;
  ASSERT_TRUE(LoadOrCreateUser(db, "SYSOP", &local, &error));
  EXPECT_TRUE(local.password_hash.empty());
  ASSERT_TRUE(SetUserPassword(db, local.id, hash, &error));
  ASSERT_TRUE(FindUser(db, "sysop", &local, &found, &error));
  EXPECT_EQ(local.password_hash, hash);
  ASSERT_TRUE(FindUser(db, "nobody", &local, &found, &error));
  EXPECT_FALSE(found);
  CloseHostDb(db);
  std::remove(path);
}

}  // namespace
}  // namespace harbex
