/** The texts of the agent-connection dialog, shown as they stand. */

export const titleText = "Connect an AI agent";
export const webNoteText =
  "MCP and CLI access are available in the Windows desktop app. This browser edition includes the guide and command reference.";
export const useWindowText = "Use this window";
export const allowText = " Allow local programs to control this window for this session";
export const urlLabel = "Local MCP URL";
export const copyUrlText = "Copy URL";
export const separateWindowText = "Open a separate window";
export const separateWindowHint =
  "Add this configuration to your MCP client to give it its own app window.";
export const configLabel = "MCP configuration";
export const copyConfigText = "Copy MCP settings";
export const cliHeading = "PowerShell CLI";
export const cliHintBefore = "Run these commands from the app\u2019s installation folder. Add ";
export const cliHintFlag = "-Launch";
export const cliHintAfter = " to open the app if it is closed.";
export const cliLabel = "PowerShell CLI examples";
export const cliExamples = [
  "powershell.exe -NoProfile -ExecutionPolicy Bypass -File .\\wug-cli.ps1 -Help",
  "powershell.exe -NoProfile -ExecutionPolicy Bypass -File .\\wug-cli.ps1 -Tool get_state",
].join("\n");
export const copyCliText = "Copy CLI commands";
export const referenceText = "Command reference";
export const guideText = "Full agent guide";
export const closeText = "Close";
export const toolSeparator = " \u2014 ";

export const copiedText = "Copied to clipboard.";
export const copyFailedText = "Copy failed. Select the text to copy it manually.";
export const checkingText = "Checking local access\u2026";
export const changingText = "Changing local access\u2026";
export const readFailedText = "Could not read local access status: ";
export const changeFailedText = "Could not change local access: ";
export const accessOnText = "Local access is on.";
export const stdioText = "This window is connected by stdio.";
export const accessOffText = "Local access is off.";
export const installedGuideText = "Installed guide: ";
export const guideBesideText = "AGENTS.md beside the executable";

/** The key under which MCP client settings name this server. */
export const serverKey = "wugsound";
