#include "cli/backup.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "util/error.h"
#include "util/file_status.h"
#include "util/text.h"

namespace everysheet::cli {
namespace {

struct ControlName {
  std::string_view name;
  BackupControl control;
};

constexpr std::array<ControlName, 8> kControlNames = {{
    {"none", BackupControl::kNone},
    {"off", BackupControl::kNone},
    {"simple", BackupControl::kSimple},
    {"never", BackupControl::kSimple},
    {"existing", BackupControl::kExisting},
    {"nil", BackupControl::kExisting},
    {"numbered", BackupControl::kNumbered},
    {"t", BackupControl::kNumbered},
}};

// The longest name a folder takes: 255 bytes on POSIX systems, 255 UTF-16 code units on
// Windows.
constexpr size_t kLongestName = 255;

// The length of the last name in |path| (UTF-8), as the system measures it.
size_t NameLength(std::string_view path) {
#ifdef _WIN32
  const size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return Utf16Length(name);
#else
  const size_t slash = path.find_last_of('/');
  return (slash == std::string_view::npos ? path : path.substr(slash + 1)).size();
#endif
}

// The version of a numbered backup named |name| of the file named |base|: base.~N~ with N
// written without leading zeros; 0 for any other name.
uint64_t BackupVersion(std::string_view name, std::string_view base) {
  if (!name.starts_with(base) || name.substr(base.size()).size() < 4) return 0;
  std::string_view rest = name.substr(base.size());
  if (!rest.starts_with(".~") || !rest.ends_with('~')) return 0;
  const std::string_view digits = rest.substr(2, rest.size() - 3);
  if (digits.empty() || digits[0] == '0' || digits.size() > 18 || !IsAllDigits(digits)) return 0;
  return std::stoull(std::string(digits));
}

// The highest version among |path|'s numbered backups, 0 when it has none.
uint64_t HighestBackupVersion(const std::filesystem::path& path) {
  const std::string base = path.filename().string();
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  uint64_t highest = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    highest = std::max(highest, BackupVersion(it->path().filename().string(), base));
  }
  return highest;
}

}  // namespace

std::variant<BackupControl, BackupControlError> ParseBackupControl(std::string_view value) {
  if (value.empty()) return BackupControl::kExisting;
  std::optional<BackupControl> found;
  for (const ControlName& entry : kControlNames) {
    if (entry.name == value) return entry.control;
    if (!entry.name.starts_with(value)) continue;
    if (found && *found != entry.control) return BackupControlError{true};
    found = entry.control;
  }
  if (!found) return BackupControlError{false};
  return *found;
}

std::optional<std::string> BackupName(const std::string& path, const BackupPolicy& policy) {
  BackupControl control = policy.control;
  if (control == BackupControl::kNone) return std::nullopt;
  const std::filesystem::path file(path);
  const uint64_t highest = control == BackupControl::kSimple ? 0 : HighestBackupVersion(file);
  if (control == BackupControl::kExisting) {
    control = highest > 0 ? BackupControl::kNumbered : BackupControl::kSimple;
  }
  if (control == BackupControl::kSimple) return path + policy.suffix;
  return path + ".~" + std::to_string(highest + 1) + "~";
}

void Backup::BeforeSave(const std::string& path) {
  copy_.reset();
  const std::optional<std::string> name = BackupName(path, policy_);
  if (!name) return;
  name_ = *name;
  const auto refuse = [&](const std::string& reason) {
    throw Error("没有保存：无法留下备份 '" + name_ + "'（" + reason + "）");
  };
  // What would keep the copy from taking the backup's name after the save is found now.
  if (NameLength(name_) > kLongestName) refuse("文件名太长");
  std::error_code error;
  if (std::filesystem::is_directory(FileStatus(name_, error))) refuse("这是一个文件夹");
  try {
    copy_ = std::make_unique<StagedFileCopy>(path, name_);
  } catch (const Error& error) {
    refuse(error.what());
  }
}

void Backup::AfterSave(const std::string&) {
  if (!copy_) return;
  try {
    copy_->Commit();
  } catch (const Error& error) {
    const std::string kept = copy_->temporary_path();
    copy_->Keep();  // the previous content stays where it is
    copy_.reset();
    throw Error("工作簿已保存，但备份没能放到 '" + name_ + "'（" + error.what() +
                "）：原来的内容在 '" + kept + "'");
  }
  copy_.reset();
}

void Backup::SaveFailed(const std::string&) { copy_.reset(); }

}  // namespace everysheet::cli
