#pragma once
// The switches of native VU1 programs, read from the environment once per
// process by the default instance; tests change them on that instance.
//
//   VU1C_NATIVE            beginning with "0": no native lookup is installed
//   KILN_VU1_NATIVE        beginning with "0": the installed lookup is never
//                          consulted; every run is interpreted
//   KILN_VU1_NATIVE_CHECK  beginning with "1": every native run is checked
//                          against the interpreter
//   KILN_VU1_NATIVE_SSE    beginning with "1": native programs take their
//                          SSE4.1 path even on a processor with AVX2 and FMA
//   VU1C_STATS             beginning with "1": code-change counts are printed
//   BMQAC_ZEROKICK         set: XGKICK packets drawing a vertex at (0,0) are
//                          reported
//   VU1C_IMAGES            folder for saved code images, read at every save
//                          (default "../vu1images")
//   BMQAC_VU1CAPTURE       path[,start seconds[,run count]]: a capture file

#include <atomic>
#include <string>

struct Vu1NativeSwitches {
  std::atomic<bool> installLookup{true};
  std::atomic<bool> consultLookup{true};
  std::atomic<bool> checkMode{false};
  std::atomic<bool> forceSse{false};
  std::atomic<bool> printCodeChanges{false};
  std::atomic<bool> zeroKick{false};
  std::string captureRequest;  // empty: no capture

  // The process's switches, from the environment on first use. Inline: every
  // native run asks for them, and a short run is a few dozen nanoseconds.
  static Vu1NativeSwitches& instance() {
    static Vu1NativeSwitches& switches = fromEnvironment();
    return switches;
  }
  // The switches as an environment lookup gives them (tests).
  static void readInto(Vu1NativeSwitches& s, const char* (*lookup)(const char* name));

 private:
  static Vu1NativeSwitches& fromEnvironment();
};

// VU1C_IMAGES, or "../vu1images" when it is not set.
std::string vu1ImageFolder();
