// A fresh emulated PC per test with chosen XMS/EMS/DOS sizes, TMP pointing at an empty scratch
// folder, and the store's switches started and reset around each case.
#pragma once
#include "tests/scratch_dir.h"
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/ems.h"
#include "platform/machine.h"
#include "platform/xms.h"
#include "store/backing_storage.h"

namespace storetest {

namespace fs = std::filesystem;

// A short scratch folder: tempDir must fit 66 characters.
inline fs::path scratchDir(const std::string& name) {
  const char* root = std::getenv("VM_TEST_TMP");
  fs::path dir = fs::path(root && *root ? root : "/tmp/vmtest") / "store" / name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

inline std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

struct Sizes {
  unsigned xmsKb = 65535;
  unsigned emsKb = 0;
  unsigned dosKb = 520;
};

class StoreTest : public ::testing::Test {
 protected:
  // Starts a machine; `start` also runs the start-up choice and prepares the temp directory.
  void boot(Sizes sizes = {}, bool start = true, std::map<char, std::string> drives = {}) {
    stopBackingStorage();
    scope_.reset();
    pc::HostOptions options;
    options.headless = true;
    options.xmsKb = sizes.xmsKb;
    options.emsKb = sizes.emsKb;
    options.dosKb = sizes.dosKb;
    options.drives = std::move(drives);
    scope_ = std::make_unique<pc::MachineScope>(options);
    dir = vmtest::testScratchDir("store");
    dos().unsetEnv("TEMP");
    dos().setEnv("TMP", dir.string());
    if (start) {
      ASSERT_TRUE(startBackingStorage("VMORPH"));
    }
  }
  void TearDown() override {
    stopBackingStorage();
    scope_.reset();
  }

  pc::DosServices& dos() { return pc::machine().dos(); }
  pc::XmsDriver& xms() { return pc::machine().xms(); }
  pc::EmsDriver& ems() { return pc::machine().ems(); }
  // The host file of temporary file `number` (the host names it in lower case).
  fs::path tempHost(unsigned number) { return dos().hostPath(tempFileName(number)); }
  unsigned handlesInUse() { return xms().handlesInUse() + ems().handlesInUse(); }

  fs::path dir;

 private:
  std::unique_ptr<pc::MachineScope> scope_;
};

}  // namespace storetest
