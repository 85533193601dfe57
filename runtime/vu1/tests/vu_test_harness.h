/*
 * Runs assembled VU programs against private memories so that a test can inspect registers,
 * memory, packets and log lines afterwards. A test calls load(), sets registers or data, then
 * start(); resume() carries on from where the last budget ran out. The link ties the unit to the
 * harness's buffers, and its callbacks append to the public vectors. issueCycleOf() builds on this
 * by repeating a program with growing budgets.
 */
#pragma once
// A VU1 with its own micro and data memory, programs assembled with vuasm,
// kicked packets and log lines recorded.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vu_assembler.h"
#include "vu_float.h"
#include "vu_unit.h"

class VuHarness {
 public:
  static constexpr uint32_t kMemorySize = 16384;

  // The link keeps pointers into this object and its callbacks capture `this`, so the harness must
  // outlive each run and stay at one address.
  explicit VuHarness(uint8_t unitNumber = 1) : unit_(std::make_unique<VuUnit>()), stats_(0) {
    unit_->reset(unitNumber);
    unit_->setStatistics(&stats_);
    link_.memory = this;
    link_.microMemory = code_.data();
    link_.codeVersion = &version_;
    link_.submitPath1 = [this](const uint8_t* d, uint32_t n) {
      packets.emplace_back(d, d + n);
      packetCycles.push_back(unit_->cycle);
    };
    link_.appendLog = [this](const std::string& line) { logLines.push_back(line); };
  }

  // Assembles into micro memory; a failure fails the calling test.
  bool load(std::string_view source) {
    // A failed assembly leaves micro memory and the version counter as they were. A successful one
    // overwrites only the image's length, so the tail of a longer earlier program remains.
    const vuasm::AssembleResult r = vuasm::assemble(source, "test");
    for (const auto& e : r.errors) ADD_FAILURE() << e;
    if (!r.ok()) return false;
    std::copy(r.image.begin(), r.image.end(), code_.begin());
    version_.fetch_add(1);
    return true;
  }

  void start(uint64_t budget = 100000, uint32_t pc = 0) {
    unit_->startProgram(code_.data(), kMemorySize, data_.data(), kMemorySize, &link_, pc, top, itop, budget);
  }
  void resume(uint64_t budget = 100000) {
    unit_->continueProgram(code_.data(), kMemorySize, data_.data(), kMemorySize, &link_, top, itop, budget);
  }

  VuUnit& unit() { return *unit_; }
  Vu1State& s() { return unit_->state; }
  uint8_t* data() { return data_.data(); }
  std::vector<uint8_t>& code() { return code_; }
  std::atomic<uint64_t>& version() { return version_; }
  VuRunStatistics& stats() { return stats_; }
  VuHostLink& link() { return link_; }

  void setVf(int reg, float x, float y, float z, float w) {
    s().vf[reg][0] = x;
    s().vf[reg][1] = y;
    s().vf[reg][2] = z;
    s().vf[reg][3] = w;
  }
  void setVfBits(int reg, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    const uint32_t b[4] = {x, y, z, w};
    std::memcpy(s().vf[reg], b, 16);
  }
  uint32_t vfBits(int reg, int lane) { return vuBits(s().vf[reg][lane]); }
  // Takes a quadword index, so 4 means byte 64, whereas dataWord() takes a byte address.
  void setQuad(uint32_t qword, const uint32_t lanes[4]) { std::memcpy(data_.data() + qword * 16, lanes, 16); }
  uint32_t dataWord(uint32_t byteAddress) { return vuLoad32(data_.data() + byteAddress); }

  uint32_t top = 0;
  uint32_t itop = 0;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint64_t> packetCycles;
  std::vector<std::string> logLines;

 private:
  std::unique_ptr<VuUnit> unit_;
  std::vector<uint8_t> code_ = std::vector<uint8_t>(kMemorySize);
  std::vector<uint8_t> data_ = std::vector<uint8_t>(kMemorySize);
  std::atomic<uint64_t> version_{1};
  VuRunStatistics stats_;
  VuHostLink link_;
};

// The cycle at which pair `index` of a straight-line program issues: the
// smallest budget whose run has executed it, minus one.
inline uint64_t issueCycleOf(std::string_view source, uint32_t index, void (*setup)(VuHarness&) = nullptr) {
  // Each budget gets a fresh harness, so cycles do not add up across tries. A pair is 8 bytes: if
  // pair 1 issues at cycle 4, budgets 1 to 4 leave TPC at 8, and budget 5 moves it to 16, giving
  // 4.
  for (uint64_t budget = 1; budget < 200; ++budget) {
    VuHarness h;
    if (!h.load(source)) return ~uint64_t{0};
    if (setup) setup(h);
    h.start(budget);
    if (h.s().TPC > index * 8) return budget - 1;
  }
  // Reached when the pair has not issued within 199 cycles; a failed load gives the same value.
  return ~uint64_t{0};
}
