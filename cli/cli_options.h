// The command line of everysheet-cli: what the user asked for, parsed from argv.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "spreadsheet/default_application.h"

namespace everysheet::cli {

// One run's inputs for every workbook named, as the window would hold them.
struct CliOptions {
  int operation = -1;  // a CellEditKind value, or -1 for no operation
  std::string parameter1;
  std::string parameter2;
  std::string cell_name = "A10";  // already in upper case
  Engine engine = Engine::kAuto;
  bool dry_run = false;
  // When set, each workbook's previous content is kept beside it, named with this suffix
  // ("--backup" alone: "~").
  std::optional<std::string> backup_suffix;
  bool quiet = false;
  std::vector<std::string> workbooks;
};

struct HelpRequest {};
struct VersionRequest {};
// The command line cannot be understood; |message| says why, for "everysheet-cli: MESSAGE".
struct UsageError {
  std::string message;
};

using ParsedCommandLine = std::variant<CliOptions, HelpRequest, VersionRequest, UsageError>;

// Parses the arguments after the program name. Options may come anywhere; "--" ends them;
// "--name=value" and "--name value" are both accepted. At least one workbook is required
// unless help or the version is asked for.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The operation named by |text|: "prepend", "append", "delete", "replace", "count-up",
// "count-down" or "none", an index 0 to 5, or the operation's name in the window's list
// ("单元格前增加内容" and so on). -1 stands for "none"; nothing when |text| names no operation.
std::optional<int> ParseOperationName(std::string_view text);

// The usage text that --help prints.
std::string UsageText();

}  // namespace everysheet::cli
