// Host options, the virtual clock and the machine: parsing as a table of command lines and
// environments, the clock's determinism, and the current-machine scope.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/dos_files.h"
#include "platform/dos_memory.h"
#include "platform/ems.h"
#include "platform/host_options.h"
#include "platform/machine.h"
#include "platform/xms.h"

namespace {

using namespace pc;
using Env = std::map<std::string, std::string>;
using Args = std::vector<std::string>;

TEST(HostOptions, ParsesAndRemovesHostArguments) {
  struct Case {
    Args args;
    Env env;
    const char* error;  // part of the message, or null when the parse succeeds
    std::function<bool(const HostOptions&)> check;
    const char* rule;
  } cases[] = {
      {{"--headless", "photo.tif", "--xms-kb=300"}, {}, nullptr,
       [](const HostOptions& o) { return o.headless && o.xmsKb == 300 && o.emsKb == 0 && o.dosKb == 520; },
       "switch and number"},
      {{}, {{"VISTAMORPH_EMS_KB", "1024"}, {"VISTAMORPH_HEADLESS", "1"}}, nullptr,
       [](const HostOptions& o) { return o.emsKb == 1024 && o.headless; }, "environment"},
      {{"--ems-kb=16"}, {{"VISTAMORPH_EMS_KB", "1024"}}, nullptr,
       [](const HostOptions& o) { return o.emsKb == 16; }, "the command line wins"},
      {{"--drive=e:/srv/pics"}, {{"VISTAMORPH_DRIVE", "D:/data;E:/old"}}, nullptr,
       [](const HostOptions& o) { return o.drives.size() == 2 && o.drives.at('D') == "/data" && o.drives.at('E') == "/srv/pics"; },
       "drives merge, the command line's letter wins"},
      {{"--batch=run.pro", "--program=convert"}, {}, nullptr,
       [](const HostOptions& o) { return o.headless && o.batch == "run.pro" && o.program == "convert"; },
       "batch implies headless"},
      {{"--scale=3", "--fullscreen", "--dos-kb=640", "--home=/opt/vm", "--printer=file:/tmp/p.hp"}, {}, nullptr,
       [](const HostOptions& o) { return o.scale == 3 && o.fullscreen && o.dosKb == 640 && o.home == "/opt/vm" && o.printer == "file:/tmp/p.hp"; },
       "the other values"},
      {{"--help"}, {}, nullptr, [](const HostOptions& o) { return o.help; }, "help"},
      {{"--bogus"}, {}, "unknown option \"--bogus\" (try --help)", nullptr, "unknown option"},
      {{"--xms-kb=65536"}, {}, "--xms-kb", nullptr, "KB out of range"},
      {{"--dos-kb=641"}, {}, "--dos-kb", nullptr, "conventional memory out of range"},
      {{"--scale=0"}, {}, "--scale", nullptr, "scale below 1"},
      {{"--xms-kb=12k"}, {}, "\"12k\"", nullptr, "not digits"},
      {{"--xms-kb"}, {}, "needs a value", nullptr, "missing value"},
      {{"--headless=2"}, {}, "takes no value", nullptr, "a switch with a value"},
      {{"--drive=D"}, {}, "--drive", nullptr, "drive without a path"},
      {{"--adapter=hal9000"}, {}, "\"hal9000\"", nullptr, "unknown adapter personality"},
      {{}, {{"VISTAMORPH_XMS_KB", "lots"}}, "VISTAMORPH_XMS_KB", nullptr, "bad environment value"},
  };
  for (auto& c : cases) {
    Args args = {"/usr/bin/vmorph"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    HostOptions o;
    std::string error;
    bool ok = parseHostOptions(args, c.env, o, error);
    EXPECT_EQ(ok, c.error == nullptr) << c.rule << ": " << error;
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.rule << ": " << error;
      EXPECT_EQ(error.rfind("vmorph: ", 0), 0u) << c.rule;
    } else {
      EXPECT_TRUE(c.check(o)) << c.rule;
      for (size_t i = 1; i < args.size(); ++i) EXPECT_NE(args[i].rfind("--", 0), 0u) << c.rule;
    }
  }
  Args args = {"vmorph", "--headless", "800", "--", "--not-ours"};
  HostOptions o;
  std::string error;
  ASSERT_TRUE(parseHostOptions(args, {}, o, error));
  EXPECT_EQ(args, (Args{"vmorph", "800", "--not-ours"})) << "the program's words stay, in order";
}

TEST(HostOptions, HelpNamesEveryOption) {
  std::string help = hostOptionsHelp();
  for (const char* o : {"--headless", "--script=", "--batch=", "--program=", "--scale=", "--fullscreen", "--adapter=",
                        "--xms-kb=", "--ems-kb=", "--dos-kb=", "--drive=", "--printer=", "--scanner=", "--home=", "--help"})
    EXPECT_NE(help.find(o), std::string::npos) << o;
}

TEST(Clock, VirtualClockIsDeterministic) {
  auto run = [] {
    Clock c(true);
    std::vector<uint64_t> seen;
    seen.push_back(c.micros());
    c.pollTick();
    seen.push_back(c.micros());
    c.wait(250);
    seen.push_back(c.millis());
    seen.push_back(c.hundredthsOfDay());
    return seen;
  };
  std::vector<uint64_t> a = run();
  EXPECT_EQ(a, run());
  EXPECT_EQ(a[0], Clock::kReadStepUs);
  EXPECT_EQ(a[1], 1000 + 2 * Clock::kReadStepUs);
  EXPECT_EQ(a[2], 251u);
  EXPECT_EQ(a[3], 12u * 360000 + 25);  // 12:00:00.25
  Clock c(true);
  EXPECT_EQ(c.dayNumber(), 16802u);  // 2026-01-01
  uint32_t before = c.biosTicks();
  c.wait(1000);
  EXPECT_NEAR(double(c.biosTicks() - before), 18.2, 1.0);
  // A busy-wait on the time of day ends without any wait or poll.
  uint32_t start = c.hundredthsOfDay();
  int reads = 0;
  while (c.hundredthsOfDay() == start) ++reads;
  EXPECT_LT(reads, 1000);
}

TEST(Machine, ScopeInstallsTheMachineBuiltFromTheOptions) {
  EXPECT_FALSE(hasMachine());
  HostOptions options;
  options.headless = true;
  options.dosKb = 200;
  options.xmsKb = 0;
  options.emsKb = 512;
  {
    MachineScope outer(options);
    Machine& m = machine();
    EXPECT_EQ(&m, &outer.get());
    EXPECT_TRUE(m.clock().isVirtual());
    EXPECT_EQ(m.memory().largestFreeBlock(), 200 * 64);
    EXPECT_FALSE(m.xms().installed());
    EXPECT_TRUE(m.ems().installed());
    EXPECT_EQ(m.memory().linear(0x410)[0] & 1, 1) << "the equipment word counts a floppy drive";
    EXPECT_TRUE(m.dos().driveExists(2));
    {
      MachineScope inner;
      EXPECT_EQ(&machine(), &inner.get());
      EXPECT_FALSE(machine().clock().isVirtual());
    }
    EXPECT_EQ(&machine(), &m);
  }
  EXPECT_FALSE(hasMachine());
}

}  // namespace
