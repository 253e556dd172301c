// The cipher and the password checksum against pxlib's, which is the only
// public description of them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/paradox/crypt.h"

extern "C" {
// Declared by hand with C linkage. C symbols carry no parameter types, so a signature that differs
// from pxlib's would still link and then misbehave at run time.
long px_passwd_checksum(const char* password);
void px_encrypt_db_block(unsigned char* src, unsigned char* dest, unsigned long key, unsigned long blocksize,
                         unsigned long blockno);
void px_decrypt_db_block(unsigned char* src, unsigned char* dest, unsigned long key, unsigned long blocksize,
                         unsigned long blockno);
// Takes no block number, unlike the two above: blob data is enciphered from the key alone.
void px_encrypt_mb_block(unsigned char* src, unsigned char* dest, unsigned long key, unsigned long blocksize);
}

namespace quorvane::engine::paradox {
namespace {

// Both bounds are inclusive. The distribution draws int because the standard does not define it
// for character types.
std::string randomBytes(std::mt19937& random, size_t n, int low, int high) {
  std::uniform_int_distribution<int> byte(low, high);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(byte(random));
  return s;
}

TEST(ParadoxCipher, PasswordChecksumMatchesPxlibForManyPasswords) {
  std::mt19937 random(20240611);
  // The fixed seed makes a failure repeatable. The last two entries lie on either side of 255
  // bytes, the longest length drawn below.
  std::vector<std::string> passwords = {"a", "secret", "rparadox", "jIGGAe", "cupcdvum", "nx66ppx",
                                        "PASSWORD", "p@ss w0rd!", std::string(255, 'x'), std::string(256, 'y')};
  for (int i = 0; i < 2000; ++i) {
    // Every tenth password may be up to 255 bytes long, the others up to 31.
    const size_t length = std::uniform_int_distribution<size_t>(1, i % 10 == 0 ? 255 : 31)(random);
    passwords.push_back(randomBytes(random, length, 1, 255));  // any byte but NUL, as pxlib takes C strings
  }
  int matched = 0;
  for (const auto& password : passwords) {
    // Where long has 64 bits, the cast keeps the low 32, the width of the engine's checksum.
    const uint32_t theirs = static_cast<uint32_t>(px_passwd_checksum(password.c_str()));
    ASSERT_EQ(passwordChecksum(password), theirs) << "password of " << password.size() << " bytes";
    ++matched;
  }
  EXPECT_EQ(matched, static_cast<int>(passwords.size()));
  EXPECT_EQ(passwordChecksum(""), 0u);
}

TEST(ParadoxCipher, BlocksAndBlobDataMatchPxlibBothWays) {
  std::mt19937 random(7);
  for (size_t blockSize : {1024u, 2048u, 4096u, 16384u}) {
    // 255 and 256 straddle the point where the block number no longer fits in one byte.
    for (uint32_t blockNumber : {1u, 2u, 255u, 256u, 1000u}) {
      const uint32_t key = static_cast<uint32_t>(random());
      std::string plain = randomBytes(random, blockSize, 0, 255);
      std::string theirs(blockSize, '\0');
      px_encrypt_db_block(reinterpret_cast<unsigned char*>(plain.data()), reinterpret_cast<unsigned char*>(theirs.data()),
                          key, blockSize, blockNumber);
      // The engine enciphers in place while pxlib writes to a second buffer, so it works on a copy
      // and `plain` stays for comparison.
      std::string ours = plain;
      encryptBlock(reinterpret_cast<unsigned char*>(ours.data()), ours.size(), key, blockNumber);
      ASSERT_EQ(ours, theirs) << blockSize << " " << blockNumber;
      std::string back(blockSize, '\0');
      // Must come before decryptBlock, which turns `ours` back into plain bytes in place.
      px_decrypt_db_block(reinterpret_cast<unsigned char*>(ours.data()), reinterpret_cast<unsigned char*>(back.data()),
                          key, blockSize, blockNumber);
      decryptBlock(reinterpret_cast<unsigned char*>(ours.data()), ours.size(), key, blockNumber);
      EXPECT_EQ(ours, plain);
      EXPECT_EQ(back, plain);
    }
    const uint32_t key = static_cast<uint32_t>(random());
    std::string plain = randomBytes(random, blockSize, 0, 255);
    std::string theirs(blockSize, '\0');
    px_encrypt_mb_block(reinterpret_cast<unsigned char*>(plain.data()), reinterpret_cast<unsigned char*>(theirs.data()),
                        key, blockSize);
    std::string ours = plain;
    encryptBlobData(reinterpret_cast<unsigned char*>(ours.data()), ours.size(), key);
    ASSERT_EQ(ours, theirs);
    // For blob data pxlib confirms the enciphering only; deciphering is proved by the round trip
    // back to `plain`.
    decryptBlobData(reinterpret_cast<unsigned char*>(ours.data()), ours.size(), key);
    EXPECT_EQ(ours, plain);
  }
}

}  // namespace
}  // namespace quorvane::engine::paradox
