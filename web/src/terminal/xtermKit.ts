// xterm.js and the add-ons every pane uses, fetched as a module of its own the first time a pane is
// shown: the page's start-up script stays the size it was without terminals.
export { Terminal } from "@xterm/xterm";
export { FitAddon } from "@xterm/addon-fit";
export { WebLinksAddon } from "@xterm/addon-web-links";
export { ClipboardAddon } from "@xterm/addon-clipboard";
