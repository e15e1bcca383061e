/*
 * Holds the fixed texts the command line prints. The help and version texts are views of string
 * literals, so they stay valid for the whole run; the message for a skipped file name is instead
 * built anew on each call from the name it is given.
 */
#include "lib/texts.hpp"

namespace wug {

// Printed exactly as stored; the executable name and the Windows wording are shared by the
// builds of every platform.
const std::string_view help_text = R"HELP(Wug Sound 0.1.4 (7) - shared Wug agent standard 1

Executable:
  wugsound.exe --help | -h          Show this help without opening a window
  wugsound.exe --version | -V       Show version and revision
  wugsound.exe --guide              Print installed AGENTS.md
  wugsound.exe --list               Print tools.json (MCP tools/list schemas)
  wugsound.exe --license            Print software notice
  wugsound.exe --agent              Enable MCP in existing editor, or open it
  wugsound.exe --mcp                MCP over stdin/stdout in its own window
  wugsound.exe --mcp-http[=PORT]     Enable local Streamable HTTP MCP
  wugsound.exe --new-window         Isolated editor instance
  wugsound.exe [--] FILE            Open a file, including via Windows Open With

PowerShell CLI (PowerShell 5.1+, no Node.js required):
  .\wug-cli.ps1 -Help | -Guide | -List
  .\wug-cli.ps1 [-Tool NAME] [-Arguments JSON | -ArgumentsFile PATH]
                 [-Port 47818] [-Launch] [-ExePath PATH] [-ConnectOnly]
  powershell.exe -NoProfile -ExecutionPolicy Bypass -File .\wug-cli.ps1 -Help

Default command: get_state. CLI calls leave the editor open.
Without -Launch, attach to/enable an existing editor; a closed app stays closed.
CLI stdout is the MCP result as JSON; exit 0 success, 1 error.
Launch syntax errors exit 2. Help, guide and list need no running app.
Default endpoint: http://127.0.0.1:47818/mcp
Custom initial port: WUGSOUND_MCP_PORT, or --mcp-http=PORT (1..65535).
Read AGENTS.md and tools.json for this app's commands and file/editing rules.
Normal launch leaves MCP off; --agent enables it for the current session.
)HELP";

// Ends in a line break, like the help text, so it can be written out as it stands with nothing
// appended.
const std::string_view version_text = "Wug Sound 0.1.4 (7)\n";

// The name goes in as given, between fixed words, with no quotes or escaping added; the sentence
// has no line break of its own, so the caller supplies the prefix and the ending.
std::string skipped_file_name_text(std::string_view shown_name) {
  return "The file name " + std::string(shown_name) + " is not valid UTF-8, so Wug Sound cannot open it.";
}

}  // namespace wug
