/*
 * Reads a 64-bit ELF file whole into memory and collects the names of the defined global and weak
 * symbols in its dynamic symbol table sections, checking each offset against the file size before
 * reading.
 */
#include "host/runtime/module_symbols.h"

#include <elf.h>

#include <cstring>
#include <fstream>

namespace qmrt {

std::vector<std::string> exported_symbols(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return out;
  // In one read: a module is tens of megabytes, too many to take a byte at a time.
  const std::streamoff size = f.tellg();
  if (size <= 0) return out;
  std::string data(static_cast<size_t>(size), '\0');
  f.seekg(0);
  if (!f.read(data.data(), size)) return out;
  if (data.size() < sizeof(Elf64_Ehdr) || std::memcmp(data.data(), ELFMAG, SELFMAG) != 0 ||
      data[EI_CLASS] != ELFCLASS64)
    return out;
  Elf64_Ehdr eh;
  std::memcpy(&eh, data.data(), sizeof eh);
  auto section = [&](size_t i, Elf64_Shdr& sh) {
    size_t off = eh.e_shoff + i * sizeof(Elf64_Shdr);
    // A header whose entry size differs from Elf64_Shdr, or whose entry lies past the file end, is
    // not read.
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || off + sizeof sh > data.size()) return false;
    std::memcpy(&sh, data.data() + off, sizeof sh);
    return true;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    if (!section(i, sh) || sh.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr strtab;
    // The symbol names live in the section that sh_link names.
    if (!section(sh.sh_link, strtab) || strtab.sh_offset + strtab.sh_size > data.size()) return out;
    if (sh.sh_offset + sh.sh_size > data.size() || sh.sh_entsize != sizeof(Elf64_Sym)) return out;
    for (size_t k = 0; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym sym;
      std::memcpy(&sym, data.data() + sh.sh_offset + k * sizeof sym, sizeof sym);
      int bind = ELF64_ST_BIND(sym.st_info);
      // Undefined and local symbols are skipped, as is a name offset outside the string table.
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) || sym.st_name >= strtab.sh_size)
        continue;
      const char* name = data.data() + strtab.sh_offset + sym.st_name;
      // strnlen stops at the table's end even when the name lacks its terminating zero.
      out.emplace_back(name, strnlen(name, strtab.sh_size - sym.st_name));
    }
  }
  return out;
}

}  // namespace qmrt
