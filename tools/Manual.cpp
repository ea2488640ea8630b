// The manual page and the bash completion of smbusctl, written from the
// option and command tables of tools/Options.cpp: an option added there
// appears in the help, the manual page, the completion and tools/README.md
// at once.
#include "tools/Manual.h"

#include <string_view>
#include <vector>

#include "tools/Options.h"

namespace smbus::tool {

namespace {

// Text for a man(7) line: backslashes and hyphens escaped, and a line that
// would start with a control character made plain.
std::string Roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) {
    out.insert(0, "\\&");
  }
  return out;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    lines.push_back(text.substr(0, newline));
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  }
  return lines;
}

// A description as the help wraps it: running text is filled again by the
// formatter; an indented line (a mode letter and its meaning) stays a line
// of its own.
std::string RoffParagraph(std::string_view text) {
  std::string out;
  bool indented = false;
  for (const auto line : Lines(text)) {
    const bool startsIndented = line.starts_with(" ");
    if (startsIndented) {
      out += ".br\n" + Roff(line.substr(line.find_first_not_of(' '))) + "\n";
    } else {
      out += (indented ? ".br\n" : "") + Roff(line) + "\n";
    }
    indented = startsIndented;
  }
  return out;
}

std::string RoffOption(const OptionInfo& option) {
  std::string help;
  for (const auto& line : option.helpLines) {
    help += (help.empty() ? "" : " ") + line;
  }
  return ".TP\n.B \"" + Roff(option.synopsis) + "\"\n" + Roff(help) + "\n";
}

bool Common(const OptionInfo& option) { return option.commands.empty(); }

}  // namespace

std::string ManPage() {
  const auto options = OptionTable();
  const auto commands = CommandTable();
  const std::string version = VersionLine();
  std::string page = ".TH SMBUSCTL 1 \"\" \"" + Roff(version) + "\" \"User Commands\"\n";
  // Option names and fault names are not to be hyphenated at a line's end,
  // and left-adjusted text keeps them apart by single spaces.
  page += ".nh\n.ad l\n";
  page += ".SH NAME\nsmbusctl \\- " + Roff(ToolSummary()) + "\n";
  page += ".SH SYNOPSIS\n.nf\n";
  for (const auto& command : commands) {
    page += Roff(command.synopsis) + "\n";
  }
  page += Roff(ScriptSynopsis()) + "\n";
  page += "smbusctl [COMMAND] \\-\\-help\nsmbusctl \\-V\n.fi\n";
  page +=
      ".SH DESCRIPTION\n"
      "smbusctl dispatches the SMBus PEI module's entry on the chosen platform, locates the SMBus PPI\n"
      "through the PEI foundation as a consumer would, and runs every transaction through that PPI's\n"
      "Execute member, in the conventions of the common I2C command-line tools: addresses, commands\n"
      "and values in hex with or without 0x, transfer modes as letters with a trailing p for packet\n"
      "error checking, and options anywhere on the line. Every argument is checked before anything\n"
      "touches the bus. With \\-\\-script FILE, each line of FILE is one command and its arguments,\n"
      "all of them run on one start of the platform; the first failure stops the run unless\n"
      "\\-\\-keep\\-going.\n";
  page += ".SH COMMANDS\n";
  for (const auto& command : commands) {
    page += ".TP\n.B \"" + Roff(command.synopsis) + "\"\n" + RoffParagraph(command.description);
  }
  page += ".SH OPTIONS\n";
  struct Group {
    std::string_view title;
    bool (*member)(const OptionInfo&);
  };
  const Group groups[] = {
      {"Every platform", [](const OptionInfo& o) { return Common(o) && o.onSim && o.onQemu; }},
      {"The simulated platform (\\-\\-platform sim)", [](const OptionInfo& o) { return Common(o) && !o.onQemu; }},
      {"The emulator (\\-\\-platform qemu and pei)", [](const OptionInfo& o) { return Common(o) && !o.onSim; }},
  };
  for (const auto& group : groups) {
    page += ".SS " + std::string(group.title) + "\n";
    for (const auto& option : options) {
      if (group.member(option)) {
        page += RoffOption(option);
      }
    }
  }
  for (const auto& command : commands) {
    std::string own;
    for (const auto& option : options) {
      for (const CommandKind kind : option.commands) {
        if (kind == command.kind) {
          own += RoffOption(option);
        }
      }
    }
    if (!own.empty()) {
      page += ".SS Options of " + Roff(command.name) + "\n" + own;
    }
  }
  std::string_view exitStatus = ExitStatusHelp();
  if (exitStatus.starts_with("Exit status: ")) {
    exitStatus.remove_prefix(13);
  }
  page += ".SH EXIT STATUS\n" + RoffParagraph(exitStatus);
  page +=
      ".SH ENVIRONMENT\n"
      ".TP\n.B SMBUSCTL_IMAGE\n"
      "The firmware test image (\\-\\-platform qemu) or the flash image (\\-\\-platform pei) when\n"
      "\\-\\-image is not given; without either, the images of the build that made the tool.\n"
      ".SH EXAMPLES\n"
      ".nf\n"
      "smbusctl detect\n"
      "smbusctl spd\n"
      "smbusctl get 0x50 2\n"
      "smbusctl \\-\\-fault nack@3 dump 50 b\n"
      "smbusctl \\-\\-platform qemu detect 48 5f\n"
      ".fi\n"
      ".SH SEE ALSO\n"
      ".BR qemu\\-system\\-i386 (1)\n";
  return page;
}

std::string BashCompletion() {
  const auto options = OptionTable();
  const auto commands = CommandTable();
  std::string commandWords;
  for (const auto& command : commands) {
    commandWords += (commandWords.empty() ? "" : " ") + std::string(command.name);
  }
  auto names = [](const OptionInfo& option) {
    std::vector<std::string> list;
    if (option.shortName != 0) {
      list.push_back(std::string("-") + option.shortName);
    }
    if (!option.longName.empty()) {
      list.emplace_back(option.longName);
    }
    return list;
  };
  auto applies = [](const OptionInfo& option, CommandKind kind) {
    for (const CommandKind k : option.commands) {
      if (k == kind) {
        return true;
      }
    }
    return false;
  };

  // The values: one case pattern per option that takes one, "COMMAND:NAME"
  // for a command's own option (-r takes a value for dump only).
  std::string values;
  for (const auto& option : options) {
    if (option.valueName.empty()) {
      continue;
    }
    std::string pattern;
    for (const auto& name : names(option)) {
      if (option.commands.empty()) {
        pattern += (pattern.empty() ? "" : "|") + std::string("*:") + name;
      } else {
        for (const auto& command : commands) {
          if (applies(option, command.kind)) {
            pattern += (pattern.empty() ? "" : "|") + std::string(command.name) + ":" + name;
          }
        }
      }
    }
    std::string reply = "COMPREPLY=()";
    if (!option.valueWords.empty()) {
      std::string words;
      for (const auto& word : option.valueWords) {
        words += (words.empty() ? "" : " ") + word;
      }
      reply = "COMPREPLY=($(compgen -W \"" + words + "\" -- \"$cur\"))";
    } else if (option.valueIsFile) {
      reply = "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))";
    }
    values += "    " + pattern + ")\n";
    values += "      " + reply + "\n";
    values += "      return 0 ;;\n";
  }

  std::string common;
  for (const auto& option : options) {
    if (option.commands.empty()) {
      for (const auto& name : names(option)) {
        common += (common.empty() ? "" : " ") + name;
      }
    }
  }
  std::string perCommand;
  for (const auto& command : commands) {
    std::string own;
    for (const auto& option : options) {
      if (applies(option, command.kind)) {
        for (const auto& name : names(option)) {
          own += " " + name;
        }
      }
    }
    if (!own.empty()) {
      perCommand += "      " + std::string(command.name) + ") options+=\"" + own + "\" ;;\n";
    }
  }

  std::string alternatives;
  for (const auto& command : commands) {
    alternatives += (alternatives.empty() ? "" : "|") + std::string(command.name);
  }

  std::string script = "# bash completion for smbusctl, made from the tool's option table.\n";
  script += "_smbusctl() {\n";
  script += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
  script += "  local command=\"\" i\n";
  // The command is the first word that names one.
  script += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  script += "    case ${COMP_WORDS[i]} in\n";
  script += "      " + alternatives + ")\n";
  script += "        command=${COMP_WORDS[i]}\n";
  script += "        break ;;\n";
  script += "    esac\n";
  script += "  done\n";
  script += "  COMPREPLY=()\n";
  // An option's value.
  script += "  case $command:$prev in\n";
  script += values;
  script += "  esac\n";
  // An option: the common ones and the command's own.
  script += "  if [[ $cur == -* ]]; then\n";
  script += "    local options=\"" + common + "\"\n";
  script += "    case $command in\n";
  script += perCommand;
  script += "    esac\n";
  script += "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n";
  // A command, until one is given.
  script += "  elif [[ -z $command ]]; then\n";
  script += "    COMPREPLY=($(compgen -W \"" + commandWords + "\" -- \"$cur\"))\n";
  script += "  fi\n";
  script += "  return 0\n";
  script += "}\n";
  script += "complete -F _smbusctl smbusctl\n";
  return script;
}

}  // namespace smbus::tool
