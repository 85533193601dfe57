// Discovery of the guest functions: where they start, how far their code
// reaches, which jump tables they use and where they can be entered.
//
// Starts come from the entry point, function symbols, call targets, jump
// targets, bindings and the config, and from every code address that the
// program materialises (code_pointers.h): words of data, constants that code
// builds, functions handed to the kernel. Symbols do not make those
// redundant: code from other toolchains and hand-written code may lack them.
// A function's code runs from its start until straight-line code ends (a
// return, a jump, an unconditional branch) with no branch of its own
// reaching further, or until it falls through into the next hard start. The
// start set and the extents are recomputed until they no longer change:
// new code brings new call targets and new code addresses, and every place
// where a function hands control back with a new pc (a branch out of it, its
// fall-through end, a return site past its end) becomes a start of its own
// so that the guest-PC table can resume there. A code address inside the
// code of a function already known becomes a start that does not cut that
// function (a soft start, guest_program.h).
#pragma once

#include "eegen/binding_list.h"
#include "eegen/elf_reader.h"
#include "eegen/generator_config.h"
#include "eegen/guest_program.h"

namespace eegen {

// Throws InputError or ElfError for inputs that do not fit the executable.
GuestProgram discoverProgram(const ElfImage& elf, const GeneratorConfig& config, const BindingList& bindings);

}  // namespace eegen
