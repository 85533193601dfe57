/*
 * Draws the debugger's IOP/SIF, RPC history, pad and file/CD tabs from snapshots. For the first
 * two, the copy functions gather the shared RPC state and sort it, and row functions then pick the
 * events to show. Service names are found by looking up a SID in the IOP snapshot. Each tab has
 * one overload that takes prepared data and draws it, and a thin one that collects the live data
 * and calls the first. In the tables, the cells of a row must be emitted in the order of the
 * headings.
 */
#include "debugger_iop_tabs.h"

#include <imgui.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "cd_state.h"
#include "debugger_names.h"
#include "debugger_widgets.h"
#include "guest_pointer.h"
#include "memory_card_store.h"
#include "open_file_table.h"
#include "pad_library.h"
#include "ps2_runtime.h"
#include "runtime_paths.h"

using ps2_syscalls::SifRpcEvent;

namespace {

// memcpy allows any alignment and reads in the host's byte order: on a little-endian host the
// bytes 78 56 34 12 give 0x12345678. There is no range check, so offset + 4 must lie within the
// buffer.
uint32_t wordAt(const uint8_t* bytes, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, bytes + offset, 4);
  return v;
}

// Copies a fixed-size record out of guest memory. It returns false and leaves `out` as it was when
// there is no memory, when the address is 0, or when guestSpan yields no pointer for the N bytes.
template <size_t N>
bool copyGuestRecord(uint8_t* rdram, uint32_t address, std::array<uint8_t, N>& out) {
  if (rdram == nullptr || address == 0) return false;
  const uint8_t* p = guestSpan(rdram, address, uint32_t(N));
  if (p == nullptr) return false;
  std::memcpy(out.data(), p, N);
  return true;
}

// An event's name may be null, so that is tested before strcmp, which needs a real string. An
// unnamed event does not count as a call.
bool isCallRpc(const SifRpcEvent& e) { return e.name != nullptr && std::strcmp(e.name, "CallRpc") == 0; }

void pathRow(const char* label, const std::filesystem::path& path) {
  ImGui::Text("%s: %s", label, narrowPathText(path).c_str());
}

}  // namespace

// Reads one word at a byte offset of the copied guest record. A record that could not be copied
// reads as 0 everywhere, so its row shows zeros and drawing needs no further test.
uint32_t SifServerCopy::word(uint32_t offset) const { return valid ? wordAt(record.data(), offset) : 0; }
uint32_t SifClientCopy::word(uint32_t offset) const { return valid ? wordAt(record.data(), offset) : 0; }

// Copies the module list first, then the RPC counters, servers and clients. With a null rdram the
// lists are still filled, but no guest record is valid.
SifTabCopy copySifTabState(ps2_stubs::SifModuleRegistry& registry, ps2_syscalls::SifRpcState& rpc, uint8_t* rdram) {
  SifTabCopy c;
  c.modules = registry.records(c.nextModuleId, c.moduleLogs);
  // Sorting by ID gives the rows a fixed place, whatever order the registry returns them in.
  std::sort(c.modules.begin(), c.modules.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  {
    // One lock spans the counters and both tables, so they describe a single state of the RPC
    // layer. It ends with this block, before the sorting, to keep the hold short.
    std::lock_guard<std::mutex> lock(rpc.mutex());
    c.initialized = rpc.initialized;
    c.nextId = rpc.nextId;
    c.packetIndex = rpc.scratch().packetIndex();
    c.serverIndex = rpc.scratch().serverIndex();
    c.activeQueue = rpc.activeQueue;
    for (const auto& [sid, entry] : rpc.servers) {
      SifServerCopy s;
      s.sid = entry.sid;
      s.address = entry.server;
      // The entry is added even when its guest record cannot be read. The row then still shows the
      // SID and address, with zeros for the words of the record.
      s.valid = copyGuestRecord(rdram, entry.server, s.record);
      c.servers.push_back(s);
    }
    for (const auto& [address, binding] : rpc.clients) {
      SifClientCopy k;
      k.address = address;
      k.binding = binding;
      k.valid = copyGuestRecord(rdram, address, k.record);
      c.clients.push_back(k);
    }
  }
  // Sorting by SID here and by address below means the display does not depend on the iteration
  // order of the containers.
  std::sort(c.servers.begin(), c.servers.end(), [](const auto& a, const auto& b) { return a.sid < b.sid; });
  std::sort(c.clients.begin(), c.clients.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
  return c;
}

// Turns the ring into a list ordered by age. Slots with sequence 0 count as unused and are
// skipped. A ring that has wrapped holds newer events ahead of older ones, so slots numbered 5, 6,
// 3, 4 are sorted into 3, 4, 5, 6.
RpcHistoryCopy copyRpcHistory(ps2_syscalls::SifRpcState& rpc) {
  RpcHistoryCopy c;
  // One copy under the state mutex; the next number follows the newest copied.
  for (const SifRpcEvent& e : rpc.ring()) {
    if (e.sequence != 0) c.events.push_back(e);
  }
  std::sort(c.events.begin(), c.events.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
  // With 6 as the newest copied event this is 7, in step with the rows shown. The live counter is
  // asked only when nothing was copied.
  c.nextSequence = c.events.empty() ? rpc.eventSequence() + 1 : c.events.back().sequence + 1;
  return c;
}

RpcTabSettings& RpcTabSettings::instance() {
  static RpcTabSettings settings;
  return settings;
}

// Selects the CallRpc events in the order of the copy and, with onlyUnhandled set, drops those
// without the unhandled flag. The result points into copy.events, so the copy must outlive it and
// must not be changed meanwhile.
std::vector<const SifRpcEvent*> rpcTracerRows(const RpcHistoryCopy& copy, bool onlyUnhandled) {
  std::vector<const SifRpcEvent*> rows;
  for (const SifRpcEvent& e : copy.events) {
    if (!isCallRpc(e)) continue;
    if (onlyUnhandled && (e.flags & ps2_syscalls::kRpcEventUnhandled) == 0) continue;
    rows.push_back(&e);
  }
  return rows;
}

// Without the filter every event is returned, unnamed ones included. The pointers have the same
// lifetime rule as those of rpcTracerRows.
std::vector<const SifRpcEvent*> rpcHistoryRows(const RpcHistoryCopy& copy, bool onlyCallRpc) {
  std::vector<const SifRpcEvent*> rows;
  for (const SifRpcEvent& e : copy.events) {
    if (onlyCallRpc && !isCallRpc(e)) continue;
    rows.push_back(&e);
  }
  return rows;
}

// Returns the name of the first active service that lists the SID; an inactive one is passed over
// even if it lists it. The pointer refers into `iop` and lasts as long as that snapshot is
// unchanged. With no match the result is an empty string, not null, so it can go straight to %s.
const char* serviceNameForSid(const kiln::iop::IopSnapshot& iop, uint32_t sid) {
  for (const auto& service : iop.services) {
    if (service.active && std::find(service.sids.begin(), service.sids.end(), sid) != service.sids.end()) {
      return service.name.c_str();
    }
  }
  return "";
}

// Joins the metrics as key=value pairs in their stored order. A decimal `reads` of 12 and a
// hexadecimal `addr` of 31 give "reads=12, addr=0x1f".
std::string serviceMetricsText(const kiln::iop::IopServiceSnapshot& service) {
  if (service.metrics.empty()) return "-";
  std::string text;
  for (const auto& m : service.metrics) {
    if (!text.empty()) text += ", ";
    // Large enough for any 64-bit value: at most 20 decimal digits, or 0x and 16 hex digits, plus
    // the terminator.
    char value[32];
    if (m.hexadecimal) {
      std::snprintf(value, sizeof value, "0x%" PRIx64, m.value);
    } else {
      std::snprintf(value, sizeof value, "%" PRIu64, m.value);
    }
    text += m.key + "=" + value;
  }
  return text;
}

// --- IOP/SIF ---------------------------------------------------------------------------

void drawIopSifTab(const kiln::iop::IopSnapshot& iop, const SifTabCopy& c) {
  titledSeparator("IOP / SIF modules");
  const size_t loaded = size_t(std::count_if(c.modules.begin(), c.modules.end(), [](const auto& m) { return m.loaded; }));
  ImGui::Text("Tracked modules: %zu loaded=%zu nextId=%d moduleLogs=%u", c.modules.size(), loaded, c.nextModuleId,
              c.moduleLogs);
  ImGui::TextDisabled("This table is fed by SifLoadModule/SifLoadModuleBuffer/SifStopModule tracking.");
  // A table that does not begin skips just its own rows and EndTable; the sections after it are
  // still drawn.
  if (beginDebuggerTable("iop_modules", 5, kScrollY, 180)) {
    setupColumns({"ID", "Loaded", "Refs", "Key", "Path"});
    for (const auto& m : c.modules) {
      ImGui::TableNextRow();
      cellText("%d", m.id);
      cellText("%s", m.loaded ? "yes" : "no");
      cellText("%u", m.refCount);
      cellText("%s", m.key.c_str());
      cellText("%s", m.path.c_str());
    }
    ImGui::EndTable();
  }
  titledSeparator("kilnIOP HLE services");
  if (beginDebuggerTable("iop_hle_services", 5)) {
    setupColumns({"Service", "Active", "SID", "EE server", "Metrics"});
    for (const auto& service : iop.services) {
      // A service without SIDs gets a single row, with dashes and the number of its metrics in
      // place of their text. The others get one row per SID, so a service with three SIDs fills
      // three rows.
      if (service.sids.empty()) {
        ImGui::TableNextRow();
        cellText("%s", service.name.c_str());
        cellText("%s", service.active ? "yes" : "no");
        cellText("-");
        cellText("-");
        cellText("%zu", service.metrics.size());
        continue;
      }
      // Built once per service, because all its SID rows repeat the same text.
      const std::string metrics = serviceMetricsText(service);
      for (uint32_t sid : service.sids) {
        // "yes" means that the copied server list has an entry for this SID, whether or not its
        // guest record could be read.
        const bool eeServer =
            std::any_of(c.servers.begin(), c.servers.end(), [sid](const SifServerCopy& s) { return s.sid == sid; });
        ImGui::TableNextRow();
        cellText("%s", service.name.c_str());
        cellText("%s", service.active ? "yes" : "no");
        cellText("0x%08X", sid);
        cellText("%s", eeServer ? "yes" : "no");
        cellText("%s", metrics.c_str());
      }
    }
    ImGui::EndTable();
  }
  for (const std::string& line : iop.diagnostics) ImGui::TextDisabled("%s", line.c_str());

  titledSeparator("SIF RPC state");
  ImGui::Text("initialized=%u servers=%zu clients=%zu nextId=%u packetIndex=%u serverIndex=%u activeQueue=0x%08X",
              unsigned(c.initialized), c.servers.size(), c.clients.size(), c.nextId, c.packetIndex, c.serverIndex,
              c.activeQueue);
  if (beginDebuggerTable("rpc_servers", 10, kScrollY, 180)) {
    setupColumns({"SID", "Name", "sd*", "func", "buf", "size", "cfunc", "queue", "recv", "rpc#"});
    // The numbers given to word() are byte offsets into the guest's server record. The highest is
    // 64, so the copied record must hold at least 68 bytes. The signed casts make a word of
    // 0xFFFFFFFF appear as -1.
    for (const SifServerCopy& s : c.servers) {
      ImGui::TableNextRow();
      cellText("0x%08X", s.sid);
      cellText("%s", serviceNameForSid(iop, s.sid));
      cellText("0x%08X", s.address);
      cellText("0x%08X", s.word(4));
      cellText("0x%08X", s.word(8));
      cellText("%d", int32_t(s.word(12)));
      cellText("0x%08X", s.word(16));
      cellText("0x%08X", s.word(64));
      cellText("0x%08X/%d", s.word(40), int32_t(s.word(44)));
      cellText("%d", int32_t(s.word(36)));
    }
    ImGui::EndTable();
  }
  if (beginDebuggerTable("rpc_clients", 9, kScrollY, 160)) {
    setupColumns({"client*", "SID", "Name", "Busy", "LastRpc", "cmd", "buf", "cbuf", "server*"});
    // A row joins two sources. SID, busy and last call come from the runtime's own binding, while
    // the command, buffers and server pointer are read from the guest's client record and show 0
    // when that record could not be copied.
    for (const SifClientCopy& k : c.clients) {
      ImGui::TableNextRow();
      cellText("0x%08X", k.address);
      cellText("0x%08X", k.binding.sid);
      cellText("%s", serviceNameForSid(iop, k.binding.sid));
      cellText("%u", unsigned(k.binding.busy));
      cellText("0x%08X", k.binding.lastRpc);
      cellText("0x%08X", k.word(16));
      cellText("0x%08X", k.word(20));
      cellText("0x%08X", k.word(24));
      cellText("0x%08X", k.word(36));
    }
    ImGui::EndTable();
  }
}

void drawIopSifTab(PS2Runtime& runtime) {
  // The IOP snapshot is taken before the SIF state, so the two can differ slightly in time. It
  // supplies the service names for the server and client tables.
  const kiln::iop::IopSnapshot iop = runtime.snapshotIop();
  drawIopSifTab(iop, copySifTabState(ps2_stubs::SifModuleRegistry::instance(), ps2_syscalls::SifRpcState::instance(),
                                     runtime.memory().rdram()));
}

// --- RPC History -------------------------------------------------------------------------

void drawRpcHistoryTab(const kiln::iop::IopSnapshot& iop, const RpcHistoryCopy& c) {
  RpcTabSettings& s = RpcTabSettings::instance();
  ImGui::Text("RPC events: %zu captured, nextSeq=%llu", c.events.size(), (unsigned long long)c.nextSequence);
  ImGui::TextDisabled("Ring buffer fed by SifInitRpc/SifBindRpc/SifRegisterRpc/SifCallRpc.");
  ImGui::Checkbox("Only CallRpc", &s.onlyCallRpc);
  ImGui::SameLine();
  ImGui::Checkbox("Hide bind/register/init", &s.hideBindRegisterInit);
  titledSeparator("IOP/RPC tracer");
  ImGui::TextDisabled(
      "Unhandled rows are RPC calls that no HLE service or EE server callback consumed; the runtime used copy/zero "
      "fallback.");
  ImGui::Checkbox("Only unhandled", &s.onlyUnhandled);
  if (beginDebuggerTable("iop_rpc_tracer", 9, kScrollY | kProportional, 220)) {
    setupColumns({"Seq", "SID", "Name", "Rpc#", "PC", "Send", "Recv", "Send[0..15]", "Recv[0..15]"});
    // The tracer lists CallRpc events whatever the two checkboxes at the top say; only its own
    // checkbox narrows it further.
    for (const SifRpcEvent* e : rpcTracerRows(c, s.onlyUnhandled)) {
      ImGui::TableNextRow();
      cellText("%llu", (unsigned long long)e->sequence);
      cellText("0x%08X", e->sid);
      cellText("%s", serviceNameForSid(iop, e->sid));
      cellText("0x%08X", e->rpcNumber);
      cellText("0x%08X", e->pc);
      cellText("0x%08X/%u", e->sendAddress, e->sendSize);
      cellText("0x%08X/%u", e->recvAddress, e->recvSize);
      // The clamp keeps the length given to hexBytes within the capture buffer, whatever count the
      // event carries.
      cellText("%s", hexBytes(e->sendBytes, std::min<uint32_t>(e->sendCaptured, SifRpcEvent::kCaptureBytes)).c_str());
      cellText("%s", hexBytes(e->recvBytes, std::min<uint32_t>(e->recvCaptured, SifRpcEvent::kCaptureBytes)).c_str());
    }
    ImGui::EndTable();
  }
  if (beginDebuggerTable("rpc_history", 20, kScrollY | kProportional, 360)) {
    setupColumns({"Seq", "Op", "TID", "PC", "RA", "SID", "Name", "Rpc#", "Client", "Server", "Send", "SSize", "Recv",
                  "RSize", "ResultPtr", "Mode", "EndFunc", "EndParam", "Sema", "Flags"});
    // Either checkbox alone limits this table to CallRpc events. With both clear, bind, register
    // and init events are listed too.
    for (const SifRpcEvent* e : rpcHistoryRows(c, s.onlyCallRpc || s.hideBindRegisterInit)) {
      ImGui::TableNextRow();
      cellText("%llu", (unsigned long long)e->sequence);
      // Passing a null pointer to %s is undefined, so an event without a name gets an empty cell.
      cellText("%s", e->name != nullptr ? e->name : "");
      cellText("%u", uint32_t(e->threadId));
      cellText("0x%08X", e->pc);
      cellText("0x%08X", e->ra);
      cellText("0x%08X", e->sid);
      cellText("%s", serviceNameForSid(iop, e->sid));
      cellText("0x%08X", e->rpcNumber);
      cellText("0x%08X", e->client);
      cellText("0x%08X", e->server);
      cellText("0x%08X", e->sendAddress);
      cellText("%u", e->sendSize);
      cellText("0x%08X", e->recvAddress);
      cellText("%u", e->recvSize);
      cellText("0x%08X", e->resultAddress);
      cellText("0x%08X", e->mode);
      cellText("0x%08X", e->endFunction);
      cellText("0x%08X", e->endParam);
      cellText("0x%08X", e->semaphore);
      cellText("%s", rpcFlagsText(e->flags).c_str());
    }
    ImGui::EndTable();
  }
}

void drawRpcHistoryTab(PS2Runtime& runtime) {
  // Both snapshots are temporaries that live until the call returns, so the row pointers into the
  // event copy stay valid while the tab is drawn.
  drawRpcHistoryTab(runtime.snapshotIop(), copyRpcHistory(ps2_syscalls::SifRpcState::instance()));
}

// --- PAD ----------------------------------------------------------------------------------

void drawPadTab(const PadSnapshot& pad) {
  titledSeparator("PAD global state");
  ImGui::Text("override=%u readLogCount=%d", unsigned(pad.overrideActive), pad.readLogCount);
  ImGui::SameLine();
  ImGui::Text("override buttons=0x%04X lx=%u ly=%u rx=%u ry=%u", pad.overrideButtons, pad.overrideLX, pad.overrideLY,
              pad.overrideRX, pad.overrideRY);
  ImGui::Text("override pressed: %s", padButtonNames(pad.overrideButtons).c_str());
  if (beginDebuggerTable("pad_ports", 15)) {
    setupColumns({"Port", "Slot", "Open", "Mode", "Pressure", "Req", "DMA", "Read#", "ReadAddr", "Source",
                  "Buttons raw", "Pressed", "LX/LY", "RX/RY", "Mask"});
    // The index in pad.ports is the port number. The snapshot has one entry per port, so the slot
    // column is a constant 0, cast to size_t because %zu requires that type.
    for (size_t port = 0; port < pad.ports.size(); ++port) {
      const PadPortSnapshot& p = pad.ports[port];
      ImGui::TableNextRow();
      cellText("%zu", port);
      cellText("%zu", size_t(0));
      cellText("%u", unsigned(p.open));
      cellText("%s", p.analog ? "analog" : "digital");
      cellText("%u", unsigned(p.pressure));
      cellText("0x%08X", p.req);
      cellText("0x%08X", p.dmaBuffer);
      cellText("%u", p.readCount);
      cellText("0x%08X", p.lastReadAddress);
      // The override flag is tested first and wins if both flags are set. With neither set, the
      // source is shown as fallback.
      cellText("%s", p.lastFromOverride ? "override" : p.lastFromHost ? "backend" : "fallback");
      cellText("0x%04X", p.lastButtons);
      cellText("%s", padButtonNames(p.lastButtons).c_str());
      cellText("%u/%u", p.lastLX, p.lastLY);
      cellText("%u/%u", p.lastRX, p.lastRY);
      cellText("0x%04X", p.mask);
    }
    ImGui::EndTable();
  }
  titledSeparator("Last scePadRead bytes");
  // Every port is listed, read or not. ok=0 means that hasRead is not set, and the stored bytes
  // are printed all the same.
  for (size_t port = 0; port < pad.ports.size(); ++port) {
    const PadPortSnapshot& p = pad.ports[port];
    ImGui::Text("port=%zu slot=%zu ok=%u data:", port, size_t(0), unsigned(p.hasRead));
    ImGui::SameLine();
    std::string bytes;
    // Two hex digits, a space and the terminator fill the four bytes exactly; a uint8_t cannot
    // need more digits.
    char cell[4];
    for (uint8_t b : p.lastBlock) {
      std::snprintf(cell, sizeof cell, "%02X ", b);
      bytes += cell;
    }
    ImGui::TextUnformatted(bytes.c_str());
  }
  titledSeparator("PS2 active-low button layout");
  ImGui::TextUnformatted("byte[2:3] raw is active-low: 0 means pressed, 1 means released.");
  // The names run from bit 0 upwards. A raw value of 0xFFF7 has only bit 3 clear, so Start alone
  // is pressed.
  ImGui::TextUnformatted("bits: Select,L3,R3,Start,Up,Right,Down,Left,L2,R2,L1,R1,Triangle,Circle,Cross,Square");
}

void drawPadTab() { drawPadTab(padSnapshot()); }

// --- File/CD ---------------------------------------------------------------------------------

void drawFileCdTab(const RuntimePaths& paths, std::vector<OpenFileSnapshotRow> files, const CdSnapshot& cd,
                   const ps2_stubs::MemoryCardSnapshot& mc) {
  titledSeparator("Runtime IO paths");
  pathRow("ELF", paths.elfPath);
  pathRow("ELF dir", paths.elfDirectory);
  pathRow("Host root", paths.hostRoot);
  pathRow("CD root", paths.cdRoot);
  pathRow("CD image", paths.cdImage);
  pathRow("MC root", paths.mcRoot);

  titledSeparator("FileIO descriptors");
  // `files` is passed by value, so sorting it here leaves the caller's list alone.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.descriptor < b.descriptor; });
  ImGui::Text("Open VFS descriptors: %zu", files.size());
  if (beginDebuggerTable("fileio_fds", 3, 0, 90)) {
    setupColumns({"FD", "Device", "Path"});
    for (const OpenFileSnapshotRow& f : files) {
      ImGui::TableNextRow();
      cellText("%d", f.descriptor);
      cellText("%s", f.device.c_str());
      cellText("%s", f.path.c_str());
    }
    ImGui::EndTable();
  }

  titledSeparator("CDVD / sceCd state");
  ImGui::Text("initialized=%u lastError=%d mode=0x%08X streamingLbn=0x%08X endLbn=0x%08X nextPseudoLbn=0x%08X",
              unsigned(cd.initialized), cd.lastError, cd.mode, cd.streamingLbn, cd.endLbn, cd.nextPseudoLbn);
  // A negative image size is shown as 0, because converting -1 to unsigned would print
  // 18446744073709551615.
  ImGui::Text("imageValid=%u imageSize=%llu leafIndexBuilt=%u leafIndex=%zu looseIndex=%zu registeredFiles=%zu",
              unsigned(cd.imageValid), (unsigned long long)(cd.imageSize < 0 ? 0 : cd.imageSize),
              unsigned(cd.leafIndexBuilt), size_t(cd.leafIndexCount), size_t(cd.looseIndexCount), cd.files.size());
  pathRow("CD resolved root", cd.resolvedRoot);
  pathRow("CD image path", cd.imagePath);
  pathRow("CD image size path", cd.imageSizePath);
  pathRow("CD leaf index root", cd.leafIndexRoot);
  if (beginDebuggerTable("cd_files", 6, kScrollY, 180)) {
    setupColumns({"Key", "Base LBN", "End LBN", "Sectors", "Bytes", "Host path"});
    for (const CdRegisteredFile& f : cd.files) {
      ImGui::TableNextRow();
      cellText("%s", f.key.c_str());
      cellText("0x%08X", f.baseLbn);
      // The end is exclusive: a file at base 0x100 with 3 sectors shows 0x00000103, the first
      // sector after it.
      cellText("0x%08X", f.baseLbn + f.sectors);
      cellText("%u", f.sectors);
      cellText("%u", f.bytes);
      cellText("%s", narrowPathText(f.hostPath).c_str());
    }
    ImGui::EndTable();
  }

  titledSeparator("Memory card state");
  ImGui::Text("lastCmd=0x%X lastResult=%d nextFd=%d cvCursor=%d openFiles=%zu", unsigned(mc.lastCmd), mc.lastResult,
              mc.nextFd, mc.cvCursor, mc.openFiles.size());
  if (beginDebuggerTable("mc_ports", 4)) {
    setupColumns({"Port", "Formatted", "Current dir", "Host root"});
    for (const ps2_stubs::McPortSnapshot& p : mc.ports) {
      ImGui::TableNextRow();
      cellText("%d", p.port);
      cellText("%u", unsigned(p.formatted));
      cellText("%s", p.cwd.c_str());
      cellText("%s", narrowPathText(p.hostRoot).c_str());
    }
    ImGui::EndTable();
  }
  if (beginDebuggerTable("mc_open_files", 3, kScrollY, 120)) {
    setupColumns({"FD", "Port", "Host path"});
    for (const ps2_stubs::McOpenFileRow& f : mc.openFiles) {
      ImGui::TableNextRow();
      cellText("%d", f.descriptor);
      cellText("%d", f.port);
      cellText("%s", narrowPathText(f.hostPath).c_str());
    }
    ImGui::EndTable();
  }
}

void drawFileCdTab(PS2Runtime& runtime) {
  // The four sources are read by separate calls, and C++ does not fix the order in which arguments
  // are evaluated. None of these calls may therefore depend on another having run first, and the
  // sections can show slightly different moments.
  drawFileCdTab(runtimePaths(), runtime.openFiles.snapshot(), cdSnapshot(), ps2_stubs::mcSnapshot());
}
