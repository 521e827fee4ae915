import { useState } from 'react';
import { channelTitle, defaultChannelsToggle, groupChannels, nextPref } from '../lib/settings.js';
import { C, mono } from '../lib/theme.js';
import Pill from './Pill.jsx';
import { Card, LinkButton } from './setup/blocks.jsx';

function ChannelRow({ channel, onSetPref }) {
  const important = channel.pref === 'important';
  const muted = channel.pref === 'muted';
  return (
    <div
      data-channel={channel.conversationId}
      style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '6px 0', borderTop: `1px solid ${C.borderSoft}` }}
    >
      <span style={{ flex: 1, ...mono, fontSize: 12.5, color: C.text, overflow: 'hidden', textOverflow: 'ellipsis' }}>
        {channelTitle(channel)}
      </span>
      <Pill
        active={important}
        color={important ? C.accent : C.textDim}
        title={important ? undefined : 'Always show in inbox'}
        onClick={() => onSetPref(channel, nextPref(channel, 'important'))}
      >
        {important ? '★ Important' : '☆ Star'}
      </Pill>
      <Pill
        active={muted}
        color={muted ? C.urgent : C.textDim}
        title={muted ? undefined : 'Hide from inbox'}
        onClick={() => onSetPref(channel, nextPref(channel, 'muted'))}
      >
        {muted ? '🔇 Muted' : 'Mute'}
      </Pill>
    </div>
  );
}

function Group({ label, channels, onSetPref }) {
  if (channels.length === 0) return null;
  return (
    <div data-channel-group={label} style={{ marginTop: 12 }}>
      <div style={{ ...mono, fontSize: 11, color: C.textMute, marginBottom: 4 }}>
        {label} · {channels.length}
      </div>
      {channels.map((c) => (
        <ChannelRow key={c.conversationId} channel={c} onSetPref={onSetPref} />
      ))}
    </div>
  );
}

// The Slack feed channels with their preferences; nothing without any.
export default function SlackChannelList({ channels, onSetPref }) {
  const [open, setOpen] = useState(false);
  if (!channels || channels.length === 0) return null;
  const { important, muted, rest } = groupChannels(channels);
  return (
    <div data-testid="slack-channels" style={{ paddingBottom: 40 }}>
      <Card style={{ marginTop: 0 }}>
        <div style={{ fontSize: 14, fontWeight: 600, color: C.text }}>Slack channels</div>
        <div style={{ fontSize: 12.5, marginTop: 4 }}>
          Channels are muted from the inbox by default — star the few you always want to see, mute the noisy ones.
        </div>
        <Group label="Important" channels={important} onSetPref={onSetPref} />
        <Group label="Muted" channels={muted} onSetPref={onSetPref} />
        {rest.length > 0 ? (
          <div style={{ marginTop: 12 }}>
            <LinkButton onClick={() => setOpen(!open)}>{defaultChannelsToggle(open, rest.length)}</LinkButton>
            {open ? rest.map((c) => <ChannelRow key={c.conversationId} channel={c} onSetPref={onSetPref} />) : null}
          </div>
        ) : null}
      </Card>
    </div>
  );
}
