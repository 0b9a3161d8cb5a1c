// qelrun: the command-line host. Loads the module, then calls one function
// (call), runs a scenario (run) or lists the module's classes (classes); help
// needs no module. The command line itself is read in commands.cpp, where the
// tests reach it.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "tools/qelrun/commands.h"
#include "tools/qelrun/scenario.h"

int main(int argc, char** argv) {
  try {
    return qelrun::command_line(std::vector<std::string>(argv + 1, argv + argc), STDIN_FILENO, std::cout,
                                std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "qelrun: internal fault: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "qelrun: internal fault" << std::endl;
  }
  return qelrun::kExitBadScript;
}
