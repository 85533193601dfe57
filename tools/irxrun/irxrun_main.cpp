// irxrun: loads IRX modules on the emulated IOP (or the native services, as
// KILN_NO_IOP says), advances IOP time, calls RPC servers, and writes the
// virtual disc of a CD root folder to a file. Actions run in the order given;
// log lines of the IOP library are printed as they come.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "irx_runner.h"

namespace {

using kiln::iop::IopModuleLoadResult;
using kiln::iop::testing::IrxRunner;
using kiln::iop::testing::IrxRunnerPaths;

constexpr const char* kUsage =
    "usage: irxrun [--host-root DIR] [--cd-root DIR] [--cd-image FILE] ACTION...\n"
    "actions, run in order:\n"
    "  load GUESTPATH             load an IRX module by guest path (host0:x.irx, cdrom0:\\X.IRX)\n"
    "  load-args GUESTPATH TEXT   the same with an argument text\n"
    "  load-buffer FILE           copy an IRX file into EE memory and load it from there\n"
    "  advance EECYCLES           let IOP time pass (whole slices of 8192 EE cycles)\n"
    "  rpc SID NUMBER HEX SIZE    call an RPC server with the bytes HEX ('-' for none) and\n"
    "                             a receive buffer of SIZE bytes; prints the reply\n"
    "  dump-disc FILE             write the virtual disc of --cd-root to FILE\n"
    "exit code: 0 when every action succeeded, 1 when one failed, 2 for a bad command line\n";

// Base 0 lets strtoull accept 0x and octal prefixes: "0x10" is 16 and "010" is 8. A leading minus
// is refused first because strtoull would wrap it to a large value. Clearing errno makes an
// overflow visible, and the end test rejects trailing text.
bool parseNumber(std::string_view text, uint64_t& value) {
    std::string copy(text);
    if (copy.empty() || copy[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(copy.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0';
}

// Two digits make a byte, so "0aFF" gives 10 and 255. Both "-" and an empty text give no bytes and
// succeed. On failure bytes may hold the part already read.
bool parseHex(std::string_view text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (text == "-") return true;
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int high = digit(text[i]);
        int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Room for two digits and the terminator.
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

// Only a positive module id counts as success; the status is printed but does not decide. The text
// is printed with an explicit length because a string_view need not be terminated.
bool reportLoad(std::string_view what, const IopModuleLoadResult& result) {
    std::printf("load %.*s: id=%d status=%d\n", static_cast<int>(what.size()), what.data(), result.moduleId,
                result.status);
    return result.moduleId > 0;
}

// Returns the exit code for a bad command line, so that main can report and leave in one
// statement.
int usage(const char* problem) {
    std::fprintf(stderr, "irxrun: %s\n%s", problem, kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The views point into argv, which lives as long as the program, so they can be kept without
    // copies.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    IrxRunnerPaths paths;
    size_t i = 0;
    // Each option takes one value, so the index moves by two. The first argument without "--" ends
    // the options and is the first action; an option after that is treated as an unknown action.
    for (; i < args.size() && args[i].starts_with("--"); i += 2) {
        if (i + 1 >= args.size()) return usage("an option without its value");
        std::string value(args[i + 1]);
        if (args[i] == "--host-root") {
            paths.hostRoot = value;
        } else if (args[i] == "--cd-root") {
            paths.cdRoot = value;
        } else if (args[i] == "--cd-image") {
            paths.cdImage = value;
        } else {
            return usage("unknown option");
        }
    }
    if (i >= args.size()) return usage("no action");

    // One runner serves all actions, so a module loaded by one is there for the next. It takes the
    // paths as they stand, which is why the options are read first.
    IrxRunner runner(paths);
    // Set before the first action so that the log lines of the first load are printed as well.
    runner.host().setLogResponder([](const kiln::iop::testing::FakeIopHost::LogLine& line) {
        const char* prefix = line.level == kiln::iop::kIopLogError     ? "[kilnIOP:error]"
                             : line.level == kiln::iop::kIopLogWarning ? "[kilnIOP:warning]"
                                                                       : "[kilnIOP]";
        std::printf("%s %s\n", prefix, line.text.c_str());
        // Flushed per line, so the log is already out if a later action ends the process early.
        std::fflush(stdout);
    });

    bool ok = true;
    while (i < args.size()) {
        std::string_view action = args[i++];
        // Called when i is already past the action name. A known action with too few arguments
        // matches no branch and ends in the usage error at the bottom.
        auto take = [&](size_t count) { return i + count <= args.size(); };
        if (action == "load" && take(1)) {
            // The call stands left of && ok so that it still runs after an earlier action failed;
            // the other way round it would be skipped. The later actions keep the same order.
            ok = reportLoad(args[i], runner.load(args[i])) && ok;
            i += 1;
        } else if (action == "load-args" && take(2)) {
            ok = reportLoad(args[i], runner.load(args[i], args[i + 1])) && ok;
            i += 2;
        } else if (action == "load-buffer" && take(1)) {
            ok = reportLoad(args[i], runner.loadBuffer(std::string(args[i]))) && ok;
            i += 1;
        } else if (action == "advance" && take(1)) {
            uint64_t cycles = 0;
            // Arguments are parsed only when their action's turn comes, so earlier actions have
            // already taken effect when this returns 2.
            if (!parseNumber(args[i], cycles)) return usage("advance takes a number of EE cycles");
            i += 1;
            bool caughtUp = runner.advance(cycles);
            // Taken after the advance, even when it fell short, so the printed counters show how
            // far the IOP got.
            kiln::iop::IopSnapshot snapshot = runner.iop().snapshot();
            std::printf("advance %llu: iop cycles=%llu instructions=%llu threads=%u servers=%u\n",
                        static_cast<unsigned long long>(cycles), static_cast<unsigned long long>(snapshot.cycles),
                        static_cast<unsigned long long>(snapshot.instructions), snapshot.threads,
                        snapshot.rpcServers);
            if (!caughtUp) std::printf("advance: the IOP thread did not catch up\n");
            ok = caughtUp && ok;
        } else if (action == "rpc" && take(4)) {
            uint64_t sid = 0;
            uint64_t number = 0;
            uint64_t size = 0;
            std::vector<uint8_t> send;
            // The numbers are parsed as 64 bits and limited here, before the casts to 32 bits
            // below could cut them off. Both the bytes sent and the receive size must stay within
            // kRpcDataLimit.
            if (!parseNumber(args[i], sid) || !parseNumber(args[i + 1], number) || !parseHex(args[i + 2], send) ||
                !parseNumber(args[i + 3], size) || sid > UINT32_MAX || number > UINT32_MAX ||
                size > IrxRunner::kRpcDataLimit || send.size() > IrxRunner::kRpcDataLimit) {
                return usage("rpc takes SID NUMBER HEX SIZE");
            }
            i += 4;
            IrxRunner::RpcResult result = runner.rpc(static_cast<uint32_t>(sid), static_cast<uint32_t>(number), send,
                                                     static_cast<uint32_t>(size));
            std::printf("rpc 0x%llx %llu: handled=%u served-by-iop=%u received=%s\n",
                        static_cast<unsigned long long>(sid), static_cast<unsigned long long>(number),
                        result.reply.handled, result.reply.servedByIop, hex(result.received).c_str());
            // Success depends on the call being handled; which side served it is only printed.
            ok = result.reply.handled != 0 && ok;
        } else if (action == "dump-disc" && take(1)) {
            std::string error;
            bool written = runner.dumpVirtualDisc(std::string(args[i]), &error);
            std::printf("dump-disc %.*s: %s\n", static_cast<int>(args[i].size()), args[i].data(),
                        written ? "written" : error.c_str());
            i += 1;
            ok = written && ok;
        } else {
            return usage("unknown action or missing arguments");
        }
    }
    // One failed action is enough for exit code 1, even if the ones after it succeeded.
    return ok ? 0 : 1;
}
