// The page's lint: ESLint's recommended rules, React's, the rules of hooks and the one-way
// imports of the page's folders. `npm run lint` fails on any error or warning.
import js from '@eslint/js';
import react from 'eslint-plugin-react';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';

// Refuses imports from the folders above a layer, however far up the relative path goes.
function layerRule(above, layer) {
  return {
    patterns: [
      {
        group: above.map((folder) => `**/${folder}/**`),
        message: `${layer} sits below ${above.map((f) => `${f}/`).join(' and ')}: move what both need down.`,
      },
    ],
  };
}

export default [
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  {
    files: ['**/*.{js,jsx,mjs}'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      parserOptions: { ecmaFeatures: { jsx: true } },
      globals: { ...globals.browser, ...globals.node, __VELTO_BUILD_ID__: 'readonly' },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    settings: { react: { version: 'detect' } },
    plugins: { react, 'react-hooks': reactHooks },
    rules: {
      ...react.configs.flat.recommended.rules,
      ...react.configs.flat['jsx-runtime'].rules,
      ...reactHooks.configs.flat.recommended.rules,
      'react-hooks/exhaustive-deps': 'error',
      // The page is plain JavaScript without PropTypes; React 19 no longer checks them.
      'react/prop-types': 'off',
      // The views read the clock while drawing on purpose (relative times, the 30-day window),
      // redrawn by the shell's tick; nothing memoizes components behind the page's back.
      'react-hooks/purity': 'off',
      // Apostrophes and quotes are the page's wording; only the characters that betray a typo.
      'react/no-unescaped-entities': ['error', { forbid: ['>', '}'] }],
      // Leaving fields out of an object by destructuring them beside a rest element.
      'no-unused-vars': ['error', { ignoreRestSiblings: true }],
    },
  },
  // The page's layers import one way: lib/ below components/ below views/.
  {
    files: ['src/lib/**'],
    rules: { 'no-restricted-imports': ['error', layerRule(['components', 'views'], 'lib/')] },
  },
  {
    files: ['src/components/**'],
    rules: { 'no-restricted-imports': ['error', layerRule(['views'], 'components/')] },
  },
  {
    // Tables of test cases hold elements that are each drawn alone, never as a list.
    files: ['**/*.test.{js,jsx}'],
    rules: { 'react/jsx-key': 'off' },
  },
];
