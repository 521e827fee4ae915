// One browser profile: its heading with Ping, Reload and Fetch, the label line and its rows.
import { useRef, useState } from 'react';
import { profileDisplayName, timeAgoText } from '../../lib/connections.js';
import { C, mono } from '../../lib/theme.js';
import ConnectionRow from './ConnectionRow.jsx';
import { Empty, Heading, TextButton } from './parts.jsx';

function LabelField({ initial, onSave, onCancel }) {
  const [value, setValue] = useState(initial);
  // Enter saves and closes the field; the blur that may follow must not save again.
  const done = useRef(false);
  const finish = (save) => {
    if (done.current) return;
    done.current = true;
    if (save) onSave(value);
    else onCancel();
  };
  return (
    <input
      autoFocus
      data-testid="profile-label-input"
      value={value}
      placeholder="label this profile (e.g. Work)"
      onChange={(e) => setValue(e.target.value)}
      onBlur={() => finish(true)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(true);
        else if (e.key === 'Escape') finish(false);
      }}
      style={{
        background: C.bgAlt,
        border: `1px solid ${C.borderHair}`,
        borderRadius: 6,
        color: C.text,
        ...mono,
        fontSize: 12,
        padding: '4px 8px',
        width: 260,
        outline: 'none',
      }}
    />
  );
}

export default function ProfileSection({ profile, instances, labels, view, actions, now }) {
  const { profileId, instance, connections, fetchPlatforms } = profile;
  const online = instance?.online === true;
  const name = profileDisplayName(profileId, instances, labels);
  const seen = online ? '' : timeAgoText(instance?.lastSeen, now);
  const detail = [profileId, instance?.version ? `v${instance.version}` : '', seen ? `· ${seen}` : '']
    .filter(Boolean)
    .join(' ');
  const armed = view.armedRemove === profileId;
  const bare = name === profileId;
  return (
    <section data-profile-section={profileId}>
      <Heading
        testId="profile-heading"
        label={`Chrome browser · ${name}`}
        dot={online ? C.accent : C.textFaint}
        dotTitle={online ? 'connected' : 'offline'}
        detail={detail}
        right={
          <>
            <TextButton strong disabled={!online} onClick={() => actions.ping(profileId)}>
              Ping
            </TextButton>
            <TextButton
              strong
              disabled={!online}
              title="chrome.runtime.reload() — re-reads the unpacked build from disk"
              onClick={() => actions.reloadExtension(profileId)}
            >
              ⟳ Reload
            </TextButton>
            <TextButton
              strong
              disabled={!online || fetchPlatforms.length === 0}
              onClick={() => actions.fetch(profileId, fetchPlatforms)}
            >
              ↻ Fetch
            </TextButton>
          </>
        }
      />
      <div style={{ display: 'flex', alignItems: 'center', gap: 10, margin: '0 0 8px 14px', minHeight: 26 }}>
        {view.editingProfile === profileId ? (
          <LabelField
            initial={labels?.[profileId] ?? ''}
            onSave={(text) => actions.saveProfileLabel(profileId, text)}
            onCancel={actions.cancelEdit}
          />
        ) : (
          <>
            {bare ? (
              <TextButton
                strong
                color={C.accent}
                title="Give this browser a name so you can tell it apart (Work, Personal, …)"
                onClick={() => actions.editProfile(profileId)}
              >
                ✎ Name this browser
              </TextButton>
            ) : (
              <TextButton title="Rename this source" onClick={() => actions.editProfile(profileId)}>
                ✎ rename
              </TextButton>
            )}
            <TextButton
              title="Forget this browser as a source. Its connections stay (marked reconnect) and messages are kept — reconnect the browser to re-bind."
              onClick={() => actions.forgetProfile(profileId)}
            >
              ✕ forget browser
            </TextButton>
            <TextButton
              color={armed ? C.urgent : C.textMute}
              strong={armed}
              title={
                armed
                  ? 'This permanently deletes the connections only this browser fulfills, and their messages.'
                  : 'Remove this browser AND delete the connections it solely fulfills, with their messages. Destructive.'
              }
              onClick={() => actions.removeProfile(profileId)}
            >
              {armed ? '⚠ click again — deletes its connections + messages' : '🗑 remove + data'}
            </TextButton>
          </>
        )}
      </div>
      {connections.length ? (
        connections.map((c) => <ConnectionRow key={c.id} connection={c} instances={instances} onOpen={actions.chooseConnection} />)
      ) : (
        <Empty>No connections in this browser yet — use “Add connection” above, then Fetch.</Empty>
      )}
    </section>
  );
}
