/*
 * Writes the debugger's text dumps: one of the GS registers, drawing state and history, one of the
 * runtime log. makeDumpPath supplies a file name in the dump folder, and writeGsDebugDump or
 * writeLogDump fills the file. Small helpers format each value to a string first, so the stream's
 * own number format stays decimal throughout. Both writers turn exceptions into a false result
 * with a message in error, while makeDumpPath lets its own reach the caller.
 */
#include "debug_dumps.h"

#include <imgui.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "debugger_names.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDumpFolder = "ps2_debug_dumps";

// Floats as %g would write them: at most 6 significant digits, no trailing zeros.
std::string shortFloat(double v) {
  // For example 640.0 gives "640", 0.5 gives "0.5" and 1234567 gives "1.23457e+06".
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Fixed width with its own 0x, for whole registers; 0x5080B prints as 0x000000000005080B.
std::string hex64(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, v);
  return text;
}

// Has no 0x prefix, so callers put one in the text before it.
std::string hexShort(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIx64, v);
  return text;
}

// Streams print 8-bit integers as characters; the conversion makes small register fields come out
// as numbers.
unsigned u(uint64_t v) { return unsigned(v); }

void writePrivileged(std::ostream& out, const GsPrivilegedRegisters& p) {
  using W = GsPrivilegedRegisters;
  // Pairs a printed label with its index into the register words. Labels are padded to nine
  // characters to line the values up, so a new row needs the same padding.
  struct Row {
    const char* label;
    int word;
  };
  static constexpr Row kRows[] = {{"PMODE    ", W::PMODE},    {"SMODE2   ", W::SMODE2},   {"DISPFB1  ", W::DISPFB1},
                                  {"DISPLAY1 ", W::DISPLAY1}, {"DISPFB2  ", W::DISPFB2},   {"DISPLAY2 ", W::DISPLAY2},
                                  {"BGCOLOR  ", W::BGCOLOR},  {"CSR      ", W::CSR},       {"IMR      ", W::IMR},
                                  {"BUSDIR   ", W::BUSDIR},   {"SIGLBLID ", W::SIGLBLID}};
  out << "[GS private registers]\n";
  for (const Row& r : kRows) out << r.label << hex64(p.words[r.word]) << '\n';
  out << '\n';
}

// Prints the state outside the two drawing contexts: primitive flags, texture alpha and CLUT
// settings, the transfer with its progress, and what the host shows. The contexts follow from
// writeGsContextBlock.
void writeDrawState(std::ostream& out, const GsStateSnapshot& s) {
  out << "[GS draw state]\n";
  out << "PRIM type=" << primTypeName(s.type) << " iip=" << u(s.IIP) << " tme=" << u(s.TME) << " fge=" << u(s.FGE)
      << " abe=" << u(s.ABE) << " aa1=" << u(s.AA1) << " fst=" << u(s.FST) << " ctxt=" << u(s.CTXT)
      << " fix=" << u(s.FIX) << '\n';
  out << "TEXA ta0=0x" << hexShort(s.TA0) << " aem=" << u(s.AEM) << " ta1=0x" << hexShort(s.TA1)
      << " TEXCLUT cbw=" << u(s.texclut.CBW) << " cou=" << u(s.texclut.COU) << " cov=" << u(s.texclut.COV) << '\n';
  const GsTransferSetup& t = s.transfer;
  out << "BITBLT sbp=" << t.SBP << " sbw=" << u(t.SBW) << " spsm=0x" << hexShort(t.SPSM) << " dbp=" << t.DBP
      << " dbw=" << u(t.DBW) << " dpsm=0x" << hexShort(t.DPSM) << '\n';
  // copied= shows finished over total pixels, and at= the transfer's current position, so a
  // transfer caught halfway can be recognised.
  out << "TRXPOS ss=(" << t.SSAX << ',' << t.SSAY << ") ds=(" << t.DSAX << ',' << t.DSAY << ") dir=" << u(t.DIR)
      << " TRXREG=" << t.RRW << 'x' << t.RRH << " TRXDIR=" << t.XDIR << " copied=" << s.transferDonePixels << '/'
      << s.transferTotalPixels << " at=(" << s.transferX << ',' << s.transferY << ")\n";
  out << "Host presentation has=" << u(s.hasPicture) << " size=" << s.displayWidth << 'x' << s.displayHeight
      << " displayFbp=" << s.displayFBP << " sourceFbp=" << s.displaySourceFBP << " preferred=" << u(s.displayPreferred)
      << " lastDisplayBaseBytes=0x" << hexShort(s.lastDisplayBaseBytes)
      << " localToHostPending=" << s.localToHostBytesPending << '\n';
  out << "Preferred source has=" << s.preferred.valid << " frame fbp=" << s.preferred.source.FBP
      << " fbw=" << s.preferred.source.FBW << " psm=0x" << hexShort(s.preferred.source.PSM)
      << " destFbp=" << s.preferred.targetFBP << "\n\n";
}

// Writes exactly sixteen tab-separated columns, matching the heading line in writeGsDebugDump. A
// column that does not apply holds "-" so that later ones do not shift; a column added here needs
// its heading there as well.
void writeHistoryLine(std::ostream& out, const GsHistoryEntry& e) {
  out << e.sequence << '\t' << e.frame << '\t' << e.tick << '\t' << gsHistoryKindName(e.kind) << '\t'
      << primTypeName(e.type) << '\t' << u(e.CTXT) << '\t';
  out << "fbp=" << e.frameRegister.FBP << "/fbw=" << e.frameRegister.FBW << "/psm=0x" << hexShort(e.frameRegister.PSM)
      << '\t';
  out << "zbp=" << e.zbuf.ZBP << "/psm=0x" << hexShort(e.zbuf.PSM) << "/m=" << u(e.zbuf.ZMSK) << '\t';
  out << "0x" << hexShort(e.TEST) << "\t0x" << hexShort(e.ALPHA) << '\t';
  // TW and TH are powers of two: 8 and 7 print as 256x128.
  out << "tbp=" << e.tex0.TBP0 << "/psm=0x" << hexShort(e.tex0.PSM) << "/size=" << (1u << e.tex0.TW) << 'x'
      << (1u << e.tex0.TH) << "/cbp=" << e.tex0.CBP << '\t';
  if (e.kind == kGsHistoryDraw) {
    out << shortFloat(e.xMin) << ".." << shortFloat(e.xMax) << '/' << shortFloat(e.yMin) << ".." << shortFloat(e.yMax)
        << '\t' << shortFloat(e.zMin) << ".." << shortFloat(e.zMax) << '\t' << u(e.alphaMin) << ".." << u(e.alphaMax)
        << '\t';
  } else {
    // Stands in for the three columns xy, z and a, which only draws have.
    out << "-\t-\t-\t";
  }
  // The detail column depends on the kind; draws and display refreshes take the default, as their
  // data is in other columns.
  switch (e.kind) {
    case kGsHistoryGifTag:
      out << gifFlgName(e.FLG) << " nloop=" << e.NLOOP << " nreg=" << u(e.NREG) << " size=" << e.packetLength;
      break;
    case kGsHistoryRegisterWrite:
      out << gsRegisterName(e.registerNumber) << "(0x" << hexShort(e.registerNumber) << ")=0x"
          << hexShort(e.registerValue);
      break;
    case kGsHistoryTransfer:
      out << "TRXDIR=" << e.transferDirection << ' ' << e.transfer.RRW << 'x' << e.transfer.RRH
          << " pix=" << e.transferTotalPixels << " sbp=" << e.transfer.SBP << " dbp=" << e.transfer.DBP;
      break;
    default: out << '-'; break;
  }
  out << '\t';
  // The last column, present, is filled for display refreshes only.
  if (e.kind == kGsHistoryDisplayRefresh) {
    out << e.width << 'x' << e.height << " display=" << e.displayFBP << " source=" << e.sourceFBP
        << " pref=" << u(e.preferred);
  } else {
    out << '-';
  }
  out << '\n';
}

}  // namespace

// The counter shared by the whole process; makeDumpPath takes its counter as a parameter, so a
// caller can pass a separate one.
DumpCounter& DumpCounter::instance() {
  static DumpCounter counter;
  return counter;
}

// Name "gs", frame 42 and counter value 3 give "gs_frame_0000002A_0003.txt" in the dump folder
// below the current directory.
fs::path makeDumpPath(const std::string& name, uint32_t frame, DumpCounter& counter) {
  const fs::path folder = fs::current_path() / kDumpFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A folder that already exists is no error. Real failures are thrown, so a caller must be ready
  // to catch them before it reaches the writers.
  if (ec) throw fs::filesystem_error("create_directories", folder, ec);
  char shortName[128];
  // Cuts the name at 127 characters, so that the frame, the counter and the extension fit into the
  // 192 bytes of file.
  std::snprintf(shortName, sizeof shortName, "%s", name.c_str());
  char file[192];
  std::snprintf(file, sizeof file, "%s_frame_%08X_%04u.txt", shortName, frame, counter.next());
  return folder / file;
}

// Resolved against the current directory at the time of the call; if that fails, the bare file
// name is returned instead of an error.
std::string callTraceFilePath() {
  std::error_code ec;
  const fs::path path = fs::absolute("ps2_log.txt", ec);
  return narrowPathText(ec ? fs::path("ps2_log.txt") : path);
}

// Walks the entries backwards, so the last one comes first. The result points into entries, which
// must outlive it and must not grow or change meanwhile. Both filters may be on, and an entry then
// has to pass both.
std::vector<const GsHistoryEntry*> filterGsHistory(const std::vector<GsHistoryEntry>& entries, bool currentFrameOnly,
                                                   bool drawsOnly, uint32_t latestFrame) {
  std::vector<const GsHistoryEntry*> shown;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (currentFrameOnly && it->frame != latestFrame) continue;
    if (drawsOnly && it->kind != kGsHistoryDraw) continue;
    shown.push_back(&*it);
  }
  return shown;
}

void writeGsContextBlock(std::ostream& out, const char* label, const GsDrawContext& c) {
  out << label << '\n';
  out << "  FRAME  fbp=" << c.frame.FBP << " fbw=" << c.frame.FBW << " psm=0x" << hexShort(c.frame.PSM)
      << " fbmsk=0x" << hexShort(c.frame.FBMSK) << '\n';
  out << "  ZBUF   zbp=" << c.zbuf.ZBP << " psm=0x" << hexShort(c.zbuf.PSM) << " zmask=" << u(c.zbuf.ZMSK) << '\n';
  out << "  SCISSOR x=" << c.scissor.SCAX0 << ".." << c.scissor.SCAX1 << " y=" << c.scissor.SCAY0 << ".."
      << c.scissor.SCAY1 << '\n';
  const GsTex0& t = c.tex0;
  out << "  TEX0   tbp0=" << t.TBP0 << " tbw=" << u(t.TBW) << " psm=0x" << hexShort(t.PSM) << " size=" << (1u << t.TW)
      << 'x' << (1u << t.TH) << " tcc=" << u(t.TCC) << " tfx=" << u(t.TFX) << " cbp=" << t.CBP << " cpsm=0x"
      << hexShort(t.CPSM) << " csm=" << u(t.CSM) << " csa=" << u(t.CSA) << " cld=" << u(t.CLD) << '\n';
  out << "  XYOFFSET ofx=" << c.xyoffset.OFX << " ofy=" << c.xyoffset.OFY << '\n';
  const uint64_t test = c.TEST;
  // Splits the raw register next to its full value: 0x5080B prints ATE=1 ATST=5 AREF=0x80 AFAIL=0
  // DATE=0 DATM=0 ZTE=1 ZTST=2.
  out << "  TEST   " << hex64(test) << " ATE=" << (test & 1) << " ATST=" << ((test >> 1) & 7) << " AREF=0x"
      << hexShort((test >> 4) & 0xFF) << " AFAIL=" << ((test >> 12) & 3) << " DATE=" << ((test >> 14) & 1)
      << " DATM=" << ((test >> 15) & 1) << " ZTE=" << ((test >> 16) & 1) << " ZTST=" << ((test >> 17) & 3) << '\n';
  out << "  ALPHA  " << hex64(c.ALPHA) << '\n';
  out << "  TEX1   " << hex64(c.TEX1) << '\n';
  out << "  CLAMP  " << hex64(c.CLAMP) << '\n';
  out << "  FBA    " << hex64(c.FBA) << '\n';
}

bool writeGsDebugDump(const fs::path& path, const GsPrivilegedRegisters& privileged, const GsStateSnapshot& snapshot,
                      const std::vector<GsHistoryEntry>& history, bool currentFrameOnly, bool drawsOnly,
                      uint32_t latestFrame, std::string& error) {
  try {
    // A bare file name has no parent, and an empty path is nothing create_directories could make.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out) {
      error = "failed to open output file";
      return false;
    }
    // Set after the open test, so a failed open gets its own message; from here a failed write
    // throws and ends in the catch below.
    out.exceptions(std::ios::badbit);
    out << "PS2 Runtime GS debug dump\n";
    out << "path: " << narrowPathText(path) << '\n';
    out << "latestFrame: " << latestFrame << '\n';
    out << "filters: currentFrameOnly=" << int(currentFrameOnly) << " drawsOnly=" << int(drawsOnly) << "\n\n";
    writePrivileged(out, privileged);
    writeDrawState(out, snapshot);
    out << "[GS context state]\n";
    // The labels count from 0 like the ctxt value in the dump, the snapshot's fields from 1.
    writeGsContextBlock(out, "Context 0", snapshot.context1);
    writeGsContextBlock(out, "Context 1", snapshot.context2);
    out << '\n';
    out << "[GS history]\n";
    out << "seq\tframe\ttick\tkind\tprim\tctx\tframe\tzbuf\ttest\talpha\ttex0\txy\tz\ta\tdetail\tpresent\n";
    for (const GsHistoryEntry* e : filterGsHistory(history, currentFrameOnly, drawsOnly, latestFrame)) {
      writeHistoryLine(out, *e);
    }
    out.close();
    // close() flushes the remaining buffer and reports trouble through failbit, which is not in
    // the exception mask, so it has to be tested here.
    if (out.fail()) {
      error = "failed to write output file";
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

// Looks at the parsed ranges, not the typed text: an input of just "," yields no non-empty range
// and counts as no filter, in line with PassFilter, which then lets every line through.
bool logFilterActive(const ImGuiTextFilter& filter) {
  for (const ImGuiTextFilter::ImGuiTextRange& r : filter.Filters) {
    if (!r.empty()) return true;
  }
  return false;
}

std::string logLine(const RuntimeLogEntry& entry) {
  std::string line = std::to_string(entry.sequence);
  line += '\t';
  line += entry.text;
  // back() is valid even for an empty text, since the number and the tab are already there. A text
  // that ends in a newline gets no second one: "ready" and "ready\n" give the same line.
  if (line.back() != '\n') line += '\n';
  return line;
}

// Unlike writeGsDebugDump it creates no folder, so the path's directory must exist, as it does for
// a path from makeDumpPath.
bool writeLogDump(const fs::path& path, const std::vector<RuntimeLogEntry>& entries, const ImGuiTextFilter& filter,
                  std::string& error) {
  try {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out) {
      error = "failed to open dump path";
      return false;
    }
    out.exceptions(std::ios::badbit);
    out << "PS2 runtime log dump\n";
    // Counts the entries before filtering, so it can exceed the number of lines that follow.
    out << "entries=" << entries.size() << '\n';
    out << "filter=" << (logFilterActive(filter) ? filter.InputBuf : "<none>") << '\n';
    out << "ps2_log_txt=" << callTraceFilePath() << "\n\n";
    out << "seq\ttext\n";
    for (const RuntimeLogEntry& e : entries) {
      if (!filter.PassFilter(e.text.c_str())) continue;
      out << logLine(e);
    }
    out.close();
    if (out.fail()) {
      error = "failed to write dump path";
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}
