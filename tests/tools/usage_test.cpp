// quorvane-cli's usage: the whole list, and each verb's own line on --help.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

TEST(Usage, EveryVerbAnswersHelpWithItsOwnUsage) {
  const RunResult all = runCli({"--help"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  std::istringstream lines(all.out);
  std::string line;
  int verbs = 0;
  while (std::getline(lines, line)) {
    const std::string prefix = "  quorvane-cli ";
    if (line.rfind(prefix, 0) != 0 || line == prefix + "--version") continue;
    const std::string usage = line.substr(prefix.size());
    const std::string verb = usage.substr(0, usage.find(' '));
    SCOPED_TRACE(verb);
    ++verbs;
    // Alone, after other arguments, and as -h.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{verb, "--help"}, {verb, "--index", "x", "TABLE", "--help"}, {verb, "-h"}}) {
      const RunResult r = runCli(args);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out, "usage: quorvane-cli " + usage + "\n");
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_EQ(verbs, 7);
}

}  // namespace
}  // namespace quorvane::test
