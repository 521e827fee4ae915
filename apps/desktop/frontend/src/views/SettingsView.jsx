import { useState } from 'react';
import { McpCard, CliCard, DeveloperCard } from '../components/settings/IntegrationCards.jsx';
import { Section, SettingsButton } from '../components/settings/Section.jsx';
import { PrimaryButton, SecondaryButton } from '../components/setup/blocks.jsx';
import useStore from '../components/useStore.js';
import ViewFrame from '../components/ViewFrame.jsx';
import {
  AUTOSEND_OFF,
  AUTOSEND_ON,
  BUILT_IN_PERSONA,
  INTERVAL_CHOICES,
  MCP_PROGRAM,
  bundleLabel,
  databasePath,
  intervalLabel,
  mcpProgramPath,
  mcpSnippet,
  textsDiffer,
} from '../lib/settings.js';
import { createSettingsModel } from '../lib/settingsView.js';
import { C, fontUi, mono } from '../lib/theme.js';

const field = {
  width: '100%',
  boxSizing: 'border-box',
  background: C.panel,
  border: `1px solid ${C.border}`,
  borderRadius: 8,
  color: C.text,
  fontFamily: fontUi,
  fontSize: 13,
  padding: '8px 10px',
  outline: 'none',
};

const HINTS = {
  persona:
    'Who you are and what matters to you. The on-device model uses this to prioritise and summarise every conversation. Leave blank to use the built-in default.',
  tone: 'Optional style for AI-drafted replies — e.g. “friendly and concise”, “warm but professional”.',
  signature: 'Optional sign-off appended to drafted replies — e.g. your first name.',
  sync:
    'How often Velto pulls new messages on its own. This is a human-paced product — infrequent reads stay well clear of platform detection. For “check now,” tell your agent: it triggers an on-demand sync through the MCP. Applies to the next cycle.',
  autosend:
    'When ON, drafts that Quarn (the MCP agent) approves are sent automatically through the safety guards (rate-limit + anti-broadcast) — without you confirming each one. OFF by default: the approval queue is the safe path. Applies immediately.',
  diagnostics:
    'Zip local logs (activity + request/response trace + a state summary) to your Desktop — send it over to debug, or hand it to your own AI agent. No message content, tokens, or the database are included.',
};

// The drafting persona and style, the sync and agent switches, diagnostics and the agent
// integrations. The texts start from the shell's values and stay as typed until saved.
export default function SettingsView({ triageContext = '', draftTone = '', draftSignature = '', onSaved, onError, bridge }) {
  const [s, model] = useStore(
    () => createSettingsModel({ invoke: (name, args) => bridge.invoke(name, args), onError, onSaved }),
    [bridge],
  );
  const { actions } = model;
  const saved = { triageContext, draftTone, draftSignature };
  const [texts, setTexts] = useState(saved);
  const edit = (name) => (e) => setTexts((t) => ({ ...t, [name]: e.target.value }));
  const dirty = textsDiffer(texts, saved);
  const program = mcpProgramPath(s.paths);

  return (
    <ViewFrame view="settings" title="Settings">
      <Section title="Triage persona" hint={HINTS.persona}>
        <textarea
          aria-label="Triage persona"
          rows={6}
          value={texts.triageContext}
          placeholder={BUILT_IN_PERSONA}
          onChange={edit('triageContext')}
          style={{ ...field, resize: 'vertical', lineHeight: 1.5 }}
        />
        {texts.triageContext === '' ? (
          <div style={{ marginTop: 8 }}>
            <SecondaryButton small onClick={() => setTexts((t) => ({ ...t, triageContext: BUILT_IN_PERSONA }))}>
              Use default as a starting point
            </SecondaryButton>
          </div>
        ) : null}
      </Section>
      <Section title="Draft tone" hint={HINTS.tone}>
        <input aria-label="Draft tone" value={texts.draftTone} placeholder="(optional)" onChange={edit('draftTone')} style={field} />
      </Section>
      <Section title="Draft sign-off" hint={HINTS.signature}>
        <input
          aria-label="Draft sign-off"
          value={texts.draftSignature}
          placeholder="(optional)"
          onChange={edit('draftSignature')}
          style={field}
        />
      </Section>
      <Section title="Background sync" hint={HINTS.sync}>
        <div role="group" aria-label="Background sync" style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
          {INTERVAL_CHOICES.map((m) => (
            <SettingsButton key={m} filled={s.interval === m} aria-pressed={s.interval === m} onClick={() => actions.selectInterval(m)}>
              {intervalLabel(m)}
            </SettingsButton>
          ))}
        </div>
      </Section>
      <Section title="Agent auto-send" hint={HINTS.autosend}>
        <SettingsButton
          data-testid="autosend-toggle"
          filled={s.autosend}
          aria-pressed={s.autosend}
          disabled={s.autosendBusy}
          onClick={actions.toggleAutosend}
        >
          {s.autosend ? AUTOSEND_ON : AUTOSEND_OFF}
        </SettingsButton>
      </Section>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginTop: 26, flexWrap: 'wrap' }}>
        <PrimaryButton disabled={!dirty || s.saving} onClick={() => actions.save(texts)}>
          Save
        </PrimaryButton>
        {s.saved ? <span style={{ ...mono, fontSize: 12, color: C.accent }}>saved ✓</span> : null}
        <span style={{ flex: 1 }} />
        <span data-testid="db-path" style={{ ...mono, fontSize: 11, color: C.textFaint }}>
          stored locally in {databasePath(s.paths)}
        </span>
      </div>
      <Section title="Diagnostics" hint={HINTS.diagnostics}>
        <SecondaryButton
          data-testid="debug-bundle"
          disabled={s.bundle?.busy}
          onClick={actions.exportBundle}
          style={s.bundle?.busy ? { cursor: 'wait' } : undefined}
        >
          {bundleLabel(s.bundle)}
        </SecondaryButton>
      </Section>
      <Section title="Agent Integrations">
        <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(300px, 1fr))', gap: 12, marginTop: 10 }}>
          <McpCard snippet={mcpSnippet(program ?? MCP_PROGRAM)} programPath={program} onOpen={bridge.openUrl} />
          <CliCard />
        </div>
      </Section>
      <Section title="Developer">
        <div style={{ marginTop: 10 }}>
          <DeveloperCard onOpen={bridge.openUrl} />
        </div>
      </Section>
    </ViewFrame>
  );
}
