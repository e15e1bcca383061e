/// <reference types="vite/client" />
/**
 * The tool catalog and the agent guide as the dialog shows them, taken at build time from the
 * single sources in resources/ (the build writes the catalog as compact JSON parsed on load).
 */
import tools from "../../resources/tools.json";
import guide from "../../resources/AGENTS.md?raw";

export interface CatalogTool {
  readonly name: string;
  readonly description: string;
}

export const toolCatalog: readonly CatalogTool[] = tools;
export const agentGuide: string = guide;
