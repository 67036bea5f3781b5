#include <gtest/gtest.h>

#include <string>

#include "tavro/Digest.hpp"

TEST(Digest, KnownValuesInOneGoOrInPiecesAndAFreshStartAfterEachResult) {
    tavro::Digest sha256(tavro::DigestAlgorithm::sha256);
    sha256.update(std::string_view("a"));
    sha256.update(std::string_view(""));
    sha256.update(std::string_view("bc"));
    EXPECT_EQ(sha256.finishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256.finishHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");  // nothing since

    tavro::Digest sha1(tavro::DigestAlgorithm::sha1);
    sha1.update(std::string_view("abc"));
    EXPECT_EQ(sha1.finishHex(), "a9993e364706816aba3e25717850c26c9cd0d89d");

    const std::string bytes = "abc";
    EXPECT_EQ(tavro::sha256Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
