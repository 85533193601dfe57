// The handler catalogue and the supported game's binding list.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "library_handlers.h"

namespace {

std::string readFile(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LibraryBindings, GameListBindsEveryAddressToAKnownHandler) {
  const std::string text = readFile(GAME_LIBRARY_BINDINGS);
  ASSERT_FALSE(text.empty());
  std::vector<LibraryBinding> bindings;
  std::string error;
  ASSERT_TRUE(parseLibraryBindings(text, bindings, &error)) << error;
  std::map<std::string, int> perHandler;
  std::map<uint32_t, std::string> byAddress;
  for (const LibraryBinding& b : bindings) {
    EXPECT_TRUE(b.byAddress) << b.line;
    ++perHandler[b.handler];
    byAddress[b.address] = b.handler;
  }
  EXPECT_EQ(perHandler["returnZero"], 32);
  EXPECT_EQ(perHandler["returnOne"], 9);
  EXPECT_EQ(perHandler["printf"], 2);
  EXPECT_EQ(perHandler["padInit"], 3);
  EXPECT_EQ(perHandler["padReturnTwo"], 2);
  EXPECT_EQ(byAddress[0x457e18], "scePadRead");
  EXPECT_EQ(byAddress[0x464448], "vsprintf");
  EXPECT_EQ(byAddress[0x4535a0], "divide64");
  EXPECT_EQ(byAddress[0x45f980], "compareNoCase");
  // Every handler of the catalogue is bound somewhere in the game.
  for (const LibraryHandler& h : libraryHandlers()) EXPECT_GT(perHandler[std::string(h.name)], 0) << h.name;
}

TEST(LibraryBindings, CatalogueLookups) {
  EXPECT_NE(findLibraryHandler("scePadRead"), nullptr);
  EXPECT_NE(findLibraryHandler("printf"), findLibraryHandler("printf_r"));
  EXPECT_EQ(findLibraryHandler("system"), nullptr);
  EXPECT_EQ(findLibraryHandler(""), nullptr);
}

TEST(LibraryBindings, MalformedListsAreRefused) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"0x100 printf\nprintf\n", "line 2: expected a guest function and a handler name"},
      {"0x100 system\n", "line 1: unknown handler 'system'"},
      {"0x10g printf\n", "line 1: bad address"},
      {"0x100000000 printf\n", "line 1: bad address"},
      {"0x100 printf\n0x100 strlen\n", "line 2: address bound twice"},
      {"puts;rm printf\n", "line 1: bad symbol name"},
      {"tp_write printf\ntp_write strlen\n", "line 2: symbol bound twice"},
  };
  for (const Case& c : cases) {
    std::vector<LibraryBinding> bindings;
    std::string error;
    EXPECT_FALSE(parseLibraryBindings(c.text, bindings, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  std::vector<LibraryBinding> bindings;
  ASSERT_TRUE(parseLibraryBindings("# test guest\n\n  printf printf  # by symbol\r\n0x00100008\tstrlen", bindings,
                                   nullptr));
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_FALSE(bindings[0].byAddress);
  EXPECT_EQ(bindings[0].symbol, "printf");
  EXPECT_EQ(bindings[1].address, 0x100008u);
  EXPECT_EQ(bindings[1].handler, "strlen");
}

}  // namespace
