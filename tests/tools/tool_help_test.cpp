// Every tool says how it is used when asked (--help: exit 0, usage on standard output) and
// when given an option it does not know (exit 2, usage on standard error, nothing on output).
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "gtest/gtest.h"
#include "device_folder.h"

namespace {

// One row per tool. The name must be the word the tool prints after "usage: ", and it also names
// the output files and the test case, so it must be unique and hold no blanks. The command is
// shell text, so it may carry arguments of its own.
struct Tool {
  const char* name;
  const char* command;
};

constexpr Tool kTools[] = {
#include "tool_commands.inc"
};

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The tool runs through the shell with empty input, so one that reads standard input sees its end
// at once. A tool still running after 60 seconds is stopped by timeout, which exits 124 and so
// fails both tests. Death of the shell by a signal gives -1, which no exit status can equal.
ToolRun RunTool(const Tool& tool, const std::string& args) {
  const std::string dir = testsupport::MakeTestFolder("tool-help");
  const std::string out = dir + "/" + tool.name + ".out", err = dir + "/" + tool.name + ".err";
  const std::string command =
      std::string("timeout 60 ") + tool.command + " " + args + " >" + out + " 2>" + err + " </dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testsupport::ReadFile(out),
          testsupport::ReadFile(err)};
}

void PrintTo(const Tool& tool, std::ostream* os) { *os << tool.name; }

class ToolHelp : public ::testing::TestWithParam<Tool> {};

TEST_P(ToolHelp, HelpIsUsageOnStandardOutput) {
  // The closing blank keeps a longer name that merely begins with this one from matching.
  const std::string usage = std::string("usage: ") + GetParam().name + " ";
  ToolRun help = RunTool(GetParam(), "--help");
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.rfind(usage, 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");

  ToolRun wrong = RunTool(GetParam(), "--no-such-option");
  EXPECT_EQ(wrong.status, 2);
  // The usage may stand anywhere here, as a message about the option can come before it.
  EXPECT_NE(wrong.err.find(usage), std::string::npos) << wrong.err;
  EXPECT_EQ(wrong.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, ToolHelp, ::testing::ValuesIn(kTools), [](const auto& row) {
  std::string name = row.param.name;
  // GoogleTest takes only letters, digits and underscores in a case name: "a-b" becomes "a_b".
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
});

}  // namespace
