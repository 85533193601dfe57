// Module and ELF-part loading in native IOP mode (KILN_NO_IOP=1): loads by
// path answered with fresh ids and recorded under normalised keys, loads
// from EE memory keyed by the image, the registry's bookkeeping, and
// executable parts built by the cross toolchain loaded into RDRAM and the
// scratchpad, with every way a load can fail.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host_files.h"
#include "kiln/iop/iop_system.h"
#include "runtime_log.h"
#include "runtime_paths.h"
#include "scratch_dir.h"
#include "sif_elf_part.h"
#include "sif_fixture.h"
#include "sif_module_loading.h"
#include "sif_module_registry.h"

namespace {

namespace fs = std::filesystem;
using namespace ps2_stubs;
using sif_test::SifFixture;

constexpr uint32_t kPath = 0x00200000;
constexpr uint32_t kArgs = 0x00200200;
constexpr uint32_t kImage = 0x00240000;
constexpr uint32_t kResult = 0x00210000;
constexpr uint32_t kSection = 0x00210100;

const fs::path kFixtures = SIF_FIXTURE_DIR;
const fs::path kIrxFixtures = KILN_IRX_FIXTURE_DIR;

std::string lastLogLine() {
  auto& log = RuntimeLog::instance();
  std::lock_guard<std::mutex> lock(log.mutex());
  return log.entries().empty() ? std::string() : log.entries().back().text;
}

class SifLoading : public SifFixture {
 protected:
  void SetUp() override {
    SifFixture::SetUp();
    ASSERT_TRUE(kiln::iop::IopSystem::nativeMode()) << "this binary runs with KILN_NO_IOP=1";
    RuntimePaths paths = runtimePaths();
    paths.hostRoot = host.path();
    setRuntimePaths(paths);
  }

  int32_t loadModule(const std::string& path, uint32_t argLength = 0, uint32_t args = 0) {
    putString(kPath, path);
    return v0(SifLoadModule, {kPath, argLength, args});
  }
  void putString(uint32_t address, const std::string& text) {
    std::copy(text.begin(), text.end(), rdram + address);
    rdram[address + text.size()] = 0;
  }
  void putImage(uint32_t address, const std::vector<uint8_t>& image) {
    std::copy(image.begin(), image.end(), rdram + address);
  }
  const SifModuleRecord* record(int32_t id) {
    records = SifModuleRegistry::instance().records();
    for (const SifModuleRecord& r : records) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }
  int32_t loadPart(const std::string& path, const std::string& section = "", uint32_t result = kResult) {
    putString(kPath, path);
    putString(kSection, section);
    return v0(sifLoadElfPartEntry, {kPath, section.empty() ? 0 : kSection, result});
  }

  kiln_test::ScratchDir host;
  std::vector<SifModuleRecord> records;
};

TEST_F(SifLoading, LoadsByPathAreAnsweredWithFreshIdsAndRecordedUnderANormalisedKey) {
  const int32_t id = loadModule("cdrom0:\\MODULES\\LIBSD.IRX;1");
  ASSERT_GE(id, 100);
  EXPECT_EQ(lastLogLine(), "[SIF module] load-emulated id=" + std::to_string(id) +
                               " ref=1 path=\"cdrom0:\\MODULES\\LIBSD.IRX;1\"\n");
  const SifModuleRecord* r = record(id);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->key, "cdrom0:/modules/libsd.irx");
  EXPECT_EQ(r->path, "cdrom0:\\MODULES\\LIBSD.IRX;1");
  EXPECT_TRUE(r->loaded);
  EXPECT_EQ(r->refCount, 1u);
  EXPECT_EQ(SifModuleRegistry::instance().nextId(), id + 1);

  // Refused before the library is asked: its id counter does not move.
  writeWords(kArgs, {0x61626364});
  EXPECT_EQ(loadModule("host0:a.irx", 0x10001, kArgs), -1);
  EXPECT_EQ(loadModule("host0:a.irx", 4, 0), -1);
  EXPECT_EQ(loadModule("host0:a.irx", 4, 0x40000000u), -1);
  EXPECT_EQ(loadModule("host0:a.irx", 0xFFFFFFFFu, kArgs), -1);
  EXPECT_EQ(v0(SifLoadModule, {0, 0, 0}), -1);
  EXPECT_EQ(loadModule(""), -1);
  EXPECT_EQ(loadModule("host0:a.irx", 4, kArgs), id + 1);
  // A path the library cannot take is a failure and records nothing.
  EXPECT_EQ(loadModule("pfs0:x.irx"), -1);
  EXPECT_EQ(SifModuleRegistry::instance().records().size(), 2u);
}

TEST_F(SifLoading, TheRegistryKeepsOneRecordPerIdAndOneIdPerKey) {
  struct Case {
    const char* path;
    const char* normal;
  };
  const Case cases[] = {
      {"cdrom0:\\A\\B.IRX;1", "cdrom0:/A/B.IRX"}, {"\\\\/x.irx", "x.irx"}, {"a;b1", "a;b1"},
      {"x;", "x;"},                              {"a;12;3", "a;12;3"},    {"///", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeGuestPath(c.path), c.normal) << c.path;

  SifModuleRegistry& registry = SifModuleRegistry::instance();
  EXPECT_EQ(registry.track("host0:MOD.IRX", 7), 7);
  EXPECT_EQ(registry.track("host0:mod.irx", 7), 7);
  ASSERT_NE(record(7), nullptr);
  EXPECT_EQ(record(7)->refCount, 2u) << "the same path and id twice";
  // The library answers id 7 again for another module: the record follows.
  EXPECT_EQ(registry.track("host0:other.irx", 7), 7);
  EXPECT_EQ(record(7)->key, "host0:other.irx");
  EXPECT_EQ(record(7)->refCount, 1u);
  // A key that another id held: that id's record is no longer loaded.
  EXPECT_EQ(registry.track("host0:other.irx", 9), 9);
  EXPECT_FALSE(record(7)->loaded);
  EXPECT_EQ(record(7)->refCount, 0u);
  EXPECT_EQ(registry.loadedNames(6), std::vector<std::string>{"host0:other.irx"});
  EXPECT_EQ(registry.track("", 3), -1);
  EXPECT_EQ(registry.track("host0:x", 0), -1);
  EXPECT_EQ(registry.track("///", 3), -1);
  EXPECT_EQ(registry.nextId(), 10);
}

TEST_F(SifLoading, LoadsFromEeMemoryAreKeyedByTheImage) {
  const std::vector<uint8_t> provider = kiln_test::readHostFile(kIrxFixtures / "provider.irx");
  const std::vector<uint8_t> consumer = kiln_test::readHostFile(kIrxFixtures / "consumer.irx");
  ASSERT_FALSE(provider.empty());
  ASSERT_LT(provider.size(), 2048u) << "the images below lie in zeroed memory";
  putImage(kImage, provider);
  const std::string key = moduleBufferKey(rdram, kImage);
  EXPECT_EQ(key.rfind("iopbuf:fnv64:", 0), 0u);
  EXPECT_EQ(key.size(), 13u + 16u);
  // The same image elsewhere has the same key; another image another.
  putImage(kImage + 0x40000, provider);
  EXPECT_EQ(moduleBufferKey(rdram, kImage + 0x40000), key);
  putImage(kImage + 0x80000, consumer);
  EXPECT_NE(moduleBufferKey(rdram, kImage + 0x80000), key);
  // The key hashes the first 2048 bytes at the address: the image and the
  // zeros after it.
  std::vector<uint8_t> first(2048, 0);
  std::copy(provider.begin(), provider.end(), first.begin());
  uint64_t hash = 0x14650FB0739D0383ull;
  for (uint8_t byte : first) hash = (hash ^ byte) * 0x100000001B3ull;
  char expected[40];
  std::snprintf(expected, sizeof expected, "iopbuf:fnv64:%016llx", static_cast<unsigned long long>(hash));
  EXPECT_EQ(key, expected);

  // An image handed over from EE memory is loaded even in native mode.
  const int32_t id = v0(SifLoadModuleBuffer, {kImage, 0, 0});
  ASSERT_GE(id, 1);
  ASSERT_NE(record(id), nullptr);
  EXPECT_EQ(record(id)->key, key);
  EXPECT_EQ(lastLogLine(), "[SIF module] load-buffer-emulated id=" + std::to_string(id) + " ref=1 path=\"" + key +
                               "\"\n");
  // Something that is no module fails and records nothing more.
  writeWords(kImage + 0xC0000, {0x12345678});
  const size_t recorded = SifModuleRegistry::instance().records().size();
  EXPECT_EQ(v0(SifLoadModuleBuffer, {kImage + 0xC0000, 0, 0}), -1);
  EXPECT_EQ(v0(SifLoadModuleBuffer, {0, 0, 0}), -1);
  EXPECT_EQ(SifModuleRegistry::instance().records().size(), recorded);
}

TEST_F(SifLoading, AnElfPartLoadsItsSegmentsAndReportsEntryGpAndSp) {
  fs::copy_file(kFixtures / "elf_part_loads.elf", host / "part.elf");
  for (uint32_t i = 0; i < 0x60; i += 4) writeWords(0x00300100 + i, {0xEEEEEEEEu});
  guest_shape::setGpr32(&caller, guest_shape::sp, 0x003F0000);
  ASSERT_EQ(loadPart("host0:part.elf", "ALL"), 0);
  EXPECT_EQ(word(kResult), 0x00300000u);
  EXPECT_EQ(word(kResult + 4), 0x00308000u) << "gp of the register information";
  EXPECT_EQ(word(kResult + 8), 0x003F0000u) << "the caller's sp";
  EXPECT_EQ(word(kResult + 12), 0u);
  EXPECT_EQ(word(0x00300000), 0x03E00008u) << "jr $ra";
  EXPECT_EQ(word(0x00300100), 0x11223344u);
  EXPECT_EQ(word(0x00300104), 0x55667788u);
  for (uint32_t a = 0x00300110; a < 0x00300150; a += 4) EXPECT_EQ(word(a), 0u) << "bss at " << std::hex << a;
  EXPECT_EQ(word(0x00300150), 0xEEEEEEEEu) << "past the segment";
  uint32_t spr = 0;
  std::memcpy(&spr, runtime.memory().scratchpad() + 0x100, 4);
  EXPECT_EQ(spr, 0xCAFEF00Du);
  EXPECT_EQ(lastLogLine(), "[SifLoadElfPart] loaded \"host0:part.elf\" epc=0x300000 gp=0x308000\n");

  // "ALL" asks for no filter; any other name is noted and loads the same.
  ASSERT_EQ(loadPart("host0:part.elf", "TEXT"), 0);
  EXPECT_EQ(RuntimeLog::instance().entries().end()[-2].text,
            "[SifLoadElfPart] section filter \"TEXT\" requested; loading PT_LOAD segments only.\n");

  // Without register information gp is the caller's.
  fs::copy_file(kFixtures / "sif_guest.elf", host / "plain.elf");
  guest_shape::setGpr32(&caller, guest_shape::gp, 0x00123450);
  ASSERT_EQ(loadPart("host0:plain.elf"), 0);
  EXPECT_EQ(word(kResult + 4), 0x00123450u);
  // No result block is fine; one that is not addressable fails, the
  // segments staying loaded.
  EXPECT_EQ(loadPart("host0:part.elf", "", 0), 0);
  writeWords(0x00300100, {0});
  EXPECT_EQ(loadPart("host0:part.elf", "", 0x40000000u), -1);
  EXPECT_EQ(word(0x00300100), 0x11223344u);
}

TEST_F(SifLoading, FailedElfPartLoadsSayWhyAndLeaveEarlierSegmentsLoaded) {
  const std::vector<uint8_t> good = kiln_test::readHostFile(kFixtures / "elf_part_loads.elf");
  fs::copy_file(kFixtures / "elf_part_spr_overflow.elf", host / "overflow.elf");
  fs::copy_file(kFixtures / "elf_part_tlb.elf", host / "tlb.elf");
  fs::copy_file(kIrxFixtures / "provider.irx", host / "module.irx");
  kiln_test::writeHostFile(host / "short.elf", std::vector<uint8_t>(good.begin(), good.begin() + 20));
  kiln_test::writeHostFile(host / "cut.elf", std::vector<uint8_t>(good.begin(), good.begin() + 0x1008));
  // The data segment's filesz (program header 1, offset 16) above its memsz.
  std::vector<uint8_t> bad = good;
  const uint32_t phoff = bad[28] | bad[29] << 8;
  bad[phoff + 32 + 16] = 0xFF;
  kiln_test::writeHostFile(host / "sizes.elf", bad);
  // A memsz whose sum with the address wraps 32 bits.
  std::vector<uint8_t> wrap = good;
  const uint32_t memsz = 0xFFFFFFF0u;
  std::memcpy(wrap.data() + phoff + 32 + 20, &memsz, 4);
  kiln_test::writeHostFile(host / "wrap.elf", wrap);
  struct Case {
    const char* file;
    const char* reason;
  };
  const Case cases[] = {
      {"overflow.elf", "ELF scratchpad segment out of range"},
      {"tlb.elf", "ELF RDRAM segment out of range"},
      {"module.irx", "not a MIPS executable ELF"},
      {"missing.elf", "failed to open ELF"},
      {"short.elf", "failed to read ELF header"},
      {"cut.elf", "failed to read ELF segment payload"},
      {"sizes.elf", "ELF segment filesz > memsz"},
      {"wrap.elf", "ELF RDRAM segment out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    writeWords(0x00300000, {0});
    const std::string path = std::string("host0:") + c.file;
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadPart(path), -1);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "[SifLoadElfPart] failed path=\"" + path + "\" host=\"" + (host / c.file).string() +
                       "\" reason=" + c.reason + "\n");
  }
  // The code segment before the failing one stayed loaded.
  loadPart("host0:tlb.elf");
  EXPECT_EQ(word(0x00300000), 0x03E00008u);
  // Paths that leave their root are no host file at all: nothing is logged.
  for (const char* path : {"host0:../part.elf", "C:/part.elf", "rom0:PART", ""}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadPart(path), -1) << path;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << path;
  }
}

}  // namespace
