import { activityActor, activityHint, activityTitle } from '../../lib/activity.js';
import { platformColor } from '../../lib/platforms.js';
import { activityLink } from '../../lib/slackLinks.js';
import { C, literal, mono } from '../../lib/theme.js';
import { timeAgo } from '../../lib/time.js';
import PlatformIcon from '../PlatformIcon.jsx';
import { Ago, Clamped, Dot, card } from './parts.jsx';

// One Slack activity item; the whole row opens the message in Slack.
export default function ActivityRow({ row, now, onOpen }) {
  const url = activityLink(row);
  const actor = activityActor(row);
  const title = activityTitle(row);
  return (
    <a
      href={url}
      data-testid="activity-row"
      onClick={(e) => {
        e.preventDefault();
        onOpen(url);
      }}
      style={card({ display: 'block', textDecoration: 'none', color: 'inherit', background: row.isUnread ? C.panelRaised : C.panel })}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 0 }}>
        <Dot color={row.isUnread ? C.accent : C.textGhost} />
        <PlatformIcon platform="slack" size={15} fallbackColor={platformColor('slack')} />
        <span data-testid="activity-title" style={{ ...literal, fontSize: 13, color: C.text, fontWeight: row.isUnread ? 600 : 400, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {title.before}
          <span dir="auto">{title.name}</span>
          {title.after}
        </span>
        {actor ? (
          <span style={{ fontSize: 12.5, color: C.textMute, whiteSpace: 'nowrap' }}>
            · <span dir="auto">{actor}</span>
          </span>
        ) : null}
        <span style={{ flex: 1 }} />
        <Ago>{timeAgo(row.feedTs, now)}</Ago>
      </div>
      {row.text ? <Clamped text={row.text} /> : <Clamped faint text="Open in Slack to view this activity" />}
      <div style={{ marginTop: 6, ...mono, fontSize: 10.5, color: C.textGhost }}>{activityHint(row)}</div>
    </a>
  );
}
