// Keeping a workbook's previous content beside it before a run saves over it, named as
// "cp --backup" names its backups.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "batch/save_observer.h"
#include "util/file_copy.h"

namespace everysheet::cli {

// cp's version control: which backups are made.
enum class BackupControl {
  kNone,      // none, off: no backups, even when asked for
  kNumbered,  // numbered, t: FILE.~1~, FILE.~2~, …
  kExisting,  // existing, nil: numbered when FILE has numbered backups already, else simple
  kSimple,    // simple, never: FILE followed by the suffix
};

struct BackupPolicy {
  BackupControl control = BackupControl::kExisting;
  std::string suffix = "~";  // of simple backups
};

// Why a version control value is not taken: the value matches no name, or the start of
// several names that mean different things ("n").
struct BackupControlError {
  bool ambiguous = false;
};

// |value| as cp reads a version control value: one of the names, or the start of names that
// all mean the same; the empty text is kExisting.
std::variant<BackupControl, BackupControlError> ParseBackupControl(std::string_view value);

// The name of |path|'s backup under |policy|: for numbered backups the one after the highest
// FILE.~N~ in its folder. Nothing for BackupControl::kNone.
std::optional<std::string> BackupName(const std::string& path, const BackupPolicy& policy);

// Makes the backup as the save goes: the copy is made before the save and put in place once the
// workbook has been saved, so a save that is refused or fails leaves every file as it was.
class Backup : public SaveObserver {
 public:
  explicit Backup(BackupPolicy policy) : policy_(std::move(policy)) {}

  // Copies the workbook beside its backup name. Throws everysheet::Error when the copy cannot be
  // made: the run then saves nothing.
  void BeforeSave(const std::string& path) override;
  // Puts the copy in place, replacing an older backup of that name. Throws everysheet::Error
  // when it cannot; the copy then stays under its temporary name, which the message gives.
  void AfterSave(const std::string& path) override;
  // Drops the copy: the workbook still holds what it held.
  void SaveFailed(const std::string& path) override;

 private:
  BackupPolicy policy_;
  std::string name_;
  std::unique_ptr<StagedFileCopy> copy_;
};

}  // namespace everysheet::cli
