#include "cli/cli_options.h"

#include <array>
#include <optional>

namespace everysheet::cli {
namespace {

struct OperationName {
  int kind;
  std::string_view name;
  std::string_view display_name;  // as the window's operation list shows it
};

constexpr std::array<OperationName, 6> kOperations = {{
    {0, "prepend", "单元格前增加内容"},
    {1, "append", "单元格后增加内容"},
    {2, "delete", "删除单元格的内容"},
    {3, "replace", "替换单元格的内容"},
    {4, "count-up", "递增式替换单元格"},
    {5, "count-down", "递减式替换单元格"},
}};

std::string UpperCaseAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::optional<int> ParseOperationName(std::string_view text) {
  if (text == "none") return -1;
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') return text[0] - '0';
  for (const OperationName& operation : kOperations) {
    if (text == operation.name || text == operation.display_name) return operation.kind;
  }
  return std::nullopt;
}

std::string UsageText() {
  std::string text =
      "Usage: everysheet-cli [OPTION]... WORKBOOK...\n"
      "Edits one cell on every worksheet of each WORKBOOK and saves it in place.\n"
      "\n"
      "  --operation OP   what to do with the cell (default: none):\n";
  for (const OperationName& operation : kOperations) {
    std::string name(operation.name);
    name.resize(12, ' ');
    text += "                     " + std::to_string(operation.kind) + "  " + name +
            std::string(operation.display_name) + "\n";
  }
  text +=
      "                        none        touch no cell\n"
      "  --param1 TEXT    Parameter 1: the text to add, delete or replace, or the\n"
      "                   template of the counting operations, such as '第%d周'\n"
      "  --param2 TEXT    Parameter 2: the replacement, or the counter's start\n"
      "  --cell NAME      the cell to edit (default: A10)\n"
      "  --engine NAME    auto (default), native, libreoffice, excel or wps (Windows)\n"
      "  --dry-run        show each worksheet's old and new text; save nothing\n"
      "  --backup[=SUFFIX]  keep each workbook's previous content beside it, named\n"
      "                   with SUFFIX added (default '~'), before saving it\n"
      "  --quiet          print nothing but errors\n"
      "  --help           show this help\n"
      "  --version        show the program's version\n"
      "\n"
      "Each workbook is a run of its own. Exit status: 0 when every run succeeded,\n"
      "1 when any failed, 2 when the command line is wrong.\n";
  return text;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CliOptions options;
  bool options_ended = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options_ended || argument.size() < 2 || argument[0] != '-') {
      options.workbooks.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    std::string name = argument;
    std::optional<std::string> inline_value;
    if (const size_t equals = argument.find('=');
        argument.starts_with("--") && equals != std::string::npos) {
      name = argument.substr(0, equals);
      inline_value = argument.substr(equals + 1);
    }

    if (name == "--help" || name == "-h") return HelpRequest{};
    if (name == "--version") return VersionRequest{};
    if (name == "--backup") {
      // The suffix is only ever given with "=": a workbook may follow the option.
      const std::string suffix = inline_value.value_or("~");
      if (suffix.empty() || suffix.find('/') != std::string::npos) {
        return UsageError{"option '--backup' needs a suffix without '/'"};
      }
      options.backup_suffix = suffix;
      continue;
    }
    if (name == "--dry-run" || name == "--quiet" || name == "-q") {
      if (inline_value) return UsageError{"option '" + name + "' takes no value"};
      (name == "--dry-run" ? options.dry_run : options.quiet) = true;
      continue;
    }
    if (name != "--operation" && name != "--param1" && name != "--param2" && name != "--cell" &&
        name != "--engine") {
      return UsageError{"unknown option '" + argument + "'"};
    }
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      return UsageError{"option '" + name + "' needs a value"};
    }

    if (name == "--operation") {
      const std::optional<int> operation = ParseOperationName(value);
      if (!operation) return UsageError{"unknown operation '" + value + "'"};
      options.operation = *operation;
    } else if (name == "--param1") {
      options.parameter1 = value;
    } else if (name == "--param2") {
      options.parameter2 = value;
    } else if (name == "--cell") {
      options.cell_name = UpperCaseAscii(value);
    } else {
      const std::optional<Engine> engine = ParseEngineName(value);
      if (!engine) return UsageError{"unknown engine '" + value + "'"};
      options.engine = *engine;
    }
  }
  if (options.workbooks.empty()) return UsageError{"no workbook named"};
  return options;
}

}  // namespace everysheet::cli
