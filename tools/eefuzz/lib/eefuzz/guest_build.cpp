/*
 * Drives the tool chain from assembler text to a shared object. buildProgram assembles the text,
 * writes the generator's two input files, generates C++ into an emptied folder, compiles the files
 * side by side and links the objects. Each stage starts only when the one before it has succeeded,
 * and the first failure is returned as text with an excerpt of that command's log. The files have
 * fixed names inside the work folder, so two builds running at once need separate folders.
 */
#include "eefuzz/guest_build.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "eefuzz/child_process.h"
#include "eegen/binding_list.h"
#include "eegen/elf_reader.h"
#include "eegen/function_discovery.h"
#include "eegen/generator_config.h"
#include "eegen/guest_pc_table_plan.h"
#include "eegen/program_writer.h"

namespace fs = std::filesystem;

namespace eefuzz {
namespace {

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Splits at white space and knows no quoting, so a flag that contains a space would come apart.
// Text without words gives an empty list.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Names the log file as well as quoting from it, so the full output can be looked up.
std::string failure(const std::string& step, const Command& c) {
  return step + " failed; " + c.log + ":\n" + logExcerpt(c.log);
}

// The generator's library with the mutated table, as the eegen tool runs
// it but without --strict: untranslated instructions are the point of one
// mutation.
bool generateMutated(const std::string& elf, const std::string& bindings, const std::string& config,
                     const std::string& out, Mutation m, std::string& error) {
  // The library reports by exception and buildProgram by error text, so exceptions are converted
  // here.
  try {
    const eegen::ElfImage image = eegen::ElfImage::load(elf);
    const eegen::BindingList list = eegen::loadBindingList(bindings);
    const eegen::GeneratorConfig cfg = config.empty() ? eegen::GeneratorConfig{} : eegen::loadGeneratorConfig(config);
    eegen::GuestProgram program = eegen::discoverProgram(image, cfg, list);
    eegen::planGuestPcTable(program);
    // Only this step receives the mutated table; discovery and the guest-PC table are planned
    // without it.
    const eegen::ProgramOutput output = eegen::emitProgram(program, elf, mutatedTranslatorTable(m));
    eegen::writeProgram(program, output, out);
    return true;
  } catch (const std::exception& e) {
    error = std::string("generation with the mutated table failed: ") + e.what();
    return false;
  }
}

}  // namespace

// elfPath is set before anything can fail, so only the return value tells whether the ELF was
// made. A folder that cannot be created shows up as the failed write of the source.
bool assembleProgram(const std::string& assembly, const std::string& workDir, std::string& elfPath, std::string& error) {
  std::error_code ec;
  fs::create_directories(workDir, ec);
  const std::string source = workDir + "/fuzz.S";
  elfPath = workDir + "/fuzz.elf";
  if (!writeFile(source, assembly)) {
    error = "cannot write " + source;
    return false;
  }
  // --fatal-warnings makes an assembler warning stop the build, and -nostdlib keeps start-up code
  // and libraries out, so that the layout comes from the linker script given with -T.
  Command as{{EEFUZZ_GUEST_CC, "-march=r5900", "-mabi=eabi", "-mgp64", "-msingle-float", "-mno-abicalls", "-fno-pic",
              "-G0", "-nostdlib", "-static", "-Wa,--fatal-warnings", "-T", EEFUZZ_LINK_SCRIPT,
              "-Wl,-z,max-page-size=0x1000", "-Wl,--build-id=none", "-Wl,--no-warn-rwx-segments", source, "-o", elfPath},
             workDir + "/assemble.log"};
  if (runCommand(as) != 0) {
    error = failure("assembling", as);
    return false;
  }
  return true;
}

// Success is an empty error, not a filled path: elfPath is already set when a later step fails.
BuiltProgram buildProgram(const std::string& assembly, const BuildOptions& o) {
  BuiltProgram b;
  if (!assembleProgram(assembly, o.workDir, b.elfPath, b.error)) return b;
  const std::string bindings = o.workDir + "/bindings.txt";
  const std::string config = o.workDir + "/eegen.cfg";
  const std::string gen = o.workDir + "/generated";
  writeFile(bindings, "# no bindings: the fuzz functions are entered directly\n");
  // The form is chosen through this file alone; the compile loop below recognises the huge
  // functions by their file names.
  writeFile(config, o.compact ? "huge-function 1\n" : "# the ordinary, optimised form\n");
  std::error_code ec;
  // The compile loop takes the .cpp files it finds in this folder, so leftovers of an earlier
  // build would be linked into the new program.
  fs::remove_all(gen, ec);

  // The tool runs as a separate process with its own table, so a mutation has to be generated
  // inside this process instead.
  if (o.mutation == Mutation::kNone) {
    Command g{{EEFUZZ_EEGEN, "--elf", b.elfPath, "--bindings", bindings, "--config", config, "--out", gen, "--strict"},
              o.workDir + "/eegen.log"};
    if (runCommand(g) != 0) {
      b.error = failure("eegen --strict", g);
      return b;
    }
  } else if (!generateMutated(b.elfPath, bindings, config, gen, o.mutation, b.error)) {
    return b;
  }

  std::vector<std::string> base;
  // A compiler cache is a prefix: it becomes the command and the real compiler its first argument.
  if (std::string(EEFUZZ_CCACHE).size()) base.push_back(EEFUZZ_CCACHE);
  base.push_back(EEFUZZ_CXX);
  // The flags keep the host compiler from changing results: no fusing of a multiply and an add, no
  // folding that assumes the default rounding mode, and no optimisation based on the types used to
  // access memory. -fPIC is needed for a shared object.
  for (const std::string& f : words("-std=c++20 -fPIC -ffp-contract=off -frounding-math -march=x86-64-v2 "
                                    "-fno-strict-aliasing -g0 -w " EEFUZZ_SANITIZE_FLAGS)) {
    base.push_back(f);
  }
  base.push_back("-I" EEFUZZ_RECOMPILED_DIR);
  base.push_back("-I" + gen);
  std::vector<Command> compiles;
  std::vector<std::string> objects;
  for (const fs::directory_entry& entry : fs::directory_iterator(gen)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".cpp") continue;
    // The self-checks' case tables are the program's; a fuzz session runs none.
    if (name == "ee_check_cases.cpp") continue;
    // The compiles run side by side, so each one gets a log and an object named after its source
    // file; "a.cpp" gives "compile_a.cpp.log" and "a.cpp.o".
    Command c{base, o.workDir + "/compile_" + name + ".log"};
    // rfind from position 0 tests for a prefix. Files of huge functions are built without
    // optimisation, the rest with -O2.
    c.args.push_back(name.rfind("ee_huge_group_", 0) == 0 ? "-O0" : "-O2");
    const std::string object = o.workDir + "/" + name + ".o";
    c.args.insert(c.args.end(), {"-c", entry.path().string(), "-o", object});
    compiles.push_back(std::move(c));
    objects.push_back(object);
  }
  const Command* failed = nullptr;
  if (!runCommands(compiles, o.jobs, &failed)) {
    // A null pointer here means that no single command can be blamed, so there is no log to quote.
    b.error = failed ? failure("compiling the generated code", *failed) : "cannot start the host compiler";
    return b;
  }
  b.sharedObject = o.workDir + "/fuzz.so";
  Command link{{EEFUZZ_CXX, "-shared", "-o", b.sharedObject}, o.workDir + "/link.log"};
  // The sanitizer flags are needed again at the link, where they bring in what the instrumented
  // objects refer to.
  for (const std::string& f : words(EEFUZZ_SANITIZE_FLAGS)) link.args.push_back(f);
  link.args.insert(link.args.end(), objects.begin(), objects.end());
  if (runCommand(link) != 0) {
    b.error = failure("linking the generated code", link);
    b.sharedObject.clear();
  }
  return b;
}

}  // namespace eefuzz
