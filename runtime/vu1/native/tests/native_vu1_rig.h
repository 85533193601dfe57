#pragma once
// The interpreter tests' VU1 (vu_test_harness.h) for the native-program
// tests: a code image from the build's test programs (or any bytes), seeded
// inputs, runs through VuUnit's entries with the packets it kicks kept.
//
//   NativeVu1Rig rig;
//   ASSERT_TRUE(rig.loadProgram("upper_arith"));
//   rig.seed(7);
//   rig.start(0);
//   EXPECT_EQ(rig.stats().nativeCounts().ended, 1u);
//
// The test programs' images are in KILN_NATIVE_TEST_IMAGES (one
// "<name>.bin" per microprogram of runtime/vu1/native/tests/programs).

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "native_vu1_lookup.h"
#include "vu1_native_switches.h"
#include "vu_float.h"
#include "vu_test_harness.h"
#include "vu_transform_program.h"
#include "vu_unit.h"

namespace native_vu1_test {

inline constexpr uint32_t kMemoryBytes = 16384;

inline std::vector<uint8_t> readImage(const std::string& name) {
  std::ifstream in(std::string(KILN_NATIVE_TEST_IMAGES) + "/" + name + ".bin", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A float that exercises the VU's clamping and flags now and then.
inline uint32_t seededFloatBits(std::mt19937& rng) {
  const uint32_t sign = (rng() & 1) << 31;
  const uint32_t mantissa = rng() & 0x7FFFFF;
  switch (rng() % 12) {
    case 0: return sign;                                         // a zero
    case 1: return sign | 0x7F7FFFFFu;                           // the largest finite value
    case 2: return sign | 0x7F800000u | (rng() % 3 == 0 ? 0 : mantissa);  // infinity or NaN
    case 3: return sign | mantissa;                              // a denormal
    case 4: return sign | ((1 + rng() % 4) << 23) | mantissa;    // just above the smallest normal
    case 5: return sign | ((250 + rng() % 5) << 23) | mantissa;  // close to the largest
    case 6: return vuBits(static_cast<float>(static_cast<int>(rng() % 41) - 20));  // small integers
    default: return sign | ((107 + rng() % 40) << 23) | mantissa;  // ordinary values
  }
}

class NativeVu1Rig : public VuHarness {
 public:
  bool loadProgram(const std::string& name) {
    const std::vector<uint8_t> image = readImage(name);
    if (image.empty() || image.size() > kMemoryBytes) {
      ADD_FAILURE() << "no image " << name << " in " << KILN_NATIVE_TEST_IMAGES;
      return false;
    }
    name_ = name;
    loadCode(image);
    return true;
  }
  void loadCode(const std::vector<uint8_t>& image) {
    std::fill(code().begin(), code().end(), 0);
    std::copy(image.begin(), image.end(), code().begin());
    version().fetch_add(1);
  }

  // Seeded registers and data; the transform program gets a vertex list.
  void seed(uint32_t seed) {
    std::mt19937 rng(seed);
    Vu1State& st = s();
    for (int reg = 1; reg < 32; ++reg) {
      for (int lane = 0; lane < 4; ++lane) {
        const uint32_t bits = seededFloatBits(rng);
        std::memcpy(&st.vf[reg][lane], &bits, 4);
      }
    }
    for (int reg = 1; reg < 16; ++reg) st.vi[reg] = static_cast<int32_t>(rng() % 64);
    for (int lane = 0; lane < 4; ++lane) st.acc[lane] = vuFloat(seededFloatBits(rng));
    st.Q = vuFloat(seededFloatBits(rng));
    st.I = vuFloat(seededFloatBits(rng));
    st.P = vuFloat(seededFloatBits(rng));
    st.R = 0x3F800000u | (rng() & 0x7FFFFF);
    st.MAC = rng() & 0xFFFF;
    st.status = rng() & 0xFFF;
    st.clip = rng() & 0xFFFFFF;
    top = rng() & 0x3FF;
    itop = rng() & 0x3FF;
    std::fill(data(), data() + kMemoryBytes, 0);
    for (uint32_t word = 0; word < 32 * 4; ++word) {
      const uint32_t bits = seededFloatBits(rng);
      std::memcpy(data() + 4 * word, &bits, 4);
    }
    if (name_ == "transform") seedTransform(rng);
  }

  void start(uint32_t pc, uint64_t budget = 1u << 20) { VuHarness::start(budget, pc); }
  void resume(uint64_t budget = 1u << 20) { VuHarness::resume(budget); }
  Vu1State& state() { return s(); }

  // Every packet kicked so far, in order, as one byte string.
  std::vector<uint8_t> kicked() const {
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& p : packets) all.insert(all.end(), p.begin(), p.end());
    return all;
  }

 private:
  void seedTransform(std::mt19937& rng) {
    std::vector<VuTransformVertex> vertices(1 + rng() % 24);
    for (VuTransformVertex& v : vertices) {
      v.x = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 37.0f;
      v.y = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 41.0f;
      v.z = static_cast<float>(rng() % 100) / 7.0f;  // zero now and then: the divide sees it
    }
    vuTransformSetup(data(), vertices);
  }

  std::string name_;
};

// Switches of the process's native runs, set for one scope.
class ScopedNativeSwitches {
 public:
  ScopedNativeSwitches(bool consult, bool check) {
    Vu1NativeSwitches& s = Vu1NativeSwitches::instance();
    consult_ = s.consultLookup.exchange(consult);
    check_ = s.checkMode.exchange(check);
  }
  ~ScopedNativeSwitches() {
    Vu1NativeSwitches& s = Vu1NativeSwitches::instance();
    s.consultLookup = consult_;
    s.checkMode = check_;
  }
  ScopedNativeSwitches(const ScopedNativeSwitches&) = delete;
  ScopedNativeSwitches& operator=(const ScopedNativeSwitches&) = delete;

 private:
  bool consult_;
  bool check_;
};

// The programs of the build's table with their entries.
inline std::vector<std::string> tableProgramNames() {
  std::vector<std::string> names;
  const NativeVu1Table& table = registeredNativeVu1Table();
  for (uint32_t i = 0; i < table.count; ++i) names.push_back(table.info[i].name);
  return names;
}

inline const NativeVu1ProgramInfo* programInfo(const std::string& name) {
  const NativeVu1Table& table = registeredNativeVu1Table();
  for (uint32_t i = 0; i < table.count; ++i) {
    if (name == table.info[i].name) return &table.info[i];
  }
  return nullptr;
}

}  // namespace native_vu1_test
