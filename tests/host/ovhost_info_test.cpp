// `ovhost info` on both libraries, as text and as JSON.
#include <gtest/gtest.h>

#include <string>

#include "ovhost_runner.h"

namespace ovtest {
namespace {

// Each check counts the printed lines that hold a fragment, so a size of 1 fails both when the
// text is missing and when it is printed twice. The runs of spaces inside the fragments belong to
// the match, so a change of column width breaks them.
TEST_F(OvhostTest, InfoListsThePulseTrainAndItsPins) {
  const ToolRun run = Run({"info", PulseTrainPath()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(LinesWith(run.out, "name     'Signal to Pulse Train'").size(), 1u) << run.out;
  EXPECT_EQ(LinesWith(run.out, "id       'wexlor Signal to Pulse Train'").size(), 1u) << run.out;
  EXPECT_EQ(LinesWith(run.out, "about    Signal to Pulse Train V1.1").size(), 1u) << run.out;
  EXPECT_EQ(LinesWith(run.out, "pins (3)").size(), 1u);
  const auto mode = LinesWith(run.out, "'Mode'");
  ASSERT_EQ(mode.size(), 1u);
  EXPECT_NE(mode[0].find("enum"), std::string::npos);
  EXPECT_NE(mode[0].find("0 'Pos|Pos', 1 'Pos Only', 2 'Pos|Neg'"), std::string::npos) << mode[0];
  // Because the quotes are part of the fragment, a listing that trimmed the pin's name would match
  // nothing here.
  const auto out = LinesWith(run.out, "'   Pulse Train Out'");  // the leading spaces show
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("  2  "), std::string::npos);
  EXPECT_NE(out[0].find("out"), std::string::npos);
  EXPECT_NE(out[0].find("audio"), std::string::npos);
}

TEST_F(OvhostTest, InfoListsTheSamplerAndItsPins) {
  const ToolRun run = Run({"info", SamplerPath()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(LinesWith(run.out, "'Sampler'").size(), 1u) << run.out;
  EXPECT_EQ(LinesWith(run.out, "pins (9)").size(), 1u);
  EXPECT_EQ(LinesWith(run.out, "0 'Foreward', 1 'Reverse'").size(), 1u);
  const auto setting = LinesWith(run.out, "'Max Sample ms'");
  // The size is asserted before setting[0] is read, since indexing an empty vector is undefined.
  ASSERT_EQ(setting.size(), 1u);
  EXPECT_NE(setting[0].find("setting"), std::string::npos);
  EXPECT_NE(setting[0].find("float"), std::string::npos);
  EXPECT_NE(setting[0].find("5000"), std::string::npos);
}

TEST_F(OvhostTest, InfoAsJson) {
  const ToolRun run = Run({"info", PulseTrainPath(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.front(), '{');
  EXPECT_NE(run.out.find("\"name\":\"Signal to Pulse Train\""), std::string::npos);
  // The doubled backslash asks for a backslash and an n in the output: the line break must arrive
  // escaped, as JSON requires inside a string.
  EXPECT_NE(run.out.find("\"about\":\"Signal to Pulse Train V1.1\\n"), std::string::npos);
  // The two adjacent literals join into one fragment, so both the order of the members and the
  // absence of spaces between them are checked.
  EXPECT_NE(run.out.find("{\"index\":2,\"name\":\"   Pulse Train "
                         "Out\",\"direction\":\"out\",\"datatype\":\"audio\""),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"items\":[\"Pos|Pos\",\"Pos Only\",\"Pos|Neg\"]"), std::string::npos);
}

}  // namespace
}  // namespace ovtest
