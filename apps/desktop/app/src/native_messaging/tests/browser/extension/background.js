// Connects to the host, says hello, delivers one small document and echoes every frame the
// host sends back as an "activity" message, so the test reads the replies in activity.jsonl.
const profile = { id: "e2e-work", name: "E2E Work" };
const port = chrome.runtime.connectNative("com.velto.bridge");

port.onMessage.addListener((message) => {
  if (message.type === "keepalive") return;
  port.postMessage({ type: "activity", action: "e2e:received", received: message, _profile: profile });
});

port.postMessage({ type: "hello", protocol: 1, _profile: profile, version: "0.0.1" });
port.postMessage({
  type: "data",
  _profile: profile,
  version: "0.0.1",
  platforms: {
    slack: {
      accounts: [{ id: "U1", platformUserId: "U1", username: "me", chromeProfileId: "local" }],
      conversations: [
        {
          conversationId: "C-e2e",
          accountId: "U1",
          conversationType: "dm",
          name: "Ada",
          lastActivityAt: "2026-01-02T10:00:01+00:00",
          unreadCount: 1,
          participants: [{ id: "U2", name: "Ada" }],
          lastMessage: { text: "see you", timestamp: "2026-01-02T10:00:01+00:00" },
          messages: [
            { id: "m1", senderId: "U2", senderName: "Ada", text: "hello", timestamp: "2026-01-02T10:00:00+00:00", type: "text" },
            { id: "m2", senderId: "U2", senderName: "Ada", text: "see you", timestamp: "2026-01-02T10:00:01+00:00", type: "text" },
          ],
        },
      ],
    },
  },
});
