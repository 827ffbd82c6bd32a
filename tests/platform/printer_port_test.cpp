// LPT1 and its sinks: the status bits each sink shows for a job, the job's bytes as the sink
// got them, the BIOS data area's base word, and a sink that takes nothing reading as not
// selected instead of holding the printer busy for ever.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/host_options.h"
#include "platform/machine.h"
#include "platform/dos_memory.h"
#include "platform/printer_port.h"
#include "tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace pc;

constexpr uint8_t kReady = 0xDF;  // not busy, no ack, paper, selected, no error

// The program's side of a job: bytes strobed in while the printer is ready, then SELECT IN
// dropped, also after a failure. Gives the status after the job's end.
uint8_t printJob(PrinterPort& port, const std::string& bytes) {
  port.out(Lpt1Base + 2, 0x0C);
  for (unsigned char c : bytes) {
    uint8_t s;
    while (((s = port.in(Lpt1Base + 1)) & 0x38) == 0x18 && !(s & StatusNotBusy)) {
    }
    if ((s & 0x38) != 0x18) break;
    port.out(Lpt1Base, c);
    port.out(Lpt1Base + 2, 0x0D);
    port.out(Lpt1Base + 2, 0x0C);
  }
  port.out(Lpt1Base + 2, 0x04);
  return port.in(Lpt1Base + 1);
}

std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PrinterPort, StatusOfEachSinkAfterAJob) {
  const fs::path dir = vmtest::testScratchDir("platform");
  const std::string job = std::string("\x1b" "E\x1b*r1A", 7) + std::string(3000, '\xff') + "\x1b*rB";
  struct Case {
    std::string sink;
    uint8_t status;      // after the job
    const char* output;  // the file the sink should have filled with the job, or null
    const char* rule;
  } cases[] = {
      {"file:" + (dir / "a.prn").string(), kReady, "a.prn", "a file is created and gets the bytes"},
      {"file:" + (dir / "none" / "a.prn").string(), kReady & ~StatusNotError, nullptr,
       "a folder that cannot be written: error line"},
      {"pipe:cat > " + (dir / "p.prn").string(), kReady, "p.prn", "a pipe gets the bytes on its standard input"},
      {"pipe:cat > /dev/null; exit 1", kReady & ~StatusNotError, nullptr, "a command that exits 1: error"},
      {"pipe:no-such-printer-command-here", kReady & ~StatusNotError, nullptr, "a command that does not exist: error"},
      {"/dev/no-such-printer-device", kReady & ~StatusSelected, nullptr, "a missing device: not selected"},
  };
  for (const Case& c : cases) {
    PrinterPort port(c.sink);
    ASSERT_TRUE(port.present()) << c.rule;
    EXPECT_EQ(port.in(Lpt1Base + 1), kReady) << c.rule << ": ready before the job";
    EXPECT_EQ(printJob(port, job), c.status) << c.rule;
    if (c.output) {
      EXPECT_EQ(fileText(dir / c.output), job) << c.rule;
    }
    // Selecting the printer again starts from a clean status.
    port.out(Lpt1Base + 2, 0x0C);
    EXPECT_EQ(port.in(Lpt1Base + 1), kReady) << c.rule << ": after reselecting";
  }
}

TEST(PrinterPort, AFileSinkAppendsEachJob) {
  const fs::path dir = vmtest::testScratchDir("platform");
  std::ofstream(dir / "out.prn") << "old";
  PrinterPort port("file:" + (dir / "out.prn").string());
  EXPECT_EQ(printJob(port, "one"), kReady);
  EXPECT_EQ(printJob(port, "two"), kReady);
  EXPECT_EQ(fileText(dir / "out.prn"), "oldonetwo");
}

TEST(PrinterPort, ASinkThatTakesNothingReadsNotSelectedNeverBlock) {
  // The command never reads: once the pipe and the port's buffer are full the printer is busy,
  // and after the stall limit not selected; the job's end stops the command.
  PrinterPort port("pipe:sleep 60", std::chrono::milliseconds(300));
  const uint8_t s = printJob(port, std::string(400000, 'x'));
  EXPECT_EQ(s & (StatusSelected | StatusNotBusy), StatusNotBusy) << int(s);
  port.out(Lpt1Base + 2, 0x0C);
  EXPECT_EQ(port.in(Lpt1Base + 1), kReady);
}

TEST(PrinterPort, TheBiosNamesTheBaseOnlyWithAPrinter) {
  for (const char* sink : {"", "file:/tmp/x.prn"}) {
    HostOptions o;
    o.printer = sink;
    MachineScope scope(o);
    const uint8_t* w = scope.get().memory().linear(Lpt1BiosWord);
    EXPECT_EQ(w[0] | (w[1] << 8), *sink ? Lpt1Base : 0) << sink;
    EXPECT_EQ(scope.get().printer().present(), *sink != '\0');
    if (!*sink) {
      EXPECT_EQ(scope.get().printer().in(Lpt1Base + 1), 0xFF) << "no port: the bus floats";
    }
  }
}

TEST(PrinterPort, SinkValuesOfTheOption) {
  struct Case {
    const char* value;
    bool ok;
  } cases[] = {
      {"file:out.prn", true},    {"pipe:lp -d q -o raw", true}, {"/dev/usb/lp0", true},
      {"file:", false},          {"pipe:  ", false},             {"lpt1", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"vmorph", std::string("--printer=") + c.value};
    HostOptions o;
    std::string error;
    EXPECT_EQ(parseHostOptions(args, {}, o, error), c.ok) << c.value;
    if (!c.ok) {
      EXPECT_NE(error.find("--printer"), std::string::npos) << error;
    }
    args = {"vmorph"};
    HostOptions e;
    EXPECT_EQ(parseHostOptions(args, {{"VISTAMORPH_PRINTER", c.value}}, e, error), c.ok) << c.value << " (environment)";
  }
}

}  // namespace
