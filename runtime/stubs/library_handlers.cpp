/*
 * Keeps a fixed table that pairs handler names with native functions, and serves it whole or by
 * name. The table is constant and lives as long as the process, so the returned span and the name
 * views in it stay valid, and lookups need no lock or setup call.
 */
#include "library_handlers.h"

#include "ee_dma_library.h"
#include "fio_calls.h"
#include "guest_libc_handlers.h"
#include "guest_printf.h"
#include "guest_stream_table.h"
#include "guest_string_functions.h"
#include "ignore_call.h"
#include "memory_card_calls.h"
#include "pad_library.h"

namespace {

using namespace ps2_stubs;

// Names such as printf and memcpy can also refer to the host C library's functions here, because
// the using directive makes both sets visible. The RecompiledFunction type of the member picks the
// guest handler, as only that overload has the matching signature. The DMA handlers sit in their
// own namespace and are therefore qualified. A new handler can be found by name only once it has a
// row here.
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
    {"ignoreCall", ignoreCall},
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

}  // namespace

std::span<const LibraryHandler> libraryHandlers() { return kHandlers; }

// Compares the whole name, case included, in table order, so the first row would win if a name
// appeared twice. Pass the bare last part: "memcpy" is found, "ps2_stubs::memcpy" gives null.
// Callers must test the result before calling it.
RecompiledFunction findLibraryHandler(std::string_view name) {
  for (const LibraryHandler& h : kHandlers)
    if (h.name == name) return h.function;
  return nullptr;
}
