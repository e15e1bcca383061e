// The page's entry point.
import { isDesktop } from "./shell";

document.documentElement.dataset.desktop = String(isDesktop);
