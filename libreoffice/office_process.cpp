#include "libreoffice/office_process.h"

#include <fcntl.h>
#include <rtl/digest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/text.h"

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
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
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
    posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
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

bool NamesUtf8(const char* locale) {
  const std::string name = AsciiLower(locale != nullptr ? locale : "");
  return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
}

// The office's environment: this program's, with a UTF-8 character type. LibreOffice turns
// file URLs into the names of the file system by the locale's character set, so under the C
// locale it could not open a workbook with Chinese characters in its name.
std::vector<std::string> OfficeEnvironment(const std::string& temporary_folder = {}) {
  const char* all = std::getenv("LC_ALL");
  const char* ctype = std::getenv("LC_CTYPE");
  const char* lang = std::getenv("LANG");
  const char* effective = all != nullptr && *all != '\0'       ? all
                          : ctype != nullptr && *ctype != '\0' ? ctype
                                                               : lang;
  std::vector<std::string> environment;
  const bool fix = !NamesUtf8(effective);
  const std::string variable = all != nullptr && *all != '\0' ? "LC_ALL=" : "LC_CTYPE=";
  const auto is = [](std::string_view entry, std::string_view name) {
    return entry.rfind(name, 0) == 0;
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (fix && is(*entry, variable)) continue;
    if (!temporary_folder.empty() &&
        (is(*entry, "TMPDIR=") || is(*entry, "TMP=") || is(*entry, "TEMP="))) {
      continue;
    }
    environment.emplace_back(*entry);
  }
  if (fix) environment.push_back(variable + "C.UTF-8");
  if (!temporary_folder.empty()) {
    for (const char* name : {"TMPDIR=", "TMP=", "TEMP="}) {
      environment.push_back(name + temporary_folder);
    }
  }
  return environment;
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
            const FileActions& actions,
            const std::vector<std::string>& environment = OfficeEnvironment()) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  SpawnAttributes attributes;
  pid_t pid = -1;
  const int status =
      posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (status != 0) {
    throw Error("无法启动 LibreOffice（" + program + "）：" + std::strerror(status));
  }
  return pid;
}

// Where LibreOffice puts the socket of a named pipe: /tmp, or /var/tmp when /tmp is not
// writable. A killed office leaves it behind.
std::vector<std::string> PipeSocketPaths(const std::string& pipe_name) {
  const std::string name = "OSL_PIPE_" + std::to_string(getuid()) + "_" + pipe_name;
  return {"/tmp/" + name, "/var/tmp/" + name};
}

// The name of the pipe by which an office keeps a second start on the same profile from
// running: "SingleOfficeIPC_" and the MD5 sum of the profile's URL (as UTF-16 code units), in
// hexadecimal digits without leading zeros.
std::string SingleOfficePipeName(const std::string& profile_url) {
  std::u16string units(profile_url.begin(), profile_url.end());  // the URL is ASCII
  sal_uInt8 digest[RTL_DIGEST_LENGTH_MD5];
  rtl_digest_MD5(units.data(), static_cast<sal_uInt32>(units.size() * sizeof(char16_t)), digest,
                 sizeof digest);
  std::string name = "SingleOfficeIPC_";
  for (sal_uInt8 byte : digest) {
    if (byte >= 16) name += HexDigit(byte >> 4, false);
    name += HexDigit(byte & 15, false);
  }
  return name;
}

// The guardian: a shell in a process group of its own that ignores the terminal's signals and
// waits for its standard input to end, which happens when this program closes the pipe or dies,
// however it dies. Lines "claim <file>" and "release <file>" keep a list of files to remove.
// Unless told "gone" first, it then kills the office's process group ($1) and removes the
// claimed files. In every case it removes the temporary folder and the pipe sockets ($2...).
constexpr const char kGuardianScript[] =
    "trap '' INT TERM HUP QUIT\n"
    "state=\n"
    "claimed=\n"
    "while IFS= read -r line; do\n"
    "  case $line in\n"
    "    gone) state=gone ;;\n"
    "    'claim '*) claimed=\"$claimed${line#claim }\n\" ;;\n"
    "    'release '*)\n"
    "      kept=\n"
    "      while IFS= read -r file; do\n"
    "        [ -z \"$file\" ] || [ \"$file\" = \"${line#release }\" ] || kept=\"$kept$file\n\"\n"
    "      done <<EOF\n"
    "$claimed\n"
    "EOF\n"
    "      claimed=$kept ;;\n"
    "  esac\n"
    "done\n"
    "if [ \"$state\" != gone ]; then\n"
    "  kill -s KILL -- \"-$1\" 2>/dev/null\n"
    "  printf '%s' \"$claimed\" | while IFS= read -r file; do\n"
    "    file=$(printf '%bx' \"$file\"); rm -f -- \"${file%x}\"\n"
    "  done\n"
    "fi\n"
    "shift\n"
    "rm -rf -- \"$@\"\n";

std::atomic<unsigned> office_counter{0};

}  // namespace

std::string SecondsText(milliseconds bound) {
  const auto count = bound.count();
  if (count % 1000 == 0 || count >= 10'000) return std::to_string((count + 500) / 1000);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(count) / 1000);
  return text;
}

std::string FileUrl(const std::string& absolute_path) {
  std::string url = "file://";
  for (unsigned char c : absolute_path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      url.push_back(static_cast<char>(c));
    } else {
      url += {'%', HexDigit(c >> 4), HexDigit(c & 15)};
    }
  }
  return url;
}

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
         "（例如 sudo apt install libreoffice-calc-nogui）后再试";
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

  const std::string profile_url = FileUrl(folder_ + "/profile");
  sockets_ = PipeSocketPaths(pipe_name_);
  for (std::string& socket : PipeSocketPaths(SingleOfficePipeName(profile_url))) {
    sockets_.push_back(std::move(socket));
  }
  try {
    FileActions office_actions;
    office_actions.Open(0, "/dev/null", O_RDONLY);
    office_actions.Open(1, "/dev/null", O_WRONLY);
    office_actions.Open(2, "/dev/null", O_WRONLY);
    // The office's own temporary files (its lu*.tmp folder) and the workbooks it saves go
    // into folders inside the one that goes with it, however it ends.
    for (const std::string& folder : {TemporaryFolder(), SaveFolder()}) {
      if (mkdir(folder.c_str(), 0700) != 0) {
        throw Error("无法为 LibreOffice 创建临时文件夹（" + folder + "）：" + std::strerror(errno));
      }
    }
    pid_ = Spawn(soffice,
                 {soffice, "-env:UserInstallation=" + profile_url, "--headless", "--invisible",
                  "--norestore", "--nologo", "--nodefault", "--nolockcheck",
                  "--accept=pipe,name=" + pipe_name_ + ";urp;StarOffice.ComponentContext"},
                 office_actions, OfficeEnvironment(TemporaryFolder()));

    // A socket rather than a pipe: writing to it never raises SIGPIPE, should the guardian
    // be gone.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      throw Error(std::string("无法启动 LibreOffice 的守护进程：") + std::strerror(errno));
    }
    guardian_fd_ = fds[1];
    FileActions guardian_actions;
    guardian_actions.Dup(fds[0], 0);
    guardian_actions.Open(1, "/dev/null", O_WRONLY);
    guardian_actions.Open(2, "/dev/null", O_WRONLY);
    try {
      std::vector<std::string> arguments = {
          "sh", "-c", kGuardianScript, "everysheet-guard", std::to_string(pid_), folder_};
      arguments.insert(arguments.end(), sockets_.begin(), sockets_.end());
      guardian_pid_ = Spawn("/bin/sh", arguments, guardian_actions);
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
  for (const std::string& socket : sockets_) std::filesystem::remove(socket, ignored);
  // A file still claimed here was left by an office that did not close its document.
  for (const std::string& file : claimed_files_) std::filesystem::remove(file, ignored);
  claimed_files_.clear();
}

void OfficeProcess::TellGuardian(const std::string& line) {
  if (guardian_fd_ < 0) return;
  const std::string message = line + "\n";
  [[maybe_unused]] ssize_t sent = send(guardian_fd_, message.data(), message.size(), MSG_NOSIGNAL);
}

namespace {

// A file's name as one line for the guardian: backslashes and line breaks escaped, as its
// printf %b takes them back.
std::string GuardianLine(const std::string& path) {
  std::string line;
  for (char c : path) {
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace

void OfficeProcess::ClaimFile(const std::string& path) {
  claimed_files_.push_back(path);
  TellGuardian("claim " + GuardianLine(path));
}

void OfficeProcess::ReleaseFile(const std::string& path) {
  const auto found = std::find(claimed_files_.begin(), claimed_files_.end(), path);
  if (found == claimed_files_.end()) return;
  claimed_files_.erase(found);
  TellGuardian("release " + GuardianLine(path));
}

void OfficeProcess::ReleaseGuardian(bool office_is_gone) {
  if (guardian_fd_ >= 0) {
    if (office_is_gone) TellGuardian("gone");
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

OfficeWatch::OfficeWatch(OfficeProcess& office) : office_(office), thread_([this] { Watch(); }) {}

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
