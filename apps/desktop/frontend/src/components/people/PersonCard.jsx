// One person in the list: name, Contacts dot, chats, latest activity and preview lines.
import { cardLines, chatsNote, inContacts } from '../../lib/people.js';
import { platformColor } from '../../lib/platforms.js';
import { C, mono } from '../../lib/theme.js';
import { timeAgo } from '../../lib/time.js';
import PlatformIcon from '../PlatformIcon.jsx';
import { Dot } from '../setup/blocks.jsx';
import { Faint, panelBox } from './parts.jsx';

export default function PersonCard({ person, now, onOpen }) {
  const chats = chatsNote(person);
  return (
    <button
      type="button"
      data-testid="person-card"
      data-person-id={person.id}
      onClick={onOpen}
      style={{ ...panelBox, display: 'block', width: '100%', textAlign: 'left', padding: '11px 14px', marginTop: 8, cursor: 'pointer', color: C.text, font: 'inherit' }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <span data-testid="person-name" dir="auto" style={{ fontSize: 14, fontWeight: 600 }}>
          {person.displayName || <Faint>Unknown</Faint>}
        </span>
        {inContacts(person) ? (
          <span title="In your Contacts" data-testid="in-contacts" style={{ display: 'inline-flex' }}>
            <Dot color={C.accent} glow={false} size={7} />
          </span>
        ) : null}
        {chats ? <span style={{ ...mono, fontSize: 11.5, color: C.textFaint }}>{chats}</span> : null}
        <span style={{ marginLeft: 'auto', ...mono, fontSize: 11.5, color: C.textFaint }}>
          {person.lastActivityAt ? timeAgo(person.lastActivityAt, now) : ''} ›
        </span>
      </div>
      {cardLines(person).map((line, i) => (
        <div key={i} style={{ display: 'flex', alignItems: 'center', gap: 7, marginTop: 5, fontSize: 12.5, color: line.faint ? C.textFaint : C.textDim }}>
          {line.platform ? <PlatformIcon platform={line.platform} size={13} fallbackColor={platformColor(line.platform)} /> : null}
          <span dir="auto" style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {line.text}
          </span>
          {line.at ? <span style={{ ...mono, fontSize: 11, color: C.textFaint }}>{timeAgo(line.at, now)}</span> : null}
        </div>
      ))}
    </button>
  );
}
