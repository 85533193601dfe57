/*
 * Turns the command line into options and drives one generation run from the input files to an
 * exit code. The run loads the inputs, builds the program model, then plans and checks the
 * guest-PC table before it emits code, so a rule violation ends it with nothing written. Input
 * errors and runtime errors thrown by the steps are caught here, printed to err and returned as
 * exit codes.
 */
#include "eegen/generate_command.h"

#include <chrono>
#include <stdexcept>

#include "eegen/binding_list.h"
#include "eegen/command_line.h"
#include "eegen/function_discovery.h"
#include "eegen/generator_config.h"
#include "eegen/guest_pc_table_plan.h"
#include "eegen/program_writer.h"
#include "eegen/text_lines.h"

namespace eegen {

bool parseGenerateOptions(const std::vector<std::string>& args, GenerateOptions& o, std::ostream& err) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Stays null when the argument names no value option, which is how the test below recognises
    // an unknown one.
    std::string* value = nullptr;
    if (a == "--elf") value = &o.elf;
    if (a == "--bindings") value = &o.bindings;
    if (a == "--config") value = &o.config;
    if (a == "--out") value = &o.out;
    if (a == "--strict") {
      o.strict = true;
      continue;
    }
    if (!value) {
      err << "eegen: unknown option '" << printableSymbolName(a) << "'\n";
      return false;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      err << "eegen: " << a << " needs a value\n";
      return false;
    }
    // An empty string stands for "not given yet". This works because empty values are refused just
    // above, and it needs o to arrive with its strings empty.
    if (!value->empty()) {
      err << "eegen: " << a << " given twice\n";
      return false;
    }
    *value = args[++i];
  }
  if (o.elf.empty() || o.bindings.empty() || o.out.empty()) {
    err << "eegen: usage: eegen --elf ELF --bindings LIST [--config CFG] --out DIR [--strict]\n";
    return false;
  }
  return true;
}

int runGenerate(const GenerateOptions& o, std::ostream& out, std::ostream& err) {
  return runGenerate(o, translatorTable(), out, err);
}

int runGenerate(const GenerateOptions& o, const TranslatorTable& table, std::ostream& out, std::ostream& err) {
  try {
    // GuestProgram refers to its ElfImage by pointer, so elf has to stay in scope for as long as
    // program is used.
    const ElfImage elf = ElfImage::load(o.elf);
    const BindingList bindings = loadBindingList(o.bindings);
    const GeneratorConfig config = o.config.empty() ? GeneratorConfig{} : loadGeneratorConfig(o.config);
    GuestProgram program = discoverProgram(elf, config, bindings);
    planGuestPcTable(program);
    const std::vector<std::string> violations = checkRegistrationRules(program);
    if (!violations.empty()) {
      err << "eegen: the guest-PC table breaks " << violations.size() << " registration rule(s):\n";
      for (size_t i = 0; i < violations.size() && i < 20; ++i) err << "  " << violations[i] << "\n";
      return kExitRuleViolation;
    }
    const ProgramOutput output = emitProgram(program, o.elf, table);
    size_t untranslated = 0;
    for (const EmittedFunction& f : output.functions) untranslated += f.untranslated.size();
    if (o.strict && untranslated > 0) {
      writeManifestOnly(program, output, o.out);
      err << "eegen: " << untranslated << " instruction(s) have no translation (--strict); see " << o.out
          << "/ee_manifest.txt\n";
      size_t shown = 0;
      for (const EmittedFunction& f : output.functions) {
        for (const CodeNote& n : f.untranslated) {
          // The count runs across all functions, so ten instructions are shown in total, not ten
          // per function.
          if (shown++ < 10) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%08X", n.address);
            err << "  " << buf << " " << n.text << "\n";
          }
        }
      }
      return kExitUntranslated;
    }
    writeProgram(program, output, o.out);
    out << "eegen: " << program.functions.size() << " functions, " << program.table.addresses.size()
        << " registered addresses, " << untranslated << " untranslated instructions -> " << o.out << "\n";
    return kExitOk;
  } catch (const ElfError& e) {
    err << "eegen: " << e.what() << "\n";
    return kExitBadInput;
  } catch (const InputError& e) {
    err << "eegen: " << e.what() << "\n";
    return kExitBadInput;
  } catch (const std::runtime_error& e) {
    // Takes the runtime errors that neither handler above took. Handlers are tried in order, so
    // the specific ones must stay first in case their types derive from std::runtime_error.
    err << "eegen: " << e.what() << "\n";
    return kExitOutputFailed;
  }
}

}  // namespace eegen
