// Conversations as the views see them, derived from the snapshot on every render.

// The user's own display name: drops self-only conversations and recognises the
// user's own messages where a platform leaves `isFromMe` out.
export const SELF_NAME = 'Me';

const lower = (s) => (typeof s === 'string' ? s.toLowerCase() : '');

// Every conversation of every platform, tagged with its platform key, less those with no
// participants and those whose only participant is the user.
export function candidateConversations(snapshot, selfName = SELF_NAME) {
  const platforms = snapshot && typeof snapshot === 'object' ? snapshot.platforms : null;
  if (!platforms || typeof platforms !== 'object') return [];
  const self = lower(selfName);
  const out = [];
  for (const [platform, data] of Object.entries(platforms)) {
    const conversations = Array.isArray(data?.conversations) ? data.conversations : [];
    for (const c of conversations) {
      if (!c || typeof c !== 'object') continue;
      const participants = Array.isArray(c.participants) ? c.participants : [];
      if (participants.length === 0) continue;
      if (participants.length === 1 && self && lower(participants[0]?.name) === self) continue;
      out.push({ ...c, platform });
    }
  }
  return out;
}

// The Settings view's Slack channel list works on these.
export function slackChannels(candidates) {
  return candidates.filter((c) => c.platform === 'slack' && c.kind === 'feed');
}

export function highlightKey(platform, conversationId) {
  return `${platform}-${conversationId}`;
}
