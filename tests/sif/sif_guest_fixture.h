// The SIF guest (guest/sif_guest.c) as generated code on the real kernel with
// the SIF library installed: a fixture that runs one of its scenarios and
// hands back its key=value lines, and the guest's test native
// (sift_send_command), which sends a command packet from a host thread that
// counts as the IOP thread or from the game thread.
#pragma once

#include <map>
#include <string>

#include "kernel_fixture.h"
#include "scratch_dir.h"

namespace sif_test {

void sendCommand(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The guest loaded, its folders (host root, CD root, card folder "mc0")
// under a scratch folder of the test's own, the RPC state at its start.
class SifGuest : public KernelFixture {
 protected:
  void SetUp() override;
  // key -> value of the guest's "key=value" lines.
  std::map<std::string, std::string> runScenario(int32_t scenario);

  kiln_test::ScratchDir folder;
};

}  // namespace sif_test
