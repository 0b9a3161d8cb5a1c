// The commands of qelrun: call, run and classes, and the command line that
// chooses one. Each answers the process's exit code; bad input (exit code 2) is
// explained on `err`, never thrown.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/runtime.h"

namespace qelrun {

// The most a script may hold. Reading stops past it, so a device or a stream
// that never ends is refused, not read until memory runs out.
inline constexpr size_t kMaxScriptBytes = size_t{64} << 20;

// The whole command line, the words after the program's name. `in` is the file
// descriptor `run -` reads its script from.
int command_line(const std::vector<std::string>& args, int in, std::ostream& out, std::ostream& err);

// Reads a script from `fd` to its end into `text`, stopping at the first NUL
// byte or once past `limit` bytes. Answers "" or why the script is refused.
std::string read_script(int fd, std::string& text, size_t limit = kMaxScriptBytes);
// The same from a file (a regular file, FIFO or device); "-" is `in`. Answers
// "" or the message, naming the file and the system's reason.
std::string read_script_file(const std::string& path, int in, std::string& text);

// Calls FUNCTION on a new object of CLASS and prints {"status", "result", "args"}.
int command_call(qmrt::Runtime& rt, const std::string& class_name, const std::string& function,
                 std::string_view args_json, std::ostream& out, std::ostream& err);
// Lists every class the module registers, readable or as JSON.
int command_classes(qmrt::Runtime& rt, bool json, std::ostream& out, std::ostream& err);

}  // namespace qelrun
