// LPT1 and its host sinks. Bytes gather in a buffer that is handed to the sink without
// blocking; while the sink takes nothing the port reads busy, and after the stall limit not
// selected, so that the program's wait on the busy bit always ends.
#include "platform/printer_port.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <vector>

extern char** environ;

namespace pc {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBufferBytes = 65536;

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

bool validPrinterSink(const std::string& sink) {
  if (startsWith(sink, "file:")) return sink.size() > 5;
  if (startsWith(sink, "pipe:")) return sink.find_first_not_of(" \t", 5) != std::string::npos;
  return !sink.empty() && sink[0] == '/';
}

// What a sink reports of its last attempt to take bytes.
enum class SinkState { Ok, Failed, PaperOut, OffLine };

class PrinterSink {
 public:
  virtual ~PrinterSink() = default;
  // Opens the sink for a job.
  virtual SinkState begin() = 0;
  // Hands over what it can of data[0..count) without blocking; `taken` says how much.
  virtual SinkState write(const uint8_t* data, size_t count, size_t& taken) = 0;
  // Waits at most ms for the sink to take bytes again.
  virtual void waitWritable(int ms) = 0;
  // Ends the job: complete (everything was handed over) or abandoned.
  virtual SinkState finish(bool complete, std::chrono::milliseconds limit) = 0;
};

namespace {

// Writes what the descriptor takes of data[0..count) without blocking. ENOSPC means paper out
// where the descriptor is a printer device (enospcIsPaperOut), else a failed write.
SinkState writeNonBlocking(int fd, const uint8_t* data, size_t count, size_t& taken, bool enospcIsPaperOut) {
  taken = 0;
  if (fd < 0) return SinkState::Failed;
  while (taken < count) {
    const ssize_t n = ::write(fd, data + taken, count - taken);
    if (n > 0) {
      taken += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return SinkState::Ok;
    if (n < 0 && errno == ENOSPC && enospcIsPaperOut) return SinkState::PaperOut;
    return SinkState::Failed;
  }
  return SinkState::Ok;
}

void waitForWritable(int fd, int ms) {
  if (fd < 0) return;
  pollfd p{fd, POLLOUT, 0};
  ::poll(&p, 1, ms);
}

// A descriptor the bytes are written to: a regular file or a character device.
class DescriptorSink : public PrinterSink {
 public:
  DescriptorSink(std::string path, bool isFile) : path_(std::move(path)), isFile_(isFile) {}
  ~DescriptorSink() override { closeFd(); }

  SinkState begin() override {
    closeFd();
    const int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (isFile_ ? O_CREAT | O_APPEND : 0);
    fd_ = ::open(path_.c_str(), flags, 0666);
    if (fd_ >= 0) return SinkState::Ok;
    // A device that is not there (or a FIFO nobody reads) is a printer switched off.
    if (!isFile_ && (errno == ENOENT || errno == ENXIO || errno == ENODEV)) return SinkState::OffLine;
    return SinkState::Failed;
  }

  SinkState write(const uint8_t* data, size_t count, size_t& taken) override {
    // The Linux printer drivers answer ENOSPC for a printer out of paper; a file's full disk
    // is a failed write like any other.
    return writeNonBlocking(fd_, data, count, taken, !isFile_);
  }

  void waitWritable(int ms) override { waitForWritable(fd_, ms); }

  SinkState finish(bool, std::chrono::milliseconds) override {
    if (fd_ < 0) return SinkState::Ok;  // never opened: begin has told why
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok ? SinkState::Ok : SinkState::Failed;
  }

 private:
  void closeFd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string path_;
  bool isFile_;
  int fd_ = -1;
};

// A command run by the shell with the job on its standard input. The command line is the
// user's own setting; the image bytes only ever travel through the pipe.
class PipeSink : public PrinterSink {
 public:
  explicit PipeSink(std::string command) : command_(std::move(command)) {}
  ~PipeSink() override {
    if (child_ > 0) finish(false, std::chrono::milliseconds(1000));
  }

  SinkState begin() override {
    if (child_ > 0) finish(false, std::chrono::milliseconds(1000));
    // A command that stops reading must give a failed write, not end this process.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return SinkState::Failed;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // Its chatter ("request id is ...") would mix with the program's own output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // A group of its own, so that stopping an abandoned job stops the whole pipeline.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const char* argv[] = {"sh", "-c", command_.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
      ::close(fds[1]);
      return SinkState::Failed;
    }
    child_ = pid;
    fd_ = fds[1];
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return SinkState::Ok;
  }

  // EPIPE (the command has gone) is a failed write.
  SinkState write(const uint8_t* data, size_t count, size_t& taken) override {
    return writeNonBlocking(fd_, data, count, taken, false);
  }

  void waitWritable(int ms) override { waitForWritable(fd_, ms); }

  // A complete job closes the command's input and waits for its exit status; an abandoned one
  // stops the command first, so that nothing half-made reaches a queue.
  SinkState finish(bool complete, std::chrono::milliseconds limit) override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (child_ <= 0) return SinkState::Ok;  // never started: begin has told why
    if (!complete) ::kill(-child_, SIGTERM);
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
      const pid_t r = ::waitpid(child_, &status, WNOHANG);
      if (r == child_) break;
      if (r < 0 && errno != EINTR) {
        child_ = -1;
        return SinkState::Failed;
      }
      if (Clock::now() >= deadline) {
        ::kill(-child_, SIGKILL);
        ::waitpid(child_, &status, 0);
        child_ = -1;
        return SinkState::OffLine;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child_ = -1;
    if (!complete) return SinkState::Failed;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? SinkState::Ok : SinkState::Failed;
  }

 private:
  std::string command_;
  pid_t child_ = -1;
  int fd_ = -1;
};

std::unique_ptr<PrinterSink> makeSink(const std::string& sink) {
  if (!validPrinterSink(sink)) return nullptr;
  if (startsWith(sink, "file:")) return std::make_unique<DescriptorSink>(sink.substr(5), true);
  if (startsWith(sink, "pipe:")) return std::make_unique<PipeSink>(sink.substr(5));
  return std::make_unique<DescriptorSink>(sink, false);
}

}  // namespace

// The bytes of the job not yet handed to the sink, and when the sink last took any.
struct JobBuffer {
  std::vector<uint8_t> bytes;
  size_t head = 0;
  Clock::time_point lastTaken;
  size_t pending() const { return bytes.size() - head; }
};

PrinterPort::PrinterPort(const std::string& sink, std::chrono::milliseconds stallLimit)
    : sink_(makeSink(sink)), job_(std::make_unique<JobBuffer>()), stallLimit_(stallLimit) {}

PrinterPort::~PrinterPort() {
  if (inJob_) {
    failed_ = true;  // a job never ended by the program is not printed
    endJob();
  }
}

uint8_t PrinterPort::in(uint16_t port) {
  if (!sink_) return 0xFF;
  switch (port - Lpt1Base) {
    case 0: return data_;
    case 1: return status();
    case 2: return uint8_t(control_ | 0xE0);
    default: return 0xFF;
  }
}

void PrinterPort::out(uint16_t port, uint8_t value) {
  if (!sink_) return;
  if (port == Lpt1Base) {
    data_ = value;
    return;
  }
  if (port != Lpt1Base + 2) return;
  const uint8_t before = control_;
  control_ = uint8_t(value & 0x1F);
  if ((before & ControlStrobe) && !(control_ & ControlStrobe) && (control_ & ControlSelectIn)) strobe();
  if ((before & ControlSelectIn) && !(control_ & ControlSelectIn) && inJob_) endJob();
  // Selecting the printer again clears what the last job left in the status.
  if (!(before & ControlSelectIn) && (control_ & ControlSelectIn) && !inJob_) failed_ = paperOut_ = offLine_ = false;
}

void PrinterPort::strobe() {
  if (failed_ || offLine_ || paperOut_) return;
  JobBuffer& job = *job_;
  if (!inJob_) {
    job.bytes.clear();
    job.head = 0;
    job.lastTaken = Clock::now();
    inJob_ = true;
    const SinkState s = sink_->begin();
    note(s);
    if (s != SinkState::Ok) return;
  }
  job.bytes.push_back(data_);
  if (job.pending() >= kBufferBytes) status();
}

// Hands the buffer on; busy while it stays full, not selected once the sink has taken nothing
// for the stall limit.
uint8_t PrinterPort::status() {
  JobBuffer& job = *job_;
  bool busy = false;
  if (inJob_ && !failed_ && !offLine_ && !paperOut_ && job.pending() >= kBufferBytes) {
    for (int round = 0; round < 2; ++round) {
      const SinkState s = feedSink();
      if (s != SinkState::Ok || job.pending() < kBufferBytes) break;
      if (round == 0) sink_->waitWritable(10);
    }
    if (job.head >= kBufferBytes) {
      job.bytes.erase(job.bytes.begin(), job.bytes.begin() + std::ptrdiff_t(job.head));
      job.head = 0;
    }
    busy = job.pending() >= kBufferBytes && !failed_ && !paperOut_;
    if (busy && Clock::now() - job.lastTaken >= stallLimit_) {
      offLine_ = true;
      busy = false;
    }
  }
  uint8_t s = 0x07 | StatusNotAck;
  if (!busy) s |= StatusNotBusy;
  if (paperOut_) s |= StatusPaperOut;
  if (!offLine_) s |= StatusSelected;
  if (!failed_) s |= StatusNotError;
  return s;
}

// The rest of the buffer goes out (within the stall limit), then the sink closes the job.
void PrinterPort::endJob() {
  JobBuffer& job = *job_;
  inJob_ = false;
  bool complete = !failed_ && !offLine_ && !paperOut_;
  while (complete && job.pending() > 0) {
    feedSink();
    complete = !failed_ && !offLine_ && !paperOut_;
    if (!complete || job.pending() == 0) break;
    if (Clock::now() - job.lastTaken >= stallLimit_) {
      offLine_ = true;
      complete = false;
      break;
    }
    sink_->waitWritable(10);
  }
  job.bytes.clear();
  job.bytes.shrink_to_fit();
  job.head = 0;
  note(sink_->finish(complete, stallLimit_));
}

// Hands the sink what it takes of the buffer and keeps its answer in the status.
SinkState PrinterPort::feedSink() {
  JobBuffer& job = *job_;
  size_t taken = 0;
  const SinkState s = sink_->write(job.bytes.data() + job.head, job.pending(), taken);
  if (taken) {
    job.head += taken;
    job.lastTaken = Clock::now();
  }
  note(s);
  return s;
}

void PrinterPort::note(SinkState s) {
  switch (s) {
    case SinkState::Ok: break;
    case SinkState::OffLine: offLine_ = true; break;
    case SinkState::PaperOut: paperOut_ = true; break;
    case SinkState::Failed: failed_ = true; break;
  }
}

}  // namespace pc
