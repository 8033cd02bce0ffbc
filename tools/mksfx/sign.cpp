#include "tools/mksfx/sign.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "tools/mksfx/common.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX asks for it; glibc declares it only with _GNU_SOURCE

namespace mksfx {

std::string FindSigner() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/osslsigncode";
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  throw Failure("--sign-with: osslsigncode is not on PATH (Debian package osslsigncode); nothing was written");
}

void SignFile(const std::string& signer, const SignOptions& o, const std::string& in,
              const std::string& out) {
  std::vector<std::string> args = {signer, "sign", "-certs", o.cert, "-key", o.key};
  if (!o.passFile.empty()) args.insert(args.end(), {"-readpass", o.passFile});
  // A fixed signing time makes the signed file reproducible too.
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch && *epoch) args.insert(args.end(), {"-time", epoch});
  args.insert(args.end(), {"-in", in, "-out", out});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  // Its report (on stdout or stderr, by version) is kept and shown only
  // when it fails.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw Failure(std::string("cannot run osslsigncode: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  pid_t pid;
  int rc = posix_spawn(&pid, signer.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    throw Failure("cannot run " + signer + ": " + std::strerror(rc));
  }
  std::string report;
  char buf[4096];
  for (;;) {
    ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n > 0) {
      report.append(buf, size_t(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  struct stat st;
  if (ok && (stat(out.c_str(), &st) != 0 || st.st_size == 0)) ok = false;
  if (!ok) {
    std::string why = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    while (!report.empty() && report.back() == '\n') report.pop_back();
    std::string indented;
    for (size_t start = 0; start < report.size();) {
      size_t end = report.find('\n', start);
      if (end == std::string::npos) end = report.size();
      indented += "\n  osslsigncode: " + report.substr(start, end - start);
      start = end + 1;
    }
    throw Failure("--sign-with: osslsigncode failed (" + why + "), so the self-extractor was not written" + indented);
  }
}

}  // namespace mksfx
