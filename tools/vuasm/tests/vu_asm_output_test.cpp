/*
 * Checks the two text-facing outputs built from an assembled image: the MPG upload stream,
 * compared word by word, and the C array, searched for expected fragments. Both tests assemble a
 * small program first and stop if that fails.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "vu_asm_output.h"
#include "vu_assembler.h"

namespace {

TEST(VuAsmOutput, MpgStreamSplitsIntoAlignedCommandsOf256Pairs) {
  std::string source;
  // Each pair's immediate is its own index, so a data word shows which pair it came from.
  for (int i = 0; i < 300; ++i) source += "nop | iaddiu vi1, vi0, " + std::to_string(i) + "\n";
  const vuasm::AssembleResult r = vuasm::assemble(source);
  ASSERT_TRUE(r.ok());
  const std::vector<uint32_t> s = vuasm::mpgStream(r.image, r.size);
  // NOP, MPG(256 pairs at 0), 512 words, NOP, MPG(44 pairs at 256), 88 words.
  ASSERT_EQ(s.size(), 1u + 1u + 512u + 1u + 1u + 88u);
  EXPECT_EQ(s[0], 0u);
  EXPECT_EQ(s[1], 0x4A000000u);  // NUM 0 stands for 256
  EXPECT_EQ(s[2], 0x10010000u);  // lower of pair 0: iaddiu vi1, vi0, 0
  EXPECT_EQ(s[3], 0x000002FFu);
  EXPECT_EQ(s[514], 0u);
  // 0x2C is the 44 pairs left of 300 after 256, and 0x0100 is their start address counted in
  // pairs.
  EXPECT_EQ(s[515], 0x4A2C0100u);
  EXPECT_EQ(s[516], 0x10010000u | 256u);
  EXPECT_EQ(s.back(), 0x000002FFu);
}

TEST(VuAsmOutput, CArrayListsUsedWordsInMemoryOrder) {
  const vuasm::AssembleResult r = vuasm::assemble("nop[e] | iaddiu vi1, vi0, 7\nnop | nop\n");
  ASSERT_TRUE(r.ok());
  const std::string text = vuasm::cArray(r.image, r.size, "kick_prog");
  EXPECT_NE(text.find("#define KICK_PROG_SIZE 16u"), std::string::npos);
  EXPECT_NE(text.find("static const uint32_t kick_prog[] = {"), std::string::npos);
  // The lower word comes first, and the trailing comment gives the pair's byte address.
  EXPECT_NE(text.find("0x10010007u, 0x400002ffu,  // 0000"), std::string::npos);
  EXPECT_NE(text.find("0x8000033cu, 0x000002ffu,  // 0008"), std::string::npos);
  EXPECT_TRUE(vuasm::isValidCName("kick_prog"));
  EXPECT_FALSE(vuasm::isValidCName("9lives"));
  EXPECT_FALSE(vuasm::isValidCName("a-b"));
}

}  // namespace
