/**
 * The agent-connection dialog: switching local agent access for this window, the endpoint's
 * address, the MCP client settings, command-line examples, the command reference and the full
 * guide, each with a copy button. Built once on first use and kept for later openings. Runs on
 * the page's thread.
 */
import { applyMnemonic } from "../interface/commands/mnemonics";
import * as texts from "./aiHelpTexts";
import { agentGuide, toolCatalog } from "./catalog";

/** What the native side reports about agent access (`automation_info`). */
export interface AutomationInfo {
  exe_path: string;
  guide_path: string | null;
  http_error: string | null;
  http_running: boolean;
  http_url: string;
  stdio: boolean;
}

/** What the dialog needs of the page around it. */
export interface AIHelpPlatform {
  readonly isDesktop: boolean;
  /** Calls a native command; a rejection carries its message text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Writes a text to the system clipboard. */
  writeClipboard(text: string): Promise<void>;
}

export interface AIHelpDialog {
  readonly dialog: HTMLDialogElement;
  /** Opens the dialog; nothing happens while it is open. */
  show(): void;
  /** Reads the access state again, after switching it when `requested` is given. */
  refresh(requested?: boolean): Promise<void>;
}

function messageOf(thrown: unknown): string {
  if (thrown instanceof Error) return thrown.message;
  return String(thrown);
}

function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes: Record<string, string> = {},
  ...children: (Node | string)[]
): HTMLElementTagNameMap[K] {
  const made = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) made.setAttribute(name, value);
  made.append(...children);
  return made;
}

/** A block of class `ai-command`: a preformatted text and its copy button. */
function commandBlock(
  id: string,
  label: string,
  button: string,
  mnemonic: string,
  disabled: boolean,
): HTMLDivElement {
  const copy = element(
    "button",
    { type: "button", "data-copy": id, "data-mnemonic": mnemonic },
    button,
  );
  copy.disabled = disabled;
  return element("div", { class: "ai-command" }, element("pre", { id, "aria-label": label }), copy);
}

function buildMarkup(): HTMLDialogElement {
  const webNote = element("p", { id: "ai-web-note" }, texts.webNoteText);
  webNote.hidden = true;
  const checkbox = element("input", {
    type: "checkbox",
    id: "ai-http",
    "aria-describedby": "ai-status",
  });
  const desktop = element(
    "div",
    { id: "ai-desktop" },
    element("h3", {}, texts.useWindowText),
    element("label", { class: "ai-checkbox", "data-mnemonic": "a" }, checkbox, texts.allowText),
    element("p", { id: "ai-status", role: "status", "aria-live": "polite" }),
    commandBlock("ai-url", texts.urlLabel, texts.copyUrlText, "u", true),
    element("h3", {}, texts.separateWindowText),
    element("p", {}, texts.separateWindowHint),
    commandBlock("ai-config", texts.configLabel, texts.copyConfigText, "m", true),
  );
  desktop.hidden = true;
  const cli = commandBlock("ai-cli", texts.cliLabel, texts.copyCliText, "p", false);
  cli.querySelector("pre")!.textContent = texts.cliExamples;
  const guidePath = element("p", { id: "ai-guide-path" });
  guidePath.hidden = true;
  const close = element(
    "button",
    { "data-mnemonic": "c", class: "primary", autofocus: "" },
    texts.closeText,
  );
  return element(
    "dialog",
    { id: "ai-dialog", "aria-labelledby": "ai-title" },
    element("h2", { id: "ai-title" }, texts.titleText),
    webNote,
    desktop,
    element("h3", {}, texts.cliHeading),
    element(
      "p",
      {},
      texts.cliHintBefore,
      element("code", {}, texts.cliHintFlag),
      texts.cliHintAfter,
    ),
    cli,
    element("p", { id: "ai-copy-status", role: "status", "aria-live": "polite" }),
    element(
      "details",
      {},
      element("summary", {}, texts.referenceText),
      element("ul", { id: "ai-tools" }),
    ),
    element(
      "details",
      {},
      element("summary", {}, texts.guideText),
      element("pre", { id: "ai-guide" }),
    ),
    guidePath,
    element("form", { method: "dialog", class: "row dialog-buttons" }, close),
  );
}

/** The settings an MCP client needs to start its own window of this program. */
export function clientSettings(exePath: string): string {
  const settings = { mcpServers: { [texts.serverKey]: { command: exePath, args: ["--mcp"] } } };
  return JSON.stringify(settings, null, 2);
}

export function createAIHelpDialog(platform: AIHelpPlatform): AIHelpDialog {
  const dialog = buildMarkup();
  document.body.append(dialog);
  const part = <T extends HTMLElement>(id: string) => dialog.querySelector<T>(`#${id}`)!;
  for (const marked of dialog.querySelectorAll<HTMLElement>("[data-mnemonic]"))
    applyMnemonic(marked);

  part("ai-guide").textContent = agentGuide;
  part("ai-tools").append(
    ...toolCatalog.map((tool) =>
      element("li", {}, element("code", {}, tool.name), texts.toolSeparator + tool.description),
    ),
  );
  part("ai-desktop").hidden = !platform.isDesktop;
  part("ai-web-note").hidden = platform.isDesktop;

  const checkbox = part<HTMLInputElement>("ai-http");
  const status = part("ai-status");
  const copyStatus = part("ai-copy-status");
  const copyButton = (target: string) =>
    dialog.querySelector<HTMLButtonElement>(`button[data-copy="${target}"]`)!;

  async function refresh(requested?: boolean): Promise<void> {
    status.textContent = requested === undefined ? texts.checkingText : texts.changingText;
    checkbox.disabled = true;
    let changeError: string | null = null;
    if (requested !== undefined) {
      try {
        await platform.invoke("automation_set_http", { enabled: requested });
      } catch (error) {
        changeError = messageOf(error);
      }
    }
    let info: AutomationInfo;
    try {
      info = (await platform.invoke("automation_info")) as AutomationInfo;
    } catch (error) {
      status.textContent = texts.readFailedText + (changeError ?? messageOf(error));
      return;
    }
    checkbox.checked = info.http_running === true;
    checkbox.disabled = info.stdio === true;
    status.textContent =
      changeError !== null
        ? texts.changeFailedText + changeError
        : info.http_running
          ? texts.accessOnText
          : info.http_error !== null && info.http_error !== undefined
            ? info.http_error
            : info.stdio
              ? texts.stdioText
              : texts.accessOffText;
    part("ai-url").textContent = info.http_url ?? "";
    part("ai-config").textContent = clientSettings(info.exe_path ?? "");
    copyButton("ai-url").disabled = !info.http_url;
    copyButton("ai-config").disabled = !info.exe_path;
    const guidePath = part("ai-guide-path");
    guidePath.textContent = texts.installedGuideText + (info.guide_path ?? texts.guideBesideText);
    guidePath.hidden = false;
  }

  checkbox.addEventListener("change", () => void refresh(checkbox.checked));
  for (const button of dialog.querySelectorAll<HTMLButtonElement>("button[data-copy]")) {
    button.addEventListener("click", () => {
      const target = part(button.dataset.copy!);
      platform.writeClipboard(target.textContent ?? "").then(
        () => (copyStatus.textContent = texts.copiedText),
        () => (copyStatus.textContent = texts.copyFailedText),
      );
    });
  }

  function show(): void {
    if (dialog.open) return;
    copyStatus.textContent = "";
    dialog.showModal();
    if (platform.isDesktop) void refresh();
  }

  return { dialog, show, refresh };
}
