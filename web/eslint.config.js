import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

// The page's layers, lowest first: each folder imports only the folders it lists. Test helpers
// (`testing/`) are for tests alone.
const LAYERS = {
  platform: [],
  core: ["platform"],
  ui: ["platform", "core"],
  terminal: ["platform", "core", "ui"],
  updates: ["platform", "core", "ui"],
  setup: ["platform", "core", "ui", "terminal"],
  screens: ["platform", "core", "ui", "terminal", "updates", "setup"],
  shell: ["platform", "core", "ui", "terminal", "updates", "setup", "screens"],
};
const FOLDERS = [...Object.keys(LAYERS), "testing"];
const TESTS = ["**/*.test.{ts,tsx}"];

function layerRule(layer, allowTesting) {
  const allowed = new Set([layer, ...LAYERS[layer], ...(allowTesting ? ["testing"] : [])]);
  const forbidden = FOLDERS.filter((folder) => !allowed.has(folder));
  return {
    "no-restricted-imports": [
      "error",
      {
        patterns: [
          {
            regex: `^(\\.\\./)+(${forbidden.join("|")})(/|$)`,
            message: `${layer}/ may import only ${[...allowed].join(", ")} (see src/README.md).`,
          },
        ],
      },
    ],
  };
}

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  {
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    files: ["**/*.{ts,tsx}"],
    languageOptions: { ecmaVersion: 2022, globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
    },
  },
  ...Object.keys(LAYERS).flatMap((layer) => [
    { files: [`src/${layer}/**/*.{ts,tsx}`], ignores: TESTS, rules: layerRule(layer, false) },
    { files: [`src/${layer}/**/*.test.{ts,tsx}`], rules: layerRule(layer, true) },
  ]),
);
