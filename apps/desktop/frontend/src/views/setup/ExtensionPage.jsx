// Platforms read through the browser extension: declare an account with an explicit
// browser-profile route, then connect and fetch it in three steps.
import { useEffect, useRef, useState } from 'react';
import { AMBER, B, Card, Dot, PrimaryButton, SecondaryButton, StatusLine, Step } from '../../components/setup/blocks.jsx';
import {
  addAnotherText,
  canDeclare,
  chooserProfiles,
  choosingMovesTarget,
  conversationsText,
  declareArgs,
  declareButtonText,
  declareIntro,
  defaultProfileId,
  fetchHint,
  labelPlaceholder,
  profileRoute,
  stepOneTitle,
  stepTwoTitle,
  WORKSPACE_PLACEHOLDER,
  workspaceLabel,
} from '../../lib/setup.js';
import { C, mono } from '../../lib/theme.js';
import { FieldLabel, fieldStyle, GetExtension, Para } from './parts.jsx';

function ProfileChooser({ profiles, selectedId, onChoose }) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
      {profiles.map((p) => {
        const selected = p.profileId === selectedId;
        return (
          <button
            key={p.profileId}
            type="button"
            aria-pressed={selected}
            data-profile={p.profileId}
            onClick={() => onChoose(p.profileId)}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 10,
              textAlign: 'left',
              padding: '8px 12px',
              borderRadius: 8,
              cursor: 'pointer',
              background: selected ? `${C.accent}14` : C.panelRaised,
              border: `1px solid ${selected ? C.accent : C.borderHair}`,
              color: C.text,
              fontSize: 13,
            }}
          >
            <Dot color={p.online ? C.accent : C.textGhost} glow={p.online} />
            <span style={{ fontWeight: 600 }}>{p.label}</span>
            <span style={{ ...mono, fontSize: 11.5, color: C.textFaint }}>{p.profileId}</span>
            <span style={{ marginLeft: 'auto', ...mono, fontSize: 11, color: p.online ? C.accent : C.textFaint }}>
              {p.online ? 'online' : 'offline'}
            </span>
          </button>
        );
      })}
    </div>
  );
}

function DeclareForm({ entry, bridge, profiles, selectedId, onChoose, form, setForm, onDeclare, intro, children }) {
  const ok = canDeclare({ entry, profiles, selectedProfileId: selectedId, workspace: form.workspace });
  const declare = () => {
    if (ok) onDeclare(declareArgs({ entry, workspace: form.workspace, label: form.label, selectedProfileId: selectedId }));
  };
  return (
    <Card>
      <Para style={{ marginTop: 0 }}>{intro}</Para>
      {profiles.length === 0 ? (
        <>
          <Para>Pair the Velto extension first. The browser profile becomes the explicit route for this account.</Para>
          <GetExtension bridge={bridge} label="Get the Chrome extension ↗" />
        </>
      ) : (
        <>
          <FieldLabel>Browser profile — the fetch is sent only to this ID</FieldLabel>
          <ProfileChooser profiles={profiles} selectedId={selectedId} onChoose={onChoose} />
        </>
      )}
      <FieldLabel>Account label (optional)</FieldLabel>
      <input
        value={form.label}
        placeholder={labelPlaceholder(entry)}
        onChange={(e) => setForm({ ...form, label: e.target.value })}
        style={fieldStyle}
      />
      {entry.needsWorkspace ? (
        <>
          <FieldLabel>Workspace (subdomain or URL) — one connection per workspace</FieldLabel>
          <input
            autoFocus
            data-field="workspace"
            value={form.workspace}
            placeholder={WORKSPACE_PLACEHOLDER}
            onChange={(e) => setForm({ ...form, workspace: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === 'Enter') declare();
            }}
            style={fieldStyle}
          />
          {form.workspace.trim() && workspaceLabel(form.workspace) === null ? (
            <div data-workspace-hint="" style={{ marginTop: 6, fontSize: 12, color: AMBER }}>
              One workspace: its subdomain (letters, digits, inner hyphens) or its slack.com address.
            </div>
          ) : null}
        </>
      ) : null}
      <div style={{ display: 'flex', gap: 8, marginTop: 16 }}>
        <PrimaryButton disabled={!ok} onClick={declare}>
          {declareButtonText(entry)}
        </PrimaryButton>
        {children}
      </div>
    </Card>
  );
}

function LabelField({ entry, initialLabel, onSave }) {
  const [text, setText] = useState(initialLabel ?? '');
  return (
    <>
      <FieldLabel>Account label</FieldLabel>
      <input
        value={text}
        placeholder={`e.g. Personal ${entry.label}`}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => onSave(text)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') e.currentTarget.blur();
        }}
        style={{ ...fieldStyle, marginBottom: 10 }}
      />
    </>
  );
}

function Steps({ entry, props, kind, selected, selectedId, listed, choose }) {
  const { bridge, extensionConnected, targetConnectionId, initialLabel, onUpdateLabel, onFetch, state } = props;
  const active = kind === 'active';
  const hint = fetchHint(selected);
  const canFetch = Boolean(selected?.online);
  const route = selected ? profileRoute(selected) : null;
  return (
    <Card>
      <Step n={1} done={Boolean(extensionConnected && selected)} title={stepOneTitle({ extensionConnected, selected })}>
        {extensionConnected ? (
          <>
            <ProfileChooser profiles={listed} selectedId={selectedId} onChoose={choose} />
            {selected ? <Para style={{ marginBottom: 0 }}>Velto will route this onboarding and fetch only to {route}.</Para> : null}
          </>
        ) : (
          <>
            It pairs with this app over a local bridge — nothing goes to the cloud.
            <GetExtension bridge={bridge} label="Get it on the Chrome Web Store ↗" />
          </>
        )}
      </Step>
      <Step n={2} done={active} title={stepTwoTitle(kind)}>
        {targetConnectionId ? (
          <LabelField key={initialLabel ?? ''} entry={entry} initialLabel={initialLabel} onSave={(text) => onUpdateLabel(targetConnectionId, text)} />
        ) : null}
        {active ? (
          <>
            This {entry.label} account is bound to {route ? <B>{route}</B> : 'its Chrome source'}. The profile ID—not its
            friendly label—is the fetch route.
          </>
        ) : (
          <>
            Open <B>{entry.label}</B> in {route ? <B>{route}</B> : 'the selected Chrome profile'}, then click{' '}
            <B>Connect</B> in the Velto popup to use that tab's session.
          </>
        )}
        {entry.needsWorkspace ? (
          <div style={{ marginTop: 8, color: AMBER, fontSize: 12.5 }}>
            Do it in the exact Chrome profile that's signed into this workspace — a different profile (or one without the
            extension) won't see it.
          </div>
        ) : null}
      </Step>
      <Step n={3} done={active} title="Fetch your messages">
        {active ? (
          <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
            <span style={{ color: C.accent }}>✓ {state.count ?? 0} conversations synced</span>
            <SecondaryButton small disabled={!canFetch} onClick={() => onFetch(selectedId)}>
              Fetch again
            </SecondaryButton>
          </div>
        ) : (
          <>
            Hit <B>Fetch</B> in the popup — or trigger it from here:
            <div style={{ display: 'flex', alignItems: 'center', gap: 10, marginTop: 8 }}>
              <PrimaryButton disabled={!canFetch} onClick={() => onFetch(selectedId)}>
                {kind === 'needs_session' ? 'Reconnect & fetch' : 'Fetch now'}
              </PrimaryButton>
              {hint ? <span style={{ fontSize: 12, color: C.textFaint }}>{hint}</span> : null}
            </div>
          </>
        )}
      </Step>
    </Card>
  );
}

export default function ExtensionPage(props) {
  const { entry, state, bridge, profiles = [], initialProfileId, initialLabel, targetConnectionId, onDeclare, onTargetProfile } = props;
  const kind = state?.kind;
  const added = kind !== 'available';
  const [selectedId, setSelectedId] = useState(() => defaultProfileId(initialProfileId, profiles));
  const [form, setForm] = useState({ workspace: '', label: initialLabel ?? '' });
  const [addAnother, setAddAnother] = useState(false);

  // A new initial profile or label from the view replaces the page's own choice.
  const handed = useRef({ initialProfileId, initialLabel });
  // After every draw on purpose: it compares what was handed with what was handed last time.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (handed.current.initialProfileId !== initialProfileId) setSelectedId(defaultProfileId(initialProfileId, profiles));
    if (handed.current.initialLabel !== initialLabel) setForm((f) => ({ ...f, label: initialLabel ?? '' }));
    handed.current = { initialProfileId, initialLabel };
  });
  const only = profiles.length === 1 ? profiles[0].profileId : '';
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a profile that became the only one is chosen once
    if (!selectedId && only) setSelectedId(only);
  }, [selectedId, only]);

  const selected = profiles.find((p) => p.profileId === selectedId);
  const choose = (profileId) => {
    setSelectedId(profileId);
    if (choosingMovesTarget({ added, kind, targetConnectionId })) onTargetProfile(targetConnectionId, profileId);
  };
  const declare = (args) => {
    onDeclare(args);
    setForm({ workspace: '', label: '' });
    setAddAnother(false);
  };
  const formProps = { entry, bridge, profiles, selectedId, onChoose: choose, form, setForm, onDeclare: declare };

  if (!added) return <DeclareForm {...formProps} intro={declareIntro(entry, false)} />;
  if (addAnother) {
    const cancel = () => {
      setAddAnother(false);
      setSelectedId(defaultProfileId(initialProfileId, profiles));
      setForm({ workspace: '', label: initialLabel ?? '' });
    };
    return (
      <DeclareForm {...formProps} intro={declareIntro(entry, true)}>
        <SecondaryButton onClick={cancel}>← Cancel</SecondaryButton>
      </DeclareForm>
    );
  }
  const listed = chooserProfiles({ added, kind, targetConnectionId, selectedProfileId: selectedId, profiles, addAnother });
  const startAnother = () => {
    setAddAnother(true);
    setForm({ workspace: '', label: '' });
    if (profiles.length > 1) setSelectedId('');
  };
  return (
    <>
      {kind === 'needs_session' ? (
        <Card>
          <StatusLine tone="warn">{`${conversationsText(state.count ?? 0)} preserved`}</StatusLine>
          <Para style={{ marginBottom: 0 }}>
            Open Chrome with the Velto extension, then fetch {entry.label} again to attach this account to the current
            browser profile.
          </Para>
        </Card>
      ) : null}
      <Steps entry={entry} props={props} kind={kind} selected={selected} selectedId={selectedId} listed={listed} choose={choose} />
      {kind === 'active' ? (
        <button
          type="button"
          onClick={startAnother}
          style={{
            marginTop: 12,
            width: '100%',
            padding: '10px 0',
            border: `1px dashed ${C.borderHair}`,
            borderRadius: 10,
            background: 'transparent',
            color: C.textMute,
            fontSize: 13,
            cursor: 'pointer',
          }}
        >
          {addAnotherText(entry)}
        </button>
      ) : null}
    </>
  );
}
