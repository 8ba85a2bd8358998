#include "libreoffice/office_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "util/error.h"

extern char** environ;

namespace everysheet {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kPollInterval{20};
// After a kill, how long the launcher may take to be gone.
constexpr milliseconds kKillBound{5000};

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// A file: URL for an absolute path, every byte outside the unreserved set percent-encoded.
std::string FileUrl(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

std::string TemporaryRoot() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir == '/') return tmpdir;
  return "/tmp";
}

// posix_spawn attributes for a child that leads a new process group, with default signal
// handling and nothing blocked, whatever this program set for itself.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) {
      sigaddset(&defaults, signal);
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setflags(&attributes_,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  void Open(int fd, const char* path, int flags) {
    posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0);
  }
  void Dup(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
            const FileActions& actions) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  SpawnAttributes attributes;
  pid_t pid = -1;
  const int status =
      posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (status != 0) {
    throw Error("无法启动 LibreOffice（" + program + "）：" + std::strerror(status));
  }
  return pid;
}

// The guardian: a shell in a process group of its own that ignores the terminal's signals and
// waits for its standard input to end, which happens when this program closes the pipe or dies,
// however it dies. Unless told "gone" first, it then kills the office's process group. In every
// case it removes the temporary folder.
constexpr const char kGuardianScript[] =
    "trap '' INT TERM HUP QUIT\n"
    "state=\n"
    "while IFS= read -r line; do state=$line; done\n"
    "[ \"$state\" = gone ] || kill -KILL -- \"-$1\" 2>/dev/null\n"
    "rm -rf -- \"$2\"\n";

std::atomic<unsigned> office_counter{0};

}  // namespace

std::optional<std::string> FindSoffice() {
  if (const char* path = std::getenv("PATH")) {
    std::string list = path;
    size_t begin = 0;
    while (begin <= list.size()) {
      size_t end = list.find(':', begin);
      if (end == std::string::npos) end = list.size();
      const std::string folder = list.substr(begin, end - begin);
      if (!folder.empty() && IsExecutableFile(folder + "/soffice")) return folder + "/soffice";
      begin = end + 1;
    }
  }
  for (const char* known : {"/usr/lib/libreoffice/program/soffice", "/usr/bin/soffice"}) {
    if (IsExecutableFile(known)) return std::string(known);
  }
  return std::nullopt;
}

std::string LibreOfficeMissingMessage() {
  return "找不到 LibreOffice（soffice），无法编辑此工作簿。请安装软件包 libreoffice-calc-nogui"
         "（例如 sudo apt install libreoffice-calc-nogui）后再试。";
}

OfficeProcess::OfficeProcess(const std::string& soffice) {
  std::string pattern = TemporaryRoot() + "/everysheet-libreoffice-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw Error("无法为 LibreOffice 创建临时文件夹（" + pattern + "）：" + std::strerror(errno));
  }
  folder_ = pattern;
  const std::string unique = folder_.substr(folder_.size() - 6);
  pipe_name_ = "everysheet-" + std::to_string(getpid()) + "-" +
               std::to_string(office_counter.fetch_add(1)) + "-" + unique;

  try {
    FileActions office_actions;
    office_actions.Open(0, "/dev/null", O_RDONLY);
    office_actions.Open(1, "/dev/null", O_WRONLY);
    office_actions.Open(2, "/dev/null", O_WRONLY);
    pid_ = Spawn(soffice,
                 {soffice, "-env:UserInstallation=" + FileUrl(folder_ + "/profile"), "--headless",
                  "--invisible", "--norestore", "--nologo", "--nodefault", "--nolockcheck",
                  "--accept=pipe,name=" + pipe_name_ + ";urp;StarOffice.ComponentContext"},
                 office_actions);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      throw Error(std::string("无法启动 LibreOffice 的守护进程：") + std::strerror(errno));
    }
    guardian_fd_ = fds[1];
    FileActions guardian_actions;
    guardian_actions.Dup(fds[0], 0);
    guardian_actions.Open(1, "/dev/null", O_WRONLY);
    guardian_actions.Open(2, "/dev/null", O_WRONLY);
    try {
      guardian_pid_ = Spawn("/bin/sh",
                            {"sh", "-c", kGuardianScript, "everysheet-guard",
                             std::to_string(pid_), folder_},
                            guardian_actions);
    } catch (...) {
      close(fds[0]);
      throw;
    }
    close(fds[0]);
  } catch (...) {
    Finish(milliseconds(0));
    throw;
  }
}

OfficeProcess::~OfficeProcess() { Finish(milliseconds(0)); }

bool OfficeProcess::HasExited() {
  if (pid_ <= 0 || reaped_) return true;
  siginfo_t info;
  info.si_pid = 0;
  // WNOWAIT keeps the launcher a zombie, and with it its process group id reserved.
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;
  }
  return info.si_pid != 0;
}

void OfficeProcess::Kill() {
  if (pid_ > 0 && !reaped_) kill(-pid_, SIGKILL);
}

void OfficeProcess::Reap(milliseconds bound) {
  if (pid_ <= 0 || reaped_) return;
  const auto deadline = steady_clock::now() + bound;
  while (!HasExited() && steady_clock::now() < deadline) std::this_thread::sleep_for(kPollInterval);
  // Whatever is left of the group goes now, while the launcher's zombie still holds its id.
  Kill();
  const auto kill_deadline = steady_clock::now() + kKillBound;
  while (true) {
    const pid_t done = waitpid(pid_, nullptr, WNOHANG);
    if (done == pid_ || (done < 0 && errno == ECHILD)) break;
    if (steady_clock::now() >= kill_deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  reaped_ = true;
}

void OfficeProcess::RemoveProfile() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void OfficeProcess::ReleaseGuardian(bool office_is_gone) {
  if (guardian_fd_ >= 0) {
    if (office_is_gone) {
      const char gone[] = "gone\n";
      [[maybe_unused]] ssize_t written = write(guardian_fd_, gone, sizeof gone - 1);
    }
    close(guardian_fd_);
    guardian_fd_ = -1;
  }
  if (guardian_pid_ > 0) {
    const auto deadline = steady_clock::now() + kKillBound;
    while (true) {
      const pid_t done = waitpid(guardian_pid_, nullptr, WNOHANG);
      if (done == guardian_pid_ || (done < 0 && errno == ECHILD)) break;
      if (steady_clock::now() >= deadline) {
        kill(guardian_pid_, SIGKILL);
        waitpid(guardian_pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    guardian_pid_ = -1;
  }
}

void OfficeProcess::Finish(milliseconds bound) {
  Reap(bound);
  RemoveProfile();
  ReleaseGuardian(reaped_ || pid_ <= 0);
}

OfficeWatch::OfficeWatch(OfficeProcess& office)
    : office_(office), thread_([this] { Watch(); }) {}

OfficeWatch::~OfficeWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void OfficeWatch::Arm(milliseconds bound) {
  {
    std::lock_guard lock(mutex_);
    deadline_ = steady_clock::now() + bound;
    expired_ = false;
  }
  changed_.notify_all();
}

bool OfficeWatch::Disarm() {
  std::lock_guard lock(mutex_);
  deadline_.reset();
  return expired_;
}

void OfficeWatch::Watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!deadline_) {
      changed_.wait(lock);
    } else if (changed_.wait_until(lock, *deadline_) == std::cv_status::timeout && deadline_ &&
               steady_clock::now() >= *deadline_) {
      office_.Kill();
      expired_ = true;
      deadline_.reset();
    }
  }
}

}  // namespace everysheet
