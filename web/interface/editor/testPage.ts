/** Loads the page's markup into the test document (happy-dom) for interface tests. */
import { readFileSync } from "node:fs";
import { join } from "node:path";

export function loadPageMarkup(): void {
  const html = readFileSync(join(__dirname, "../../index.html"), "utf8");
  const body = html.slice(html.indexOf("<body>") + 6, html.indexOf("</body>"));
  document.body.innerHTML = body;
  const style = document.createElement("style");
  style.textContent = readFileSync(join(__dirname, "../styles.css"), "utf8");
  document.head.append(style);
}
