#include "library_handlers.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "ee_dma_library.h"
#include "fio_calls.h"
#include "guest_libc_handlers.h"
#include "guest_printf.h"
#include "guest_stream_table.h"
#include "guest_string_functions.h"
#include "memory_card_calls.h"
#include "pad_library.h"

namespace {

using namespace ps2_stubs;

constexpr LibraryHandler kHandlers[] = {
    {"printf", printf},
    {"printf_r", printf_r},
    {"vsprintf", vsprintf},
    {"memcpy", memcpy},
    {"memmove", memmove},
    {"memset", memset},
    {"memclr", memclr},
    {"memcmp", memcmp},
    {"memchr", memchr},
    {"strcpy", strcpy},
    {"strncpy", strncpy},
    {"strcat", strcat},
    {"strncat", strncat},
    {"strcmp", strcmp},
    {"strncmp", strncmp},
    {"strlen", strlen},
    {"strrchr", strrchr},
    {"strstr", strstr},
    {"compareNoCase", compareNoCase},
    {"malloc_r", malloc_r},
    {"calloc_r", calloc_r},
    {"realloc_r", realloc_r},
    {"free_r", free_r},
    {"fread", fread},
    {"fflush", fflush},
    {"mbtowc_r", mbtowc_r},
    {"divide64", divide64},
    {"returnZero", returnZero},
    {"returnOne", returnOne},
    {"padReturnTwo", padReturnTwo},
    {"padReturn0x200", padReturn0x200},
    {"padInit", padInit},
    {"padPortOpen", padPortOpen},
    {"padGetDmaBuffer", padGetDmaBuffer},
    {"scePadRead", scePadRead},
    {"padTakeRequestState", padTakeRequestState},
    {"padSetReq", padSetReq},
    {"padGetReq", padGetReq},
    {"padSetAnalogMode", padSetAnalogMode},
    {"padGetButtonMask", padGetButtonMask},
    {"padSetButtonMask", padSetButtonMask},
    {"padIsPortOpen", padIsPortOpen},
    {"padEnterPressureMode", padEnterPressureMode},
    {"fioOpen", fioOpen},
    {"fioClose", fioClose},
    {"fioRead", fioRead},
    {"fioWrite", fioWrite},
    {"fioLseek", fioLseek},
    {"mcInit", mcInit},
    {"mcEnd", mcEnd},
    {"mcGetInfo", mcGetInfo},
    {"mcOpen", mcOpen},
    {"mcClose", mcClose},
    {"mcSeek", mcSeek},
    {"mcRead", mcRead},
    {"mcWrite", mcWrite},
    {"mcFlush", mcFlush},
    {"mcMkdir", mcMkdir},
    {"mcChdir", mcChdir},
    {"mcGetDir", mcGetDir},
    {"mcSetFileInfo", mcSetFileInfo},
    {"mcDelete", mcDelete},
    {"mcFormat", mcFormat},
    {"mcUnformat", mcUnformat},
    {"mcGetEntSpace", mcGetEntSpace},
    {"mcRename", mcRename},
    {"mcSync", mcSync},
    {"getDmaChannel", ee_dma_library::getDmaChannel},
    {"applyDmaEnvironment", ee_dma_library::applyDmaEnvironment},
    {"resetDmaController", ee_dma_library::resetDmaController},
    {"sendDmaChain", ee_dma_library::sendDmaChain},
    {"sendDmaNormal", ee_dma_library::sendDmaNormal},
    {"syncDmaChannel", ee_dma_library::syncDmaChannel},
    {"zeroStatusWordStub", ee_dma_library::zeroStatusWordStub},
};

bool isSymbolChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '$';
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool fail(std::string* error, int line, const std::string& why) {
  if (error) *error = "line " + std::to_string(line) + ": " + why;
  return false;
}

}  // namespace

std::span<const LibraryHandler> libraryHandlers() { return kHandlers; }

RecompiledFunction findLibraryHandler(std::string_view name) {
  for (const LibraryHandler& h : kHandlers)
    if (h.name == name) return h.function;
  return nullptr;
}

bool parseLibraryBindings(std::string_view text, std::vector<LibraryBinding>& bindings, std::string* error) {
  bindings.clear();
  std::set<uint32_t> addresses;
  std::set<std::string> symbols;
  int lineNumber = 0;
  for (size_t pos = 0; pos <= text.size();) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const std::vector<std::string_view> w = words(line);
    if (w.empty()) continue;
    if (w.size() != 2) return fail(error, lineNumber, "expected a guest function and a handler name");
    LibraryBinding b;
    b.line = lineNumber;
    b.handler = std::string(w[1]);
    if (!findLibraryHandler(b.handler)) return fail(error, lineNumber, "unknown handler '" + b.handler + "'");
    const std::string_view target = w[0];
    if (target.size() > 2 && target[0] == '0' && (target[1] == 'x' || target[1] == 'X')) {
      const char* first = target.data() + 2;
      const char* last = target.data() + target.size();
      const auto [ptr, ec] = std::from_chars(first, last, b.address, 16);
      if (ec != std::errc() || ptr != last) return fail(error, lineNumber, "bad address");
      b.byAddress = true;
      if (!addresses.insert(b.address).second) return fail(error, lineNumber, "address bound twice");
    } else {
      if (!std::all_of(target.begin(), target.end(), isSymbolChar))
        return fail(error, lineNumber, "bad symbol name");
      b.symbol = std::string(target);
      if (!symbols.insert(b.symbol).second) return fail(error, lineNumber, "symbol bound twice");
    }
    bindings.push_back(std::move(b));
  }
  return true;
}
