// The names a shared library exports, read from its dynamic symbol table, so the
// runtime can list the module's registration entries without a list of its own.
#pragma once

#include <string>
#include <vector>

namespace qmrt {

// Defined (not undefined) global and weak symbols of the ELF file's .dynsym;
// empty when the file cannot be read or is no ELF file of this host's class.
std::vector<std::string> exported_symbols(const std::string& path);

}  // namespace qmrt
