import { describe, expect, test } from 'vitest';
import { SELF_NAME, candidateConversations, highlightKey, slackChannels } from './conversations.js';

const snapshot = {
  platforms: {
    slack: {
      accounts: [],
      conversations: [
        { conversationId: 'C1', kind: 'feed', participants: [{ id: 'U1', name: 'general' }] },
        { conversationId: 'D1', participants: [{ id: 'U2', name: 'Ana' }] },
        { conversationId: 'SELF', participants: [{ id: 'U0', name: SELF_NAME.toUpperCase() }] },
      ],
    },
    imessage: {
      accounts: [],
      conversations: [
        { conversationId: 'nobody', participants: [] },
        { conversationId: 'nofield' },
        {
          conversationId: 'group',
          participants: [{ id: 'a', name: SELF_NAME }, { id: 'b', name: 'Bo' }],
        },
      ],
    },
    zimo: {},
  },
};

describe('candidate conversations', () => {
  test('tags each with its platform and drops empty and self-only ones', () => {
    const got = candidateConversations(snapshot);
    expect(got.map((c) => `${c.platform}/${c.conversationId}`)).toEqual([
      'slack/C1', 'slack/D1', 'imessage/group',
    ]);
  });

  test('leaves the snapshot untouched', () => {
    candidateConversations(snapshot);
    expect(snapshot.platforms.slack.conversations[0].platform).toBeUndefined();
  });

  test.each([null, undefined, {}, { platforms: null }, { platforms: 'x' }])('no platforms: %j', (s) => {
    expect(candidateConversations(s)).toEqual([]);
  });

  test('slack channels are the slack feeds', () => {
    expect(slackChannels(candidateConversations(snapshot)).map((c) => c.conversationId)).toEqual(['C1']);
  });

  test('highlight key', () => {
    expect(highlightKey('slack', 'C1')).toBe('slack-C1');
  });
});
