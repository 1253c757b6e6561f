/*
 * Starts a child program with fork and exec, its output in a log file and optionally as another
 * user, and tracks it by pid_ until it is reaped. Start learns of failures inside the child
 * through a close-on-exec pipe, so it either returns after a successful exec or throws. Running
 * reaps without blocking, Wait polls Running, and Stop moves from SIGTERM to SIGKILL. RunProgram
 * combines Start and Wait for a program expected to finish on its own.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace zelborfm::testing {

ServerProcess::~ServerProcess() { Stop(std::chrono::milliseconds(2000)); }

void ServerProcess::Start(const std::vector<std::string>& argv, const Options& options) {
  if (pid_ > 0) throw std::runtime_error("process already running: " + argv.at(0));
  if (argv.empty()) throw std::runtime_error("no program to start");

  // Everything the child needs is prepared here: between fork and exec only
  // async-signal-safe calls are allowed, and GStreamer has threads running.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  bool dropPrivileges = false;
  uid_t uid = 0;
  gid_t gid = 0;
  if (!options.runAsUser.empty() && ::geteuid() == 0) {
    passwd* pw = ::getpwnam(options.runAsUser.c_str());
    if (!pw) throw std::runtime_error("no such user: " + options.runAsUser);
    dropPrivileges = true;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  const char* log = options.logFile.empty() ? "/dev/null" : options.logFile.c_str();
  int logFd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) throw std::runtime_error(std::string("cannot open ") + log);
  // A failed hand-over counts only when a log file was named.
  if (dropPrivileges && ::fchown(logFd, uid, gid) != 0 && !options.logFile.empty()) {
    ::close(logFd);
    throw std::runtime_error("cannot hand " + options.logFile + " to " + options.runAsUser);
  }
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
    ::close(logFd);
    throw std::runtime_error("pipe failed");
  }
  const char* workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();
  pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(logFd);
    ::close(errorPipe[0]);
    ::close(errorPipe[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    int step = 0;
    // The child sends the failing step and errno through the pipe and leaves with _exit, so atexit
    // handlers and the parent's buffered output do not run a second time.
    auto fail = [&](int which) {
      int code[2] = {which, errno};
      ssize_t ignored = ::write(errorPipe[1], code, sizeof code);
      (void)ignored;
      ::_exit(127);
    };
    ::setpgid(0, 0);
    if (dropPrivileges) {
      step = 1;
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) fail(step);
    }
    // Set after dropping privileges: a change of user clears it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the death signal was set will never send it, so the child stops
    // here instead of outliving the test.
    if (::getppid() != parent) ::_exit(126);
    step = 2;
    if (workDir && ::chdir(workDir) != 0) fail(step);
    int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, 0);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    step = 3;
    ::execvp(args[0], args.data());
    fail(step);
  }
  ::close(logFd);
  ::close(errorPipe[1]);
  int code[2] = {0, 0};
  ssize_t got;
  do {
    got = ::read(errorPipe[0], code, sizeof code);
  } while (got < 0 && errno == EINTR);
  ::close(errorPipe[0]);
  pid_ = pid;
  // After a successful exec the write end is closed and read returns 0; any bytes mean the child
  // failed, with code[0] picking the label.
  if (got > 0) {
    // A zero grace kills and reaps the child, which has already exited with 127.
    Stop(std::chrono::milliseconds(0));
    static const char* const kSteps[] = {"", "drop privileges", "chdir", "exec"};
    throw std::runtime_error("cannot start " + argv[0] + " (" + kSteps[code[0] & 3] +
                             "): " + std::strerror(code[1]));
  }
}

bool ServerProcess::Running() {
  if (pid_ <= 0) return false;
  // waitpid returning the pid or an error both count as gone; status_ keeps the status for Wait.
  pid_t r = ::waitpid(pid_, &status_, WNOHANG);
  if (r == 0) return true;
  pid_ = -1;
  return false;
}

int ServerProcess::Wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ServerProcess::Stop(std::chrono::milliseconds grace) {
  if (!Running()) return;
  if (grace.count() > 0) {
    ::kill(pid_, SIGTERM);
    // A process ended by SIGTERM makes Wait return -1, but Running has already cleared pid_, so
    // the pid_ test keeps SIGKILL from going to a reaped pid.
    if (Wait(grace) != -1 || pid_ <= 0) return;
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status_, 0);
  pid_ = -1;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& logFile) {
  ServerProcess child;
  try {
    // A failed start becomes -1. A program still running after five minutes also gives -1 and is
    // stopped by the destructor.
    child.Start(argv, {logFile, {}, {}});
  } catch (const std::exception&) {
    return -1;
  }
  return child.Wait(std::chrono::minutes(5));
}

}  // namespace zelborfm::testing
