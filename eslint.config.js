// The page's scripts and the browser tests: ES modules, the recommended
// rules, and no variable left unused or undeclared.
import js from "@eslint/js";
import globals from "globals";

export default [
  {ignores: ["node_modules/**", "build*/**"]},
  js.configs.recommended,
  {
    files: ["ui/**/*.js"],
    languageOptions: {sourceType: "module", globals: {...globals.browser}},
  },
  // The bridge is injected as a plain script before the page's modules; the
  // developer pages use the global it leaves.
  {files: ["ui/bridge.js"], languageOptions: {sourceType: "script"}},
  {files: ["ui/dev/**/*.js"], languageOptions: {globals: {qmm: "readonly"}}},
  {
    files: ["tests/browser/**/*.mjs", "eslint.config.js"],
    languageOptions: {sourceType: "module", globals: {...globals.node, ...globals.browser}},
  },
  {
    rules: {
      "no-unused-vars": ["error", {argsIgnorePattern: "^_", caughtErrors: "none"}],
    },
  },
];
