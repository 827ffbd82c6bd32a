// A scratch folder of its own for the running test, under VM_TEST_TMP. The folder name is a
// short valid 8.3 name made from the test's full name: tests run side by side, and a long name
// would be reached through an alias that a sibling folder created meanwhile could renumber.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace vmtest {

inline std::filesystem::path testScratchDir(const char* area) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string full = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
  char name[16];
  std::snprintf(name, sizeof name, "T%07zX", std::hash<std::string>{}(full) & 0xFFFFFFF);
  const char* root = std::getenv("VM_TEST_TMP");
  std::filesystem::path dir = std::filesystem::path(root && *root ? root : "/tmp/vmtest") / area / name;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace vmtest
