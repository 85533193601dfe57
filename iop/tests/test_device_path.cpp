/*
 * Checks, with tables of inputs and expected results, how guest device paths are split, turned
 * into module names and mapped to host files. The three tests cover successive uses of the same
 * syntax, so a change to parsing can show up in each. An empty expected string stands for a
 * refusal or for nothing left to return. Failures carry the input path, since one loop runs
 * through a whole table.
 */
#include <gtest/gtest.h>

#include "kiln/iop/iop_device_path.h"

namespace kiln::iop {
namespace {

// One input with its expected split; invalid paths expect both device and rest to be empty.
struct ParseCase {
    const char* path;
    uint32_t kind;
    const char* device;
    const char* rest;
};

// A path without a device belongs to cdrom0. A version suffix goes only when digits alone follow
// the semicolon: a;12 becomes a, while a; and a;1x stay. Drive-letter paths keep their backslashes
// and suffix.
TEST(IopDevicePath, SplitsDevicesAndNormalisesTheRest) {
    const ParseCase cases[] = {
        {"HOST0:foo.irx", kDeviceHost, "host0", "foo.irx"},
        {"host:foo.irx", kDeviceHost, "host", "foo.irx"},
        {"CDROM:\\A\\B.IRX;1", kDeviceCdrom, "cdrom", "A/B.IRX"},
        {"cdrom0:\\MODULES\\LIBSD.IRX;1", kDeviceCdrom, "cdrom0", "MODULES/LIBSD.IRX"},
        {"rom0:SIO2MAN", kDeviceRom, "rom0", "SIO2MAN"},
        {"mc0:/BASAVE/file", kDeviceMemoryCard, "mc0", "BASAVE/file"},
        {"mc1:data", kDeviceInvalid, "", ""},
        {"pfs0:x", kDeviceInvalid, "", ""},
        {"MODULES\\X.IRX", kDeviceCdrom, "cdrom0", "MODULES/X.IRX"},
        {"", kDeviceCdrom, "cdrom0", ""},
        {"C:/game/x.irx;1", kDeviceDriveLetter, "native", "C:/game/x.irx;1"},
        {"c:\\game", kDeviceDriveLetter, "native", "c:\\game"},
        {"C:", kDeviceInvalid, "", ""},  // too short for a drive-letter path
        {"host0:a;b", kDeviceHost, "host0", "a;b"},
        {"host0:a;12", kDeviceHost, "host0", "a"},
        {"host0:a;", kDeviceHost, "host0", "a;"},
        {"host0:a;1x", kDeviceHost, "host0", "a;1x"},
        {"host0:///x", kDeviceHost, "host0", "x"},
    };
    for (const ParseCase& c : cases) {
        // The expectations below do not stop the loop, so the trace tells which path each failure
        // belongs to.
        SCOPED_TRACE(c.path);
        IopDevicePath parsed = parseIopDevicePath(c.path);
        EXPECT_EQ(parsed.kind, c.kind);
        EXPECT_EQ(parsed.device, c.device);
        EXPECT_EQ(parsed.rest, c.rest);
    }
}

// The name is the last path component, so a trailing separator gives an empty one. The extension
// matches in any letter case but stays when removing it would leave nothing.
TEST(IopDevicePath, ModuleNamesAreLowerCaseFileNamesWithoutIrx) {
    const std::pair<const char*, const char*> cases[] = {
        {"cdrom0:\\MODULES\\LIBSD.IRX;1", "libsd"},
        {"rom0:SIO2MAN", "sio2man"},
        {"host0:dir/McServ.Irx", "mcserv"},
        {"host0:.irx", ".irx"},  // nothing would be left
        {"cdrom0:\\MODULES\\", ""},
        {"mc1:x.irx", ""},
        {"C:\\game\\PADMAN.IRX", "padman"},
    };
    for (auto [path, name] : cases) {
        EXPECT_EQ(normaliseModuleName(path), name) << path;
    }
}

TEST(IopDevicePath, HostPathsStayInsideTheirRoots) {
    // One root ends in a slash and two do not, which checks that joining neither doubles nor drops
    // the separator.
    IopHostRoots roots{"/h", "/cd/", "/mc"};
    const std::pair<const char*, const char*> cases[] = {
        {"host0:dir/a.irx", "/h/dir/a.irx"},
        {"host:/etc/passwd", "/h/etc/passwd"},
        {"cdrom0:\\MODULES\\LIBSD.IRX;1", "/cd/MODULES/LIBSD.IRX"},
        {"DATA/./X.BIN", "/cd/DATA/X.BIN"},
        {"mc0:BASAVE/icon.sys", "/mc/BASAVE/icon.sys"},
        {"host0:", "/h"},
        {"host0:../secret", ""},
        {"host0:a/../../secret", ""},
        {"cdrom0:\\..\\..\\etc\\passwd", ""},
        {"mc0:..", ""},
        {"C:/Windows/win.ini", ""},
        {"rom0:SIO2MAN", ""},
        {"mc1:data", ""},
    };
    // An absolute guest path still lands below its root, as host:/etc/passwd shows. Climbing above
    // the root yields an empty string, also after entering a directory first, as do devices
    // without a host directory.
    for (auto [guest, host] : cases) {
        EXPECT_EQ(mapIopDevicePathToHost(guest, roots), host) << guest;
    }
    // An unset root must not turn the guest path into one relative to the working directory or the
    // host's root.
    EXPECT_EQ(mapIopDevicePathToHost("host0:a.irx", IopHostRoots{}), "") << "no root, no path";
    // The explicit length 9 carries the embedded NUL and the b after it; built from the bare
    // literal, the view would end at a and look valid.
    EXPECT_EQ(mapIopDevicePathToHost(std::string_view("host0:a\0b", 9), roots), "");
}

}  // namespace
}  // namespace kiln::iop
