// The report of guest library functions that have no native replacement.
// Their bound handlers only pass their name here. The first eight calls of a
// name print the registers and end the guest run with an exception; later
// calls go on quietly with v0 = -1.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

struct R5900Context;
class PS2Runtime;

class UnimplementedStubReport {
 public:
  static constexpr int kWarningLimit = 8;

  // Throws std::runtime_error "Unimplemented PS2 stub called: <name>" for
  // the first eight calls of a name; sets v0 to -1 afterwards. A null name
  // is reported as "unknown".
  void report(const char* name, uint8_t* rdram, R5900Context& ctx, PS2Runtime& runtime);

  int callCount(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, int> counts_;
};

// The process's report, never cleared.
UnimplementedStubReport& unimplementedStubReport();

void reportUnimplementedStub(const char* name, uint8_t* rdram, R5900Context& ctx, PS2Runtime& runtime);

// The library functions of the game that report themselves.
namespace ps2_stubs {
void sceSifCmdIntrHdlr(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceFsSemInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceRpcGetFPacket(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceRpcGetFPacket2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
}  // namespace ps2_stubs
