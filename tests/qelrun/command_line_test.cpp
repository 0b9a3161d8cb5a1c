/*
 * Drives the qelrun command line inside the test process. run() puts the input into a pipe through
 * Input and hands that descriptor to command_line as standard input, along with string streams,
 * then returns the exit code and both outputs as an Outcome. The cases check the exit code and the
 * start of standard error for each malformed command line, scripts read from standard input, the
 * refusal of NUL bytes, and nearest-name suggestions made while running scenarios and by
 * nearest_names itself. They also check the size limit that read_script keeps. The scenario cases
 * share one Runtime, so the module is loaded only once.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/runtime_fixture.h"
#include "tools/qelrun/commands.h"
#include "tools/qelrun/help.h"
#include "tools/qelrun/nearest.h"
#include "tools/qelrun/scenario.h"

namespace qelrun {
namespace {

// The read end of a pipe that holds `text` and is closed behind it.
class Input {
 public:
  // The whole text is written and the write end closed in the constructor, so whoever reads the
  // descriptor gets the text and then end of input.
  explicit Input(const std::string& text) {
    int fds[2];
    if (::pipe(fds) != 0) ADD_FAILURE() << "no pipe";
    read_ = fds[0];
    // A pipe holds 64 KiB: more than these tests write.
    if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "short write";
    ::close(fds[1]);
  }
  // The read end is closed with the Input, so fd() may be used only while the Input lives.
  ~Input() { ::close(read_); }
  int fd() const { return read_; }

 private:
  int read_ = -1;
};

// Holds the exit code of command_line and everything it wrote to standard output and standard
// error.
struct Outcome {
  int code;
  std::string out, err;
};

// The pipe's descriptor stands in for standard input, so a script named "-" reads input. With the
// default empty input, such a read meets end of input at once.
Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
  Input in(input);
  std::ostringstream out, err;
  int code = command_line(args, in.fd(), out, err);
  return {code, out.str(), err.str()};
}

// Replaces every occurrence of from, resuming the search after the inserted text, so a to that
// contains from is not replaced again. Example: from "{dir}" and to "/t" turn "{dir}/a {dir}" into
// "/t/a /t".
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Every way a command line goes wrong says what was wrong, and exits with its own code.
TEST(CommandLineTest, BadCommandLinesSayWhatWasWrong) {
  // empty.json holds a valid scenario with no steps and not-a-module.txt holds plain text, for
  // cases where only the other half of the command line is at fault.
  qmrt::testing::TempDir dir;
  const std::string script = dir.file("empty.json"), text = dir.file("not-a-module.txt");
  std::ofstream(script) << R"({"steps": []})";
  std::ofstream(text) << "no shared object";
  struct Case {
    std::vector<std::string> args;  // {dir} is a scratch folder
    int code;
    const char* message;  // the start of what goes to standard error
  };
  // {dir} and {bin} in arguments and messages are filled in before each run. Only the start of
  // standard error is compared, so a case can stop before text that the system supplies.
  const Case kCases[] = {
      {{}, kExitBadScript, "usage: qelrun"},
      {{"frobnicate"}, kExitBadScript, "qelrun: unknown command \"frobnicate\" (commands: call, run, classes, help)"},
      {{"rn", "x.json"}, kExitBadScript, "qelrun: unknown command \"rn\" (did you mean \"run\"?); see qelrun --help"},
      {{"-x"}, kExitBadScript, "qelrun: unknown option \"-x\"; see"},
      {{"run", "--prety", "x.json"}, kExitBadScript, "qelrun: unknown option \"--prety\" (did you mean \"--pretty\"?)"},
      {{"--module"}, kExitBadScript, "qelrun: --module needs a path"},
      {{"run"}, kExitBadScript, "qelrun: run needs a script: a file, or - for standard input; see"},
      {{"run", "a.json", "b.json"}, kExitBadScript, "qelrun: run takes one script, not 2 words; see"},
      {{"call", "n_cst_string"}, kExitBadScript, "qelrun: call takes CLASS FUNCTION ['ARGS-JSON'], not 1 word"},
      {{"classes", "all"}, kExitBadScript, "qelrun: classes takes no words after it, not 1 word"},
      {{"help", "setting"}, kExitBadScript, "qelrun: help has no topic \"setting\" (did you mean \"settings\"?)"},
      {{"help", "steps", "values"}, kExitBadScript, "qelrun: help takes one topic, not 2 words"},
      {{"--pretty", "classes"}, kExitBadScript, "qelrun: --pretty goes with run"},
      {{"--json", "run", "x.json"}, kExitBadScript, "qelrun: --json goes with classes"},
      {{"run", "{dir}/missing.json"}, kExitBadScript, "qelrun: cannot read {dir}/missing.json: No such file or directory\n"},
      {{"run", "{dir}"}, kExitBadScript, "qelrun: cannot read {dir}: Is a directory\n"},
      {{"run", "/dev/zero"}, kExitBadScript, "qelrun: /dev/zero: a NUL byte at offset 0 (a script is JSON text)\n"},
      // The script is read before the module is loaded: a bad script needs no module.
      {{"--module", "{dir}/missing.so", "run", "{dir}/missing.json"}, kExitBadScript, "qelrun: cannot read"},
      {{"--module", "{dir}/missing.so", "classes"}, kExitNoModule,
       "qelrun: cannot load the module {dir}/missing.so: cannot open shared object file: No such file or directory\n"},
      {{"--module", "{dir}/not-a-module.txt", "run", "{dir}/empty.json"}, kExitNoModule,
       "qelrun: cannot load the module {dir}/not-a-module.txt: "},
      // A shared library that loads, but is not the module: no class would register.
      {{"--module", "{bin}/libqmrt.so", "classes"}, kExitNoModule,
       "qelrun: cannot load the module {bin}/libqmrt.so: the file is not the module: it exports no DllMain\n"},
      {{"--module", "{bin}/libqmrt.so", "call", "n_cst_string", "of_gettoken"}, kExitNoModule,
       "qelrun: cannot load the module {bin}/libqmrt.so: the file is not the module"},
      {{"run", "{dir}/malformed.json"}, kExitBadScript,
       "qelrun: {dir}/malformed.json: the script is no JSON: line 2, column 10: syntax error while parsing object "
       "separator - invalid literal; last read: '\"steps\";'; expected ':'\n"},
  };
  // The runtime library lies beside the module.
  const std::string bin = std::filesystem::path(qmrt::Runtime::default_module_path()).parent_path().string();
  auto filled = [&](std::string text) { return replaced(replaced(text, "{dir}", dir.path().string()), "{bin}", bin); };
  std::ofstream(dir.file("malformed.json")) << "{\n  \"steps\"; []}";
  for (const auto& c : kCases) {
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(filled(a));
    const Outcome o = run(args);
    const std::string message = filled(c.message);
    // The word count and the full standard error are printed to tell failing cases apart.
    EXPECT_EQ(o.code, c.code) << args.size() << " words: " << o.err;
    EXPECT_EQ(o.err.substr(0, message.size()), message);
    // No bad command line writes to standard output.
    EXPECT_EQ(o.out, "");
  }
  // The loader's own reason follows, whatever its words.
  const Outcome o = run({"--module", text, "classes"});
  // Standard error must be longer than the prefix with an empty reason and its newline, so the
  // loader added some reason of its own.
  EXPECT_GT(o.err.size(), ("qelrun: cannot load the module " + text + ": \n").size()) << o.err;
  // Without the right to read (root reads every file).
  if (::geteuid() != 0) {
    ::chmod(script.c_str(), 0);
    // The file exists but its mode is 0, so opening it fails with the system's permission message.
    EXPECT_EQ(run({"run", script}).err, "qelrun: cannot read " + script + ": Permission denied\n");
  }
}

TEST(CommandLineTest, RunReadsStandardInputAndRefusesNulBytes) {
  Outcome o = run({"run", "--pretty", "-"}, R"({"steps": [{"system": "upper", "args": [{"type": "string", "value": "ab"}],
                                                         "expect": {"result": {"type": "string", "value": "AB"}}}]})");
  // The step upper("ab") meets its expected "AB", and --pretty prints a summary that counts the
  // steps.
  EXPECT_EQ(o.code, kExitOk) << o.err;
  EXPECT_NE(o.out.find("1 step, every expectation met"), std::string::npos) << o.out;
  // {"steps": []} is 13 characters, at offsets 0 to 12, so the NUL added after it sits at offset
  // 13, the offset the message names.
  o = run({"run", "-"}, std::string(R"({"steps": []})") + '\0' + "anything");
  EXPECT_EQ(o.code, kExitBadScript);
  EXPECT_EQ(o.err, "qelrun: standard input: a NUL byte at offset 13 (a script is JSON text)\n");
  // Errors inside a scenario name their step counting from 1 and suggest the nearest key for that
  // kind of step.
  o = run({"run", "-"}, R"({"steps": [{"create": "n_cst_string", "ass": "s"}]})");
  EXPECT_EQ(o.err, "qelrun: standard input: step 1: unknown key \"ass\" in a create step (did you mean "
                   "\"as\"?)\n");
}

// Names that match nothing get the nearest names the scenario could have meant.
TEST(CommandLineTest, UnknownNamesGetTheNearestKnownOnes) {
  const struct {
    const char* script;
    const char* message;  // part of the message
  } kCases[] = {
      {R"({"step": []})", "unknown key \"step\" in the scenario (did you mean \"steps\"?)"},
      {R"({"steps": [{"crate": "n_cst_string"}]})", "(did you mean \"create\"?) (steps: create, call"},
      {R"({"steps": [{"create": "n_cst_strng"}]})", "unknown class \"n_cst_strng\" (did you mean \"n_cst_string\"?)"},
      {R"({"steps": [{"call": "of_gettokn", "class": "n_cst_string"}]})",
       "has no function or event of_gettokn (did you mean \"of_gettoken\"?)"},
      {R"({"steps": [{"call": "f_setplatfrm"}]})", "no global function \"f_setplatfrm\" (did you mean \"f_setplatform\"?)"},
      {R"({"steps": [{"system": "uper"}]})", "no system function \"uper\" (did you mean \"upper\"?)"},
      {R"({"host": {"trac": true}, "steps": []})", "unknown host setting \"trac\" (did you mean \"trace\"?)"},
      {R"({"steps": [{"host": {"Trace": true}}]})", "unknown host setting \"Trace\" (did you mean \"trace\"?)"},
      {R"({"steps": [{"create": "zzzzzzzzzzzzz"}]})", "unknown class \"zzzzzzzzzzzzz\"\n"},
      {R"({"steps": [{"system": "upper", "args": [{"type": "strng", "value": "a"}]}]})",
       "unknown type \"strng\" (did you mean \"string\"?)"},
      {R"({"steps": [{"system": "upper", "args": [{"type": "strng[]", "value": []}]}]})",
       "unknown type \"strng[]\" (did you mean \"string[]\"?)"},
      {R"({"steps": [{"system": "upper", "args": [{"type": "string", "valu": "a"}]}]})",
       "unknown key \"valu\" in the value {\"type\":\"string\",\"valu\":\"a\"} (did you mean \"value\"?)"},
      {R"({"steps": [{"create": "n_cst_string", "as": "strings"}, {"call": "of_gettoken", "on": "strngs"}]})",
       "no object is named \"strngs\" (did you mean \"strings\"?)"},
      {R"({"steps": [{"create": "n_cst_string", "as": "strings"},
                     {"system": "upper", "args": [{"type": "object", "value": "strngs"}]}]})",
       "no object is named \"strngs\" (did you mean \"strings\"?)"},
      {R"({"steps": [{"system": "upper", "args": [{"type": "string", "value": "a"}], "as": "upper"},
                     {"system": "len", "args": [{"from": "uper"}]}]})",
       "nothing is named \"uper\" (did you mean \"upper\"?)"},
      {R"({"steps": [{"get": "ii_rcc", "class": "n_cst_returnattrib"}]})",
       "has no instance variable ii_rcc (did you mean \"ii_rc\"?)"},
      {R"({"steps": [{"system": "messagebox", "args": [{"type": "string", "value": "a"}, {"type": "string", "value": "b"},
                                                       {"type": "enum", "value": "questoin!"}]}]})",
       "unknown enumeration value \"questoin!\" (did you mean \"question!\"?)"},
      {R"({"steps": [{"system": "upper", "args": [{"type": "enum", "name": "icon", "value": "questoin!"}]}]})",
       "\"questoin!\" is no value of the enumeration icon (did you mean \"question!\"?)"},
      {R"({"steps": [{"system": "upper", "args": [{"type": "enum", "name": "icn", "value": "question!"}]}]})",
       "unknown enumeration \"icn\" (did you mean \"icon\"?)"},
  };
  // One runtime for every script: loading the module is the slow part.
  qmrt::Runtime rt;
  ASSERT_TRUE(rt.load_module());
  for (const auto& c : kCases) {
    std::ostringstream out, err;
    // run_scenario_text takes the script as text, so these cases need no file or pipe. Each must
    // fail with the bad-script code and contain its message.
    EXPECT_EQ(run_scenario_text(rt, c.script, RunOptions{}, out, err), kExitBadScript) << c.script;
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
  }
  std::ostringstream out, err;
  // A misspelled class in a direct call is answered with the nearest class name as well.
  EXPECT_EQ(command_call(rt, "n_cst_colr", "of_x", "", out, err), kExitBadScript);
  EXPECT_NE(err.str().find("(did you mean \"n_cst_color\"?)"), std::string::npos) << err.str();
}

// However long the names, finding the nearest stays cheap: the comparison keeps
// to a band of a few edits and skips names far longer than anyone types.
TEST(CommandLineTest, NearestNamesOfAnyLength) {
  // base is 300 letters and slip differs from it in one letter, a single edit, yet slip gets no
  // suggestion because base is longer than any name suggested. The 201-letter case does get its
  // one-edit neighbour, while the 199-letter name two edits away is left out.
  const std::string base(300, 'q');
  std::string slip = base;
  slip[150] = 'p';
  const struct {
    std::string wanted;
    std::vector<std::string> known;
    std::vector<std::string> nearest;
  } kCases[] = {
      {base.substr(0, 200) + "x", {base.substr(0, 200) + "y", base.substr(0, 199)}, {base.substr(0, 200) + "y"}},
      {"abcdefghijklmnop", {"abcdefghijklmnopqrs", "abcdefghijklmnopqrst"}, {"abcdefghijklmnopqrs"}},
      {"abcdefghijklmnop", {"bacdfeghijlkmnop"}, {"bacdfeghijlkmnop"}},     // three swaps
      {"abcdefghijklmnop", {"bacdfeghijlkmnpo"}, {}},                      // four
      {slip, {base}, {}},                                                  // past the longest name suggested
      {std::string(1 << 20, 'x') + "y", {std::string(1 << 20, 'x') + "z"}, {}},
  };
  // Only the first 40 characters of wanted are printed, since one of them is over a megabyte long.
  for (const auto& c : kCases) EXPECT_EQ(nearest_names(c.wanted, c.known), c.nearest) << c.wanted.substr(0, 40);
}

TEST(CommandLineTest, NearestNames) {
  // The cases below show that case is ignored (CALL) and that only the fewest edits win (cal gives
  // call, not calls). Ties all come back (callz). Short words allow fewer edits, so xy matches
  // neither as nor on though each is two edits away, while evnets, two edits from event, still
  // matches.
  const std::vector<std::string> known = {"create", "call", "calls", "event", "as", "on", "steps", "settings"};
  const struct {
    const char* wanted;
    std::vector<std::string> nearest;
  } kCases[] = {
      {"crate", {"create"}},  {"clal", {"call"}},       {"CALL", {"call"}},
      {"cal", {"call"}},      {"callz", {"call", "calls"}},
      {"xy", {}},             {"a", {"as"}},            {"", {}},
      {"frobnicate", {}},     {"setings", {"settings"}}, {"evnets", {"event"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(nearest_names(c.wanted, known), c.nearest) << c.wanted;
  // Several names are joined with commas, with "or" before the last.
  EXPECT_EQ(did_you_mean({"a", "b", "c"}), "did you mean \"a\", \"b\" or \"c\"?");
  // With nothing near, suggestion answers an empty string.
  EXPECT_EQ(suggestion("zzz", known), "");
}

// A script is read to its end, its first NUL byte, or its limit, whatever it comes from.
TEST(CommandLineTest, ReadingStopsAtTheLimit) {
  std::string text;
  {
    Input in("0123456789");
    // Exactly 10 bytes at a limit of 10 is accepted, so the limit is inclusive; an empty answer
    // means success.
    EXPECT_EQ(read_script(in.fd(), text, 10), "");
    EXPECT_EQ(text, "0123456789");
  }
  {
    Input in("0123456789!");
    // One byte past the limit is refused, with the reason as the answer.
    EXPECT_EQ(read_script(in.fd(), text, 10), "longer than 10 bytes, the most a script may hold");
  }
  // A stream that never ends is refused once past the limit, not read until memory runs out.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Writes 4 KiB chunks until a write fails, as it does once the read end is closed.
  std::thread writer([w = fds[1]] {
    const std::string chunk(4096, ' ');
    while (::write(w, chunk.data(), chunk.size()) > 0) {
    }
    ::close(w);
  });
  // read_script must give up just past 1 MiB instead of reading forever, and keep no more than 1
  // MiB of the text.
  EXPECT_EQ(read_script(fds[0], text, size_t{1} << 20), "longer than 1 MiB, the most a script may hold");
  EXPECT_LE(text.size(), size_t{1} << 20);
  ::close(fds[0]);
  // The thread is joined only after the read end is closed, so the writer's pending write fails
  // and the thread can end.
  writer.join();
  // The usage text states the limit in MiB, that is kMaxScriptBytes shifted right by 20.
  EXPECT_NE(usage().find(std::to_string(kMaxScriptBytes >> 20) + " MiB"), std::string::npos);
}

}  // namespace
}  // namespace qelrun
