// The handler catalogue and where the supported game's profile binds it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "library_handlers.h"
#include "supported_game_profile.h"

namespace {

// Checks the handler catalogue against the addresses the game profile binds. The profile stores
// qualified names and the catalogue bare ones, so names are cut to their last part before bindings
// are counted.
std::string lastPart(const std::string& handler) {
  const size_t cut = handler.rfind("::");
  // Without the npos test, npos + 2 would wrap to 1 and drop the first letter of an unqualified
  // name.
  return cut == std::string::npos ? handler : handler.substr(cut + 2);
}

TEST(LibraryBindings, TheGameProfileBindsEveryCatalogueHandler) {
  const GameProfile game(kGameProfileTables);
  std::map<std::string, int> perHandler;
  for (const GameProfileBinding& b : game.bindings()) ++perHandler[lastPart(b.handler)];
  EXPECT_EQ(perHandler["returnZero"], 32);
  EXPECT_EQ(perHandler["returnOne"], 9);
  EXPECT_EQ(perHandler["printf"], 2);
  EXPECT_EQ(perHandler["padInit"], 3);
  EXPECT_EQ(perHandler["padReturnTwo"], 2);
  EXPECT_EQ(game.addressesOf("ps2_stubs::scePadRead"), std::vector<uint32_t>{0x457e18});
  EXPECT_EQ(game.addressesOf("ps2_stubs::vsprintf"), std::vector<uint32_t>{0x464448});
  EXPECT_EQ(game.addressesOf("ps2_stubs::divide64"), std::vector<uint32_t>{0x4535a0});
  EXPECT_EQ(game.addressesOf("ee_dma_library::sendDmaChain"), (std::vector<uint32_t>{0x43b790, 0x43b870}));
  // A handler with no binding gets a fresh zero from operator[], so it fails here under its own
  // name.
  for (const LibraryHandler& h : libraryHandlers()) EXPECT_GT(perHandler[std::string(h.name)], 0) << h.name;
}

TEST(LibraryBindings, CatalogueLookups) {
  EXPECT_NE(findLibraryHandler("scePadRead"), nullptr);
  // Two names sharing a prefix must still find separate entries.
  EXPECT_NE(findLibraryHandler("printf"), findLibraryHandler("printf_r"));
  EXPECT_NE(findLibraryHandler("ignoreCall"), nullptr);
  EXPECT_EQ(findLibraryHandler("system"), nullptr);
  EXPECT_EQ(findLibraryHandler(""), nullptr);
}

}  // namespace
