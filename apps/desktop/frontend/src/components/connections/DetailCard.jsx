// The detail card of one connection: header, source, fetch-via, workspace, label, tag and
// the two-step remove or disconnect.
import { useState } from 'react';
import {
  AMBER,
  TAGS,
  connectionTitle,
  detailSource,
  fetchViaChips,
  firstSyncOf,
  isLocalGoogle,
  rowChip,
  servingProfile,
  sourceTitle,
  tagColor,
  workspaceChips,
} from '../../lib/connections.js';
import { platformColor, platformName } from '../../lib/platforms.js';
import { C, literal, mono } from '../../lib/theme.js';
import PlatformIcon from '../PlatformIcon.jsx';
import { Card, LinkButton, PrimaryButton, SecondaryButton } from '../setup/blocks.jsx';
import { Chip, StatusText, TextButton } from './parts.jsx';

function Line({ label, children }) {
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 14, padding: '9px 0', borderTop: `1px solid ${C.borderSoft}` }}>
      <span style={{ width: 90, flex: 'none', ...mono, fontSize: 11, color: C.textFaint, textTransform: 'uppercase', letterSpacing: 0.8 }}>
        {label}
      </span>
      <span style={{ display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap', fontSize: 13, color: C.text }}>{children}</span>
    </div>
  );
}

function PickChip({ selected, color = C.accent, title, onClick, children, testId }) {
  return (
    <TextButton strong color={selected ? color : C.textMute} title={title} onClick={onClick} data-testid={testId} aria-pressed={selected}>
      {children}
    </TextButton>
  );
}

export default function DetailCard({ connection: c, instances, labels, view, actions, onBack }) {
  const [label, setLabel] = useState(c.label ?? '');
  const stored = c.label ?? '';
  const tag = c.category || null;
  const trimmed = label.trim();
  const title = sourceTitle(c, instances, labels);
  const chip = rowChip(c, { detail: true, firstSync: firstSyncOf(c, view.firstSyncs) });
  const local = isLocalGoogle(c);
  const serving = servingProfile(c);
  const servingOnline = instances.some((r) => r.profileId === serving && r.online === true);
  const source = detailSource(c, instances);
  const via = fetchViaChips(c, instances);
  const workspaces = c.platform === 'slack' ? workspaceChips(c, instances) : [];

  const saveLabel = () => {
    setLabel(trimmed);
    if (trimmed !== stored.trim()) actions.updateConnection(c.id, { label: trimmed || null, category: tag });
  };
  const saveTag = (t) => actions.updateConnection(c.id, { label: trimmed || null, category: t === tag ? null : t });

  return (
    <section data-testid="connection-detail" data-connection-id={c.id}>
      <LinkButton onClick={onBack} style={{ ...mono, fontSize: 12, textDecoration: 'none' }}>
        ← {title}
      </LinkButton>
      <Card>
        <div style={{ display: 'flex', alignItems: 'center', gap: 14 }}>
          <PlatformIcon platform={c.platform} size={34} fallbackColor={platformColor(c.platform)} />
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
              <span data-testid="detail-title" style={{ ...literal, fontSize: 17, fontWeight: 600, color: C.text }}>
                {connectionTitle(c)}
              </span>
              <Chip color={chip.color}>{chip.text}</Chip>
            </div>
            <div style={{ ...literal, marginTop: 3, fontSize: 12.5, color: C.textMute }}>
              {platformName(c.platform)} · {title}
            </div>
          </div>
          {local ? (
            <PrimaryButton disabled={view.detailBusy} onClick={() => actions.resync(c)}>
              {view.detailBusy ? 'Syncing…' : '↻ Re-sync'}
            </PrimaryButton>
          ) : serving !== 'local' && servingOnline ? (
            <PrimaryButton onClick={() => actions.fetch(serving, [c.platform])}>↻ Fetch now</PrimaryButton>
          ) : null}
        </div>
        <div style={{ marginTop: 16 }}>
          <Line label="Source">
            <span style={{ ...literal, color: source.color ?? C.text }}>{source.text}</span>
          </Line>
          {via.length ? (
            <Line label="Fetch via">
              {via.map((v) => (
                <PickChip
                  key={v.profileId}
                  selected={v.serving}
                  onClick={() => (v.serving ? null : actions.setPrimarySource(c.id, v.profileId))}
                >
                  {v.name}
                  {v.serving ? <span style={{ color: C.accent }}> ✓</span> : null}
                </PickChip>
              ))}
            </Line>
          ) : null}
          {c.platform === 'slack' ? (
            <Line label="Workspace">
              {workspaces.length ? (
                workspaces.map((w) => (
                  <PickChip
                    key={w.domain}
                    testId="workspace-chip"
                    selected={w.selected}
                    title={w.tooltip}
                    onClick={() => (w.selected ? null : actions.updateConnection(c.id, { workspaceHint: w.domain }))}
                  >
                    {w.domain}
                    {w.selected ? ' ✓' : ''}
                  </PickChip>
                ))
              ) : c.workspaceHint ? (
                <span style={literal}>{c.workspaceHint}</span>
              ) : (
                <span style={{ color: AMBER }}>none bound — open Slack in the connected Chrome profile, then reopen this card</span>
              )}
            </Line>
          ) : null}
          <Line label="Label">
            <input
              data-testid="detail-label"
              value={label}
              placeholder={`e.g. Work ${platformName(c.platform)}`}
              onChange={(e) => setLabel(e.target.value)}
              onBlur={saveLabel}
              onKeyDown={(e) => (e.key === 'Enter' ? e.currentTarget.blur() : null)}
              style={{
                background: C.bgAlt,
                border: `1px solid ${C.borderHair}`,
                borderRadius: 6,
                color: C.text,
                fontSize: 13,
                padding: '5px 9px',
                width: 240,
                outline: 'none',
              }}
            />
            <span style={{ ...mono, fontSize: 11, color: C.textFaint }}>saves on ↵ / blur</span>
          </Line>
          <Line label="Tag">
            {TAGS.map((t) => (
              <PickChip key={t} testId="tag-chip" selected={t === tag} color={tagColor(t)} onClick={() => saveTag(t)}>
                {t}
              </PickChip>
            ))}
          </Line>
        </div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 10, marginTop: 16 }}>
          <SecondaryButton
            small
            danger
            title={
              local
                ? 'Disconnect this account — reversible, re-add it any time'
                : 'Remove this connection (it stays removed even if the source re-fetches)'
            }
            onClick={() => (local ? actions.disconnect(c) : actions.removeConnection(c))}
          >
            {view.detailArmed ? (local ? 'Click again to disconnect' : 'Click again to remove') : local ? 'Disconnect' : 'Remove connection'}
          </SecondaryButton>
          {view.detailArmed ? <LinkButton onClick={() => actions.armDetail(false)}>cancel</LinkButton> : null}
        </div>
      </Card>
      <StatusText text={view.status} />
    </section>
  );
}
