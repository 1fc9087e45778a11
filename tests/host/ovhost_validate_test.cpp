// `ovhost validate`: both libraries pass, the deliberately broken one fails
// with exit status 1, and every failing line says what differed.
#include <gtest/gtest.h>

#include <string>

#include "ovhost_runner.h"

namespace ovtest {
namespace {

// Combines the scratch folder and Run of OvhostTest with a string parameter, so one test body
// serves both libraries.
class Validate : public OvhostTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Validate, PassesOnTheModuleLibrary) {
  // Converted to std::string because comparing two const char* would compare addresses, not text.
  const std::string library =
      std::string(GetParam()) == "sampler" ? SamplerPath() : PulseTrainPath();
  // The cost of denormals is timed, which a test job among others cannot do
  // reliably; the release check runs it on the packaged libraries.
  const ToolRun run = Run({"validate", library, "--seed", "7", "--no-timing"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(LinesWith(run.out, "FAIL").empty()) << run.out;
  EXPECT_EQ(LinesWith(run.out, "seed 7").size(), 1u) << run.out;
  // LinesWith matches substrings, so the leading space and the comma keep lines of single checks
  // out. The ASSERT guards the summary[0] below.
  const auto summary = LinesWith(run.out, " passed, ");
  ASSERT_EQ(summary.size(), 1u);
  // The total is recounted from the printed lines: 11 PASS lines require exactly "11 passed, 0
  // failed", so a skipped check may enter neither figure.
  EXPECT_EQ(summary[0], std::to_string(LinesWith(run.out, "PASS  ").size()) + " passed, 0 failed");
  // A lower bound lets checks be added, yet rejects a run that checked nothing and reported "0
  // passed, 0 failed".
  EXPECT_GE(LinesWith(run.out, "PASS  ").size(), 11u);
  EXPECT_EQ(LinesWith(run.out, "SKIP  denormal input costs at most 4x").size(), 1u) << run.out;
}

INSTANTIATE_TEST_SUITE_P(BothModules, Validate, ::testing::Values("pulse_train", "sampler"));

TEST_F(OvhostTest, ValidateFailsTheBrokenModuleAndSaysWhy) {
  const ToolRun run = Run({"validate", BrokenModulePath(), "--seed", "3"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  // Gives the first FAIL line of a check, or an empty string if it did not fail; find then returns
  // npos and the expectation fails without indexing an empty vector.
  auto failed = [&](const std::string& check) {
    const auto lines = LinesWith(run.out, "FAIL  " + check);
    return lines.empty() ? std::string() : lines[0];
  };
  EXPECT_NE(failed("every output written, inputs kept, nothing past the block: grid")
                .find("output pin 2 'Out' left frame"),
            std::string::npos)
      << run.out;
  EXPECT_NE(failed("block-split invariance").find("output pin 2 'Out' at frame"), std::string::npos)
      << run.out;
  // Searches the same line as above, so the position and the seed to repeat it must be printed
  // together.
  EXPECT_NE(failed("block-split invariance").find("reproduce with --seed 3"), std::string::npos)
      << run.out;
  EXPECT_NE(failed("no heap allocation").find("allocation(s)"), std::string::npos) << run.out;
  // A crash fails its check alone and says where it happened.
  EXPECT_NE(failed("NaN, infinite, denormal and silent inputs").find("during NaN inputs"),
            std::string::npos)
      << run.out;
  // What it does right passes.
  EXPECT_EQ(LinesWith(run.out, "PASS  pin table").size(), 1u) << run.out;
  EXPECT_EQ(LinesWith(run.out, "PASS  open/close cycles").size(), 1u) << run.out;
  const auto summary = LinesWith(run.out, " passed, ");
  ASSERT_EQ(summary.size(), 1u);
  const size_t failures = LinesWith(run.out, "FAIL  ").size();
  // Four is the number of failing checks named above; others may fail too.
  EXPECT_GE(failures, 4u);
  EXPECT_EQ(summary[0], std::to_string(LinesWith(run.out, "PASS  ").size()) + " passed, " +
                            std::to_string(failures) + " failed");
}

TEST_F(OvhostTest, ValidateWritesJsonForCi) {
  const ToolRun run = Run({"validate", BrokenModulePath(), "--seed", "3", "--json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.front(), '{') << run.out;
  EXPECT_NE(run.out.find("\"seed\":3"), std::string::npos);
  // Matched as plain text, so key order and the absence of spaces are fixed too.
  EXPECT_NE(run.out.find("{\"name\":\"block-split invariance\",\"passed\":false,\"detail\":\""),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("{\"name\":\"pin table\",\"passed\":true"), std::string::npos);
  // Needs the next expectation beside it: alone, this would also hold if the count were missing.
  // Together they demand a nonzero count.
  EXPECT_EQ(run.out.find("\"failed\":0}"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"failed\":"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace ovtest
