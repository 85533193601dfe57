// Every instruction our assembler shares with the VU0 macro set must encode
// to the same low 25 bits that binutils produces.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binutils_runner.h"
#include "vu_assembler.h"

namespace {

struct SharedLine {
  std::string binutils;  // macro spelling: leading 'v', '$' sigils
  bool lower;            // goes in the lower half of our pair
  std::string ours;      // our spelling when it is not the mechanical one
  uint32_t ignored = 0;  // bits binutils fills differently in fields the operation does not use
};

// Our spelling of the same instruction: no leading 'v', no '$'.
std::string ourSpelling(const std::string& macro) {
  std::string out;
  for (char c : macro.substr(1)) {
    if (c != '$') out += c;
  }
  return out;
}

std::vector<SharedLine> sharedInstructions() {
  std::vector<SharedLine> lines;
  const char* lanes = "xyzw";
  const char* dests[] = {"xyzw", "x", "yz", "w", "xzw", "xy"};
  int n = 0;
  auto reg = [&n](int salt) { return std::to_string((n * 7 + salt * 13) % 32); };
  auto dest = [&]() { return std::string(dests[n % 6]); };
  auto upper = [&](const std::string& text) {
    lines.push_back({text, false, "", 0});
    ++n;
  };
  auto lower = [&](const std::string& text) {
    lines.push_back({text, true, "", 0});
    ++n;
  };
  for (const char* base : {"add", "sub", "madd", "msub", "max", "mini", "mul"}) {
    for (int l = 0; l < 4; ++l) {
      upper("v" + std::string(base) + lanes[l] + "." + dest() + " $vf" + reg(1) + ",$vf" + reg(2) + ",$vf" + reg(3) +
            lanes[l]);
    }
  }
  for (const char* base : {"adda", "suba", "madda", "msuba", "mula"}) {
    for (int l = 0; l < 4; ++l) {
      upper("v" + std::string(base) + lanes[l] + "." + dest() + " $ACC,$vf" + reg(2) + ",$vf" + reg(3) + lanes[l]);
    }
  }
  for (const char* op : {"addq", "subq", "mulq", "maddq", "msubq"}) {
    upper("v" + std::string(op) + "." + dest() + " $vf" + reg(1) + ",$vf" + reg(2) + ",$Q");
  }
  for (const char* op : {"addi", "subi", "muli", "maddi", "msubi", "maxi", "minii"}) {
    upper("v" + std::string(op) + "." + dest() + " $vf" + reg(1) + ",$vf" + reg(2) + ",$I");
  }
  for (const char* op : {"addaq", "subaq", "mulaq", "maddaq", "msubaq"}) {
    upper("v" + std::string(op) + "." + dest() + " $ACC,$vf" + reg(2) + ",$Q");
  }
  for (const char* op : {"addai", "subai", "mulai", "maddai", "msubai"}) {
    upper("v" + std::string(op) + "." + dest() + " $ACC,$vf" + reg(2) + ",$I");
  }
  for (const char* op : {"add", "sub", "mul", "madd", "msub", "max", "mini"}) {
    upper("v" + std::string(op) + "." + dest() + " $vf" + reg(1) + ",$vf" + reg(2) + ",$vf" + reg(3));
  }
  for (const char* op : {"suba", "mula", "madda"}) {
    upper("v" + std::string(op) + "." + dest() + " $ACC,$vf" + reg(2) + ",$vf" + reg(3));
  }
  // binutils takes the two sources of VADDA and VMSUBA in the other order; both
  // operations are symmetric in fs and ft.
  for (const char* op : {"adda", "msuba"}) {
    const std::string d = dest(), s = reg(2), t = reg(3);
    lines.push_back({"v" + std::string(op) + "." + d + " $ACC,$vf" + t + ",$vf" + s, false,
                     std::string(op) + "." + d + " acc, vf" + s + ", vf" + t});
    ++n;
  }
  upper("vopmsub.xyz $vf" + reg(1) + ",$vf" + reg(2) + ",$vf" + reg(3));
  upper("vopmula.xyz $ACC,$vf" + reg(2) + ",$vf" + reg(3));
  for (const char* op : {"itof0", "itof4", "itof12", "itof15", "ftoi0", "ftoi4", "ftoi12", "ftoi15", "abs"}) {
    upper("v" + std::string(op) + "." + dest() + " $vf" + reg(1) + ",$vf" + reg(2));
  }
  upper("vclipw.xyz $vf" + reg(1) + ",$vf" + reg(2) + "w");
  upper("vnop");

  auto vi = [&](int salt) { return std::to_string((n * 5 + salt * 3) % 16); };
  for (const char* op : {"move", "mr32"}) lower("v" + std::string(op) + "." + dest() + " $vf" + reg(1) + ",$vf" + reg(2));
  lower("vlqi." + dest() + " $vf" + reg(1) + ",($vi" + vi(1) + "++)");
  lower("vlqd." + dest() + " $vf" + reg(1) + ",(--$vi" + vi(1) + ")");
  lower("vsqi." + dest() + " $vf" + reg(1) + ",($vi" + vi(1) + "++)");
  lower("vsqd." + dest() + " $vf" + reg(1) + ",(--$vi" + vi(1) + ")");
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      lower("vdiv $Q,$vf" + reg(1) + lanes[a] + ",$vf" + reg(2) + lanes[b]);
      lower("vrsqrt $Q,$vf" + reg(1) + lanes[a] + ",$vf" + reg(2) + lanes[b]);
    }
    // SQRT reads no fs; binutils fills its fsf field with y.
    lines.push_back({"vsqrt $Q,$vf" + reg(2) + lanes[a], true, "", 3u << 21});
    ++n;
    lower("vmtir $vi" + vi(1) + ",$vf" + reg(2) + lanes[a]);
    lower("vrinit $R,$vf" + reg(2) + lanes[a]);
    lower("vrxor $R,$vf" + reg(2) + lanes[a]);
  }
  lower("vwaitq");
  lower("vmfir." + dest() + " $vf" + reg(1) + ",$vi" + vi(2));
  for (const char* d : {"x", "y", "z", "w"}) {
    lower("vilwr." + std::string(d) + " $vi" + vi(1) + ",($vi" + vi(2) + ")");
    lower("viswr." + std::string(d) + " $vi" + vi(1) + ",($vi" + vi(2) + ")");
  }
  lower("vrnext." + dest() + " $vf" + reg(1) + ",$R");
  lower("vrget." + dest() + " $vf" + reg(1) + ",$R");
  for (const char* op : {"iadd", "isub", "iand", "ior"}) {
    lower("v" + std::string(op) + " $vi" + vi(1) + ",$vi" + vi(2) + ",$vi" + vi(3));
  }
  for (int imm : {-16, -3, 0, 7, 15}) lower("viaddi $vi" + vi(1) + ",$vi" + vi(2) + "," + std::to_string(imm));
  return lines;
}

TEST(VuAssemblerBinutils, SharedInstructionsEncodeAsBinutilsDoes) {
  const std::vector<SharedLine> lines = sharedInstructions();
  std::vector<std::string> macroText;
  std::string ours;
  for (const auto& l : lines) {
    macroText.push_back(l.binutils);
    const std::string text = l.ours.empty() ? ourSpelling(l.binutils) : l.ours;
    ours += l.lower ? "nop | " + text + "\n" : text + " | nop\n";
  }
  const std::vector<uint32_t> reference = assembleWithBinutils(macroText);
  // The section is padded to its alignment after the last instruction.
  ASSERT_GE(reference.size(), lines.size());
  const vuasm::AssembleResult result = vuasm::assemble(ours);
  ASSERT_TRUE(result.ok()) << result.errors.front();
  ASSERT_EQ(result.size, lines.size() * 8);
  for (size_t i = 0; i < lines.size(); ++i) {
    const vuasm::PairWords pair = vuasm::pairAt(result.image, static_cast<uint32_t>(i * 8));
    const uint32_t word = lines[i].lower ? pair.lower : pair.upper;
    // The macro forms carry COP2 in the high bits; micro words carry 0 (upper)
    // or opcode 0x40 (lower).
    const uint32_t compared = 0x01FFFFFFu & ~lines[i].ignored;
    EXPECT_EQ(word & compared, reference[i] & compared) << lines[i].binutils;
    EXPECT_EQ(word >> 25, lines[i].lower ? 0x40u : 0u) << lines[i].binutils;
    if (lines[i].lower) EXPECT_EQ(pair.upper, 0x000002FFu);
    else EXPECT_EQ(pair.lower, 0x8000033Cu);
  }
}

}  // namespace
