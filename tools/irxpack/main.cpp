// irxpack INPUT.elf OUTPUT.irx
#include <cstdio>
#include <fstream>
#include <iterator>

#include "irx_packer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: irxpack INPUT.elf OUTPUT.irx\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "irxpack: cannot open %s\n", argv[1]);
        return 1;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    kiln::irxpack::PackResult result = kiln::irxpack::packIrx(elf);
    if (!result.ok) {
        std::fprintf(stderr, "irxpack: %s: %s\n", argv[1], result.error.c_str());
        return 1;
    }
    // Opened only after packing succeeded, so input that is refused leaves an existing output file
    // alone.
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(result.module.data()), static_cast<std::streamsize>(result.module.size()));
    out.close();
    // Checked after close, so errors from the final flush count too; a partly written module is
    // then removed.
    if (!out) {
        std::fprintf(stderr, "irxpack: cannot write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
