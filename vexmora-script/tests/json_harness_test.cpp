// A script printing json.encode results through the harness: the text form
// exactly as a user's file or a server sees it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <string>

namespace json_harness_test {

TEST(JsonHarness, PrintsTheTextForm) {
  std::string cmd =
      std::string(VEXMORA_SCRIPT_HARNESS) + " '" + VEXMORA_TEST_DATA_DIR + "/json_print.lua' 2>&1 >/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string err;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) err.append(buf.data(), n);
  int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
  EXPECT_EQ(
      err,
      "[lua] {}\n"
      "[lua] []\n"
      "[lua] [1,2,3]\n"
      "[lua] {\"1\":1,\"2\":2,\"x\":3}\n"
      "[lua] {\"B\":3,\"a\":2,\"b\":1}\n"
      "[lua] [0.1,2147483648.0,1e+16,1e-7,1000000000000000.0,0.00001,1e-6,1.5e-7,1.2345e+300,null,null,0]\n"
      "[lua] \"\\u0001\\\"\\n/\xC3\xA9\"\n"
      "[lua] {\"1.5\":1}\n");
}

}  // namespace json_harness_test
