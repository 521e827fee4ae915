import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

// The lint's one-way imports, on sources that exist only here: a file of each layer
// importing from each other one.
const cases = [
  { file: 'src/lib/probe.js', from: '../components/Pill.jsx', refused: true },
  { file: 'src/lib/probe.js', from: '../views/InboxView.jsx', refused: true },
  { file: 'src/lib/deep/probe.js', from: '../../components/setup/blocks.jsx', refused: true },
  { file: 'src/components/probe.jsx', from: '../views/InboxView.jsx', refused: true },
  { file: 'src/components/people/probe.jsx', from: '../../views/PeopleView.jsx', refused: true },
  { file: 'src/lib/probe.js', from: './time.js', refused: false },
  { file: 'src/lib/probe.js', from: '../testing/fakeBridge.js', refused: false },
  { file: 'src/components/probe.jsx', from: '../lib/time.js', refused: false },
  { file: 'src/components/people/probe.jsx', from: '../setup/blocks.jsx', refused: false },
  { file: 'src/views/probe.jsx', from: '../components/Pill.jsx', refused: false },
  { file: 'src/views/probe.jsx', from: '../lib/time.js', refused: false },
];

describe('the layers of the page', () => {
  const eslint = new ESLint({ cwd: import.meta.dirname + '/..' });

  it.each(cases)('$file importing $from: refused $refused', async ({ file, from, refused }) => {
    const [result] = await eslint.lintText(`import x from '${from}';\nexport default x;\n`, { filePath: file });
    const found = result.messages.filter((m) => m.ruleId === 'no-restricted-imports');
    expect(found.length).toBe(refused ? 1 : 0);
    expect(result.messages.filter((m) => m.ruleId !== 'no-restricted-imports')).toEqual([]);
  });
});
