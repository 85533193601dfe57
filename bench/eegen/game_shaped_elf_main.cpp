// Writes an executable shaped like the supported game for its build at real
// scale (scripts/game-scale-build.sh): code from 0x100000 to the profile's
// table end, a function at every address the profile binds, reads of every
// data address it names, jump tables as dense as in the synthetic
// benchmark, and an entry that calls functions across the code and then
// the function bound to the exit handler, whose call ends the run.
//
//   game_shaped_elf PROFILE OUT.elf [--exit-handler NAME] [--seed N]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "eegen/binding_list.h"
#include "synthetic_elf.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROFILE OUT.elf [--exit-handler NAME] [--seed N]\n", argv[0]);
    return 2;
  }
  std::string exitHandler = "ps2_stubs::sceFsSemInit";
  uint32_t seed = 4711;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--exit-handler") {
      exitHandler = argv[i + 1];
    } else if (option == "--seed") {
      seed = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  eegen::BindingList profile;
  try {
    profile = eegen::loadBindingList(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (!profile.tableBounds) {
    std::fprintf(stderr, "%s names no table bounds\n", argv[1]);
    return 1;
  }
  synthetic::GameShape shape;
  shape.codeEnd = profile.tableBounds->end;
  for (const eegen::BindingEntry& e : profile.entries) {
    if (!e.address) continue;
    shape.functionStarts.push_back(*e.address);
    if (e.handler == exitHandler) shape.exitCall = *e.address;
  }
  // Sizes among the data lines are no addresses, and scratchpad addresses
  // are not data the executable can hold: only main-memory addresses count.
  constexpr uint32_t kMainMemoryEnd = 0x2000000;
  for (const eegen::ProfileValue& d : profile.data) {
    if (d.value >= shape.codeBase && d.value < kMainMemoryEnd) shape.dataAddresses.push_back(d.value);
  }
  if (shape.exitCall == 0) {
    std::fprintf(stderr, "%s binds no function to %s\n", argv[1], exitHandler.c_str());
    return 1;
  }
  synthetic::Layout layout;
  std::string error;
  if (!synthetic::writeGameShapedElf(argv[2], shape, seed, layout, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %.2f MiB of code from 0x%X to 0x%X, %u functions (%u huge, %zu bound), %u jump tables, "
              "%zu data addresses, exit call 0x%X (%s)\n",
              argv[2], layout.codeBytes / 1048576.0, shape.codeBase, shape.codeEnd, layout.functions,
              layout.hugeFunctions, shape.functionStarts.size(), layout.jumpTables, shape.dataAddresses.size(),
              shape.exitCall, exitHandler.c_str());
  return 0;
}
