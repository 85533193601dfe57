/*
 * Fills the switches that govern native VU1 runs. One static instance is read from the environment
 * on first use, while readInto takes any lookup function; the image folder skips that instance and
 * asks the environment at each call.
 */
#include "vu1_native_switches.h"

#include <cstdlib>

namespace {

bool beginsWith(const char* text, char c) { return text != nullptr && text[0] == c; }

const char* environmentLookup(const char* name) { return std::getenv(name); }

}  // namespace

void Vu1NativeSwitches::readInto(Vu1NativeSwitches& s, const char* (*lookup)(const char* name)) {
  // On by default: unset, empty or any other first character leaves these two set.
  s.installLookup = !beginsWith(lookup("VU1C_NATIVE"), '0');
  s.consultLookup = !beginsWith(lookup("KILN_VU1_NATIVE"), '0');
  s.checkMode = beginsWith(lookup("KILN_VU1_NATIVE_CHECK"), '1');
  s.forceSse = beginsWith(lookup("KILN_VU1_NATIVE_SSE"), '1');
  s.printCodeChanges = beginsWith(lookup("VU1C_STATS"), '1');
  s.zeroKick = lookup("BMQAC_ZEROKICK") != nullptr;
  const char* capture = lookup("BMQAC_VU1CAPTURE");
  s.captureRequest = capture != nullptr ? capture : "";
}

Vu1NativeSwitches& Vu1NativeSwitches::fromEnvironment() {
  static Vu1NativeSwitches switches;
  readInto(switches, &environmentLookup);
  return switches;
}

std::string vu1ImageFolder() {
  const char* folder = std::getenv("VU1C_IMAGES");
  return folder != nullptr ? folder : "../vu1images";
}
