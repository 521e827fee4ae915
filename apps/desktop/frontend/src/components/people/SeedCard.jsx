// The Contacts seeding card at the top of the list, in its four states.
import { moreMatches, sampleHandle, seedFromLine, seedMatchLine, seedState } from '../../lib/people.js';
import { C, mono } from '../../lib/theme.js';
import FullDiskAccessCard from '../FullDiskAccessCard.jsx';
import { AMBER, Card, Dot, PrimaryButton, SecondaryButton } from '../setup/blocks.jsx';
import { TextLink } from './parts.jsx';

function Title({ mark, color, children }) {
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 9, color: C.text, fontWeight: 600, fontSize: 14 }}>
      <span style={{ color, fontSize: 16 }}>{mark}</span>
      {children}
    </div>
  );
}

const Restart = ({ onClick }) => <SecondaryButton onClick={onClick}>↻ Quit &amp; reopen Velto</SecondaryButton>;
const row = { display: 'flex', alignItems: 'center', gap: 10, marginTop: 12 };

function Matches({ preview, state, actions }) {
  const samples = Array.isArray(preview.samples) ? preview.samples : [];
  const more = moreMatches(preview);
  return (
    <Card style={{ padding: '14px 18px' }}>
      <div data-seed-state="matches" style={{ display: 'flex', alignItems: 'center', gap: 14 }}>
        <div style={{ flex: 1 }}>
          <Title mark="✦" color={C.accent}>{seedMatchLine(preview)}</Title>
          <div style={{ ...mono, fontSize: 11.5, color: C.textFaint, marginTop: 3 }}>{seedFromLine(preview)}</div>
        </div>
        <PrimaryButton disabled={state.busy === 'apply'} onClick={actions.apply}>
          {state.busy === 'apply' ? 'Naming…' : `Name them (${preview.matchedHandles})`}
        </PrimaryButton>
      </div>
      {samples.length > 0 ? (
        <div style={{ marginTop: 8 }}>
          <TextLink onClick={actions.toggleReview}>{state.reviewOpen ? '▾ hide matches' : '▸ review matches'}</TextLink>
          {state.reviewOpen ? (
            <div data-testid="seed-samples" style={{ maxHeight: 200, overflowY: 'auto', marginTop: 6, ...mono, fontSize: 11.5 }}>
              {samples.map((s) => (
                <div key={s.handle} style={{ display: 'flex', gap: 8, padding: '2px 0' }}>
                  <span style={{ color: C.textFaint, minWidth: 64 }}>{s.platform}</span>
                  <span style={{ color: C.textDim }}>{sampleHandle(s.handle)}</span>
                  <span style={{ color: C.textFaint }}>→</span>
                  <span dir="auto" style={{ color: C.text }}>
                    {s.contact}
                  </span>
                </div>
              ))}
              {more ? <div style={{ color: C.textFaint, padding: '2px 0' }}>{more}</div> : null}
            </div>
          ) : null}
        </div>
      ) : null}
    </Card>
  );
}

// state: the seeding card store's state; actions: its enable, apply, rescan, disconnect, restart, toggleReview.
export default function SeedCard({ state, actions, bridge }) {
  const { status, preview } = state;
  const kind = seedState(status, preview);
  if (kind === 'hidden') return null;
  if (kind === 'matches') return <Matches preview={preview} state={state} actions={actions} />;
  if (kind === 'synced') {
    return (
      <div data-seed-state="synced" style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 14, ...mono, fontSize: 12, color: C.textDim }}>
        <Dot color={C.accent} glow={false} size={7} />
        <span>Synced with Contacts · {status.contactsLoaded ?? 0} contacts</span>
        <TextLink onClick={actions.rescan}>re-scan</TextLink>
        <span style={{ color: C.textFaint }}>·</span>
        <TextLink title="Stop reading Contacts (reversible; keeps already-named people)" onClick={actions.disconnect}>
          disconnect
        </TextLink>
      </div>
    );
  }
  if (kind === 'unreadable') {
    return (
      <Card>
        <div data-seed-state="unreadable">
          <Title mark="◇" color={AMBER}>Contacts not reachable</Title>
          <div style={{ marginTop: 6 }}>
            Velto can't read your Contacts yet. If you just granted Full Disk Access, macOS only applies it after a restart — quit &amp; reopen to pick it up.
          </div>
          <FullDiskAccessCard bridge={bridge} />
          <div style={row}>
            <Restart onClick={actions.restart} />
          </div>
        </div>
      </Card>
    );
  }
  return (
    <Card>
      <div data-seed-state="off">
        <Title mark="◇" color={C.accent}>Name everyone from your Contacts</Title>
        <div style={{ marginTop: 6 }}>
          Match handles to your macOS Contacts so people show their real names — runs on this Mac, nothing uploaded.
        </div>
        {state.needsFda && !status.available ? <FullDiskAccessCard bridge={bridge} /> : null}
        <div style={row}>
          <PrimaryButton disabled={state.busy === 'enable'} onClick={actions.enable}>
            {state.busy === 'enable' ? 'Enabling…' : 'Enable Contacts'}
          </PrimaryButton>
          {state.needsFda ? <Restart onClick={actions.restart} /> : null}
          <span style={{ marginLeft: 'auto', ...mono, fontSize: 11.5, color: C.textFaint }}>reversible · all local</span>
        </div>
      </div>
    </Card>
  );
}
