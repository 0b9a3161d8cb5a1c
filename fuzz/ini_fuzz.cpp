// Feeds arbitrary bytes to the INI parser and sets a key in what it parsed. A
// document must give back its bytes unchanged, and a key that was set must read
// back as set, also after the new bytes are parsed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/os/ini_grammar.h"
#include "host/os/profile_engine.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string_view blanks_trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The document, then after the first NUL the section, key and value to set.
  size_t cut = in.find('\0');
  std::string_view text = in.substr(0, cut);
  qmrt::os::IniDocument doc = qmrt::os::IniDocument::parse(text);
  check(doc.bytes() == text);
  for (const auto& s : doc.sections()) doc.get(s, "key");
  if (cut == std::string_view::npos) return 0;
  std::string_view rest = in.substr(cut + 1);
  size_t a = rest.find('\0');
  size_t b = a == std::string_view::npos ? a : rest.find('\0', a + 1);
  if (b == std::string_view::npos) return 0;
  std::string section(rest.substr(0, a));
  std::string key(rest.substr(a + 1, b - a - 1));
  std::string value(rest.substr(b + 1));
  if (!doc.set(section, key, value, "\n")) return 0;
  auto got = doc.get(section, key);
  check(got && *got == blanks_trimmed(value));
  qmrt::os::IniDocument again = qmrt::os::IniDocument::parse(doc.bytes());
  check(again.bytes() == doc.bytes());
  auto reread = again.get(section, key);
  check(reread && *reread == blanks_trimmed(value));
  return 0;
}
