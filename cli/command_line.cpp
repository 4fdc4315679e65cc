#include "cli/command_line.h"

#include <algorithm>
#include <filesystem>

#include "market/file_names.h"
#include "market_version.h"
#include "platform/program_arguments.h"
#include "platform/system_platform.h"

namespace cli {
namespace {

using runtime::ErrorCode;

constexpr std::size_t HelpColumn = 22;   // where the options' explanations start
constexpr std::size_t StatusColumn = 7;  // where the statuses' meanings start
constexpr std::size_t HelpWidth = 80;    // the columns of a terminal that every line fits

bool IsOneOf(std::string_view argument, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), argument) != names.end();
}

// A word that reads as an option: "-x", "--word", and on Windows "/x" too.
bool LooksLikeOption(std::string_view argument) {
  if (argument.size() > 1 && argument[0] == '-') {
    return true;
  }
#if defined(_WIN32)
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return argument.size() == 2 && argument[0] == '/' && letter(argument[1]);
#else
  return false;
#endif
}

const Option* Find(const Program& program, std::string_view argument) {
  for (const Option& option : program.options) {
    if (argument == option.name || (!option.alias.empty() && argument == option.alias)) {
      return &option;
    }
  }
  return nullptr;
}

// Appends the words of the text to the line that out ends with, which has reached the
// column, and goes on in lines that start at the column, none wider than HelpWidth. Line
// ends in the text count as spaces.
void AppendWrapped(std::string_view text, std::size_t column, std::size_t at, std::string& out) {
  constexpr std::string_view Blanks = " \n";
  bool first = true;
  for (std::size_t start = text.find_first_not_of(Blanks); start != std::string_view::npos;
       start = text.find_first_not_of(Blanks, start)) {
    const std::size_t end = std::min(text.find_first_of(Blanks, start), text.size());
    const std::string_view word = text.substr(start, end - start);
    if (!first && at + 1 + word.size() > HelpWidth) {
      out += '\n';
      out.append(column, ' ');
      at = column;
    } else if (!first) {
      out += ' ';
      ++at;
    }
    out += word;
    at += word.size();
    first = false;
    start = end;
  }
  out += '\n';
}

// "  names   help", the help wrapped in its column.
void AppendColumns(std::string_view names, std::string_view help, std::size_t column,
                   std::string& out) {
  out += "  ";
  out += names;
  const std::size_t at = names.size() + 2;
  // Names that leave less than two spaces before the column put the help on a line of its own.
  if (at + 2 > column) {
    out += '\n';
    out.append(column, ' ');
  } else {
    out.append(column - at, ' ');
  }
  AppendWrapped(help, column, column, out);
}

void AppendOptionLine(std::string_view names, std::string_view help, std::string& out) {
  AppendColumns(names, help, HelpColumn, out);
}

int Print(const Program& program, const std::string& text, runtime::Platform& platform) {
  if (platform.WriteOutput(text) != 0) {
    return Fail(program.name, {ErrorCode::OutputError, "writing the help or version"});
  }
  return 0;
}

// "C:" on Windows: the current directory of drive C, which the check of a directory
// takes only as "C:.". Elsewhere it is a name like any other.
bool IsBareDrive(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return market::SystemPathStyle == market::PathStyle::Windows && name.size() == 2 &&
         letter(name[0]) && name[1] == ':';
}

}  // namespace

std::string Describe(const Failure& failure) {
  std::string text = market::Printable(failure.what) + " (" + std::to_string(failure.status) +
                     ": " + std::string(runtime::Meaning(failure.status)) + ")";
  if (const std::string_view next = runtime::NextStep(failure.status);
      !next.empty() && !runtime::NamesItsOwnNextStep(failure)) {
    text += ": ";
    text += next;
  }
  return text;
}

void Complain(std::string_view program, std::string_view message) {
  runtime::WriteStandardError(std::string(program) + ": " + std::string(message) + "\n");
}

int Fail(std::string_view program, const Failure& failure) {
  Complain(program, Describe(failure));
  return failure.status;
}

Take Set(bool& flag, bool value) {
  return [&flag, value](std::string_view) -> std::optional<Failure> {
    flag = value;
    return std::nullopt;
  };
}

std::string UsageText(const Program& program) {
  std::string text;
  // A long synopsis goes on under its first option.
  const std::size_t column = std::string_view("usage: ").size() + program.name.size() + 1;
  for (std::size_t i = 0; i < program.usage.size(); ++i) {
    text += i == 0 ? "usage: " : "       ";
    text += program.name;
    if (program.usage[i].empty()) {
      text += '\n';
    } else {
      text += ' ';
      AppendWrapped(program.usage[i], column, column, text);
    }
  }
  return text;
}

std::string HelpText(const Program& program) {
  std::string text = UsageText(program);
  text += program.description;
  text += "\nOptions:\n";
  for (const Option& option : program.options) {
    std::string names;
    if (!option.alias.empty()) {
      names = std::string(option.alias) + ", ";
    }
    names += option.name;
    if (!option.value.empty()) {
      names += ' ';
      names += option.value;
    }
    AppendOptionLine(names, option.help, text);
  }
  AppendOptionLine("-h, -?, /?, --help", "show this text", text);
  AppendOptionLine("-V, --version", "show the version", text);
  text += "\nExit status:\n";
  for (const ExitStatus& status : program.statuses) {
    AppendColumns(status.status, status.meaning, StatusColumn, text);
  }
  return text;
}

std::string VersionText(const Program& program) {
  return std::string(program.name) + " " + MARKET_VERSION + "\n";
}

// "market-update: unknown option '--x' (64: wrong command line)", as every failure names its
// status and meaning, then the usage and the next step, in the words scripts have seen.
int WrongCommandLine(const Program& program, std::string_view message) {
  const Failure failure{ErrorCode::UsageError, std::string(message), true};
  const std::string text = std::string(program.name) + ": " + Describe(failure) + "\n" +
                           UsageText(program) + "Try '" + std::string(program.name) + " --help'.\n";
  runtime::WriteStandardError(text);
  return ErrorCode::UsageError;
}

CommandLine Read(const Program& program, std::span<const std::string_view> arguments,
                 runtime::Platform& platform) {
  // First the whole line is checked, so that nothing is taken from a line that is wrong
  // or that only asks for the help.
  struct Given {
    const Option* option;
    std::string_view value;
  };
  std::vector<Given> given;
  CommandLine line;
  bool options = true;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (!options || (!LooksLikeOption(argument) && argument != "/?")) {
      line.words.push_back(argument);
    } else if (argument == "--") {
      options = false;
    } else if (IsOneOf(argument, HelpNames)) {
      line.exit = Print(program, HelpText(program), platform);
      return line;
    } else if (IsOneOf(argument, VersionNames)) {
      line.exit = Print(program, VersionText(program), platform);
      return line;
    } else if (const Option* option = Find(program, argument); option == nullptr) {
      line.exit = WrongCommandLine(program, "unknown option '" + std::string(argument) + "'");
      return line;
    } else if (option->value.empty()) {
      // A flag given twice says nothing more, and may be a slip for another option.
      if (std::any_of(given.begin(), given.end(),
                      [option](const Given& earlier) { return earlier.option == option; })) {
        line.exit =
            WrongCommandLine(program, std::string(option->name) + " is given twice; give it once");
        return line;
      }
      given.push_back({option, {}});
    } else if (i + 1 == arguments.size()) {
      line.exit =
          WrongCommandLine(program, std::string(argument) + " needs " + std::string(option->value));
      return line;
    } else {
      given.push_back({option, arguments[++i]});
    }
  }
  for (const Given& entry : given) {
    if (auto failure = entry.option->take(entry.value)) {
      line.exit = failure->status == ErrorCode::UsageError
                      ? WrongCommandLine(program, failure->what)
                      : Fail(program.name, *failure);
      return line;
    }
  }
  return line;
}

std::optional<Failure> DirectoryFrom(std::span<const std::string_view> words,
                                     std::string& directory) {
  if (words.size() > 1) {
    return Failure{ErrorCode::UsageError, "only one directory may be given"};
  }
  directory = words.empty() ? "." : std::string(words.front());
  if (directory.empty()) {
    return Failure{ErrorCode::UsageError, "the directory name is empty"};
  }
  std::error_code error;
  const std::string checked = IsBareDrive(directory) ? directory + "." : directory;
  if (!std::filesystem::is_directory(runtime::PathFromUtf8(checked), error)) {
    return Failure{ErrorCode::UsageError, "'" + directory + "' is not a directory"};
  }
  return std::nullopt;
}

}  // namespace cli
