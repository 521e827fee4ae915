// The catalogue entries of the server's own tools, in catalogue order, as agents read
// them: name, description and input schema, letter for letter. The kernel's capabilities
// are described by the kernel itself.
#include "catalogue.h"

namespace velto_mcp {

// Gives the text that local_tool_descriptors parses anew on each call. tools_list then goes
// through the entries in this order and drops those that the kernel registry holds or that have no
// route, so a name here must match its route letter for letter: a misspelt one disappears from the
// list without an error. Each entry needs a string "name", which is read before anything else.
// Descriptions also point to other tools by name, as get_messages does to pull_conversation, so a
// rename has to be carried through the whole text.
std::string_view local_catalogue_text() {
  // The json delimiter is needed because the descriptions contain a closing parenthesis followed
  // by a quote, as in "Max rows (default 50)", which would end a plain raw string there. Nothing
  // inside is escaped by C++, so a backslash would reach the JSON parser as written. The literal
  // lives as long as the program, so the returned view stays valid. Defaults and choices such as
  // "important | muted | default" are prose in the descriptions, not schema keywords, so checking
  // a call against the schema does not enforce them.
  return R"json([
  {
    "name": "list_conversations",
    "description": "List conversations across platforms, most recently active first (excluded threads omitted). Each row includes participants (ids, usernames, avatars, profile URLs when known), status, and needsReply. needsReply is true only when the latest stored message is incoming, at most 30 days old, and not already handled/read/snoozed. Older conversations remain searchable. Optionally filter by platform.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "platform": {
          "type": "string",
          "description": "Filter to one platform (slack, linkedin, instagram, tinder, imessage, x, zimo, email)"
        },
        "limit": {
          "type": "integer",
          "description": "Max rows (default 50)"
        }
      }
    }
  },
  {
    "name": "list_events",
    "description": "List Google Calendar events (the time axis), soonest first, with attendees, RSVP status, and meeting join link. Cancelled events are excluded. Use a UTC-millis window to scope (e.g. now → +7 days) to see who you're meeting and when.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "fromMs": {
          "type": "integer",
          "description": "Start of window, epoch millis UTC (default 0 = no lower bound)"
        },
        "toMs": {
          "type": "integer",
          "description": "End of window, epoch millis UTC (default none)"
        },
        "limit": {
          "type": "integer",
          "description": "Max events (default 100)"
        }
      }
    }
  },
  {
    "name": "ignore_conversation",
    "description": "Durably ignore one conversation. It disappears from Velto's default UI/agent reads, while its current local data remains. The exclusion tombstone blocks all future producer and MCP ingestion for this platform + conversationId. Reversible with mark_conversation(status='inbox').",
    "inputSchema": {
      "type": "object",
      "properties": {
        "platform": {
          "type": "string"
        },
        "conversationId": {
          "type": "string",
          "description": "Immutable conversation id returned by list_conversations"
        }
      },
      "required": [
        "platform",
        "conversationId"
      ]
    }
  },
  {
    "name": "purge_conversation",
    "description": "Immediately and permanently purge one conversation's current local messages/raw payload, conversation row, membership links, and unreferenced non-contact People. This same call also writes the durable ignore tombstone, so future syncs cannot re-import it. No second MCP confirmation is required; use only after explicit user intent.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "platform": {
          "type": "string"
        },
        "conversationId": {
          "type": "string",
          "description": "Immutable conversation id returned by list_conversations"
        }
      },
      "required": [
        "platform",
        "conversationId"
      ]
    }
  },
  {
    "name": "set_channel_pref",
    "description": "Curate a channel for the user: 'important' (always surface, even when quiet), 'muted' (drop from the inbox and from list_recent_messages/get_new_messages, but keep syncing), or 'default' (clear). Use this to *determine* what matters — e.g. star a channel the user is regularly @'d in, mute a noisy one they never engage with. Reflected in the desktop UI.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "platform": {
          "type": "string"
        },
        "conversationId": {
          "type": "string"
        },
        "pref": {
          "type": "string",
          "description": "important | muted | default"
        }
      },
      "required": [
        "platform",
        "conversationId",
        "pref"
      ]
    }
  },
  {
    "name": "get_channel_prefs",
    "description": "List every non-default channel pref (important/muted) so you can see what's already curated before proposing changes.",
    "inputSchema": {
      "type": "object",
      "properties": {}
    }
  },
  {
    "name": "list_activity",
    "description": "Slack's real Activity inbox — typed mentions, DMs, thread replies, reactions, and app messages in event order. Use this before scanning conversations when deciding what currently needs the user's attention. Filters match Slack's All / DMs / Mentions / Threads views.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "view": {
          "type": "string",
          "description": "all | dms | mentions | threads (default: all)"
        },
        "limit": {
          "type": "integer",
          "description": "Max events (default 100, max 500)"
        }
      }
    }
  },
  {
    "name": "expand_activity_item",
    "description": "Deepen one Activity event through its provider-specific resolver. Slack hydrates the exact referenced message, then chooses thread replies or a bounded conversation window based on whether the event is a thread update, mention, reaction, DM, or app message. Async: wait a few seconds, then call get_messages with the returned conversationId. The generic tool contract is intentionally reusable by a future Microsoft Teams resolver.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "activityId": {
          "type": "string",
          "description": "Stable id returned by list_activity"
        },
        "depth": {
          "type": "string",
          "description": "focused (default) | conversation"
        }
      },
      "required": [
        "activityId"
      ]
    }
  },
  {
    "name": "list_later",
    "description": "The Slack 'Later' (saved-items) list — messages the user saved for later, with their to-do state. Returns entries keyed by (conversationId=channel, ts) with the saved message's text/sender hydrated when synced. Filter by tab to answer 'what's on my Slack to-do'.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "tab": {
          "type": "string",
          "description": "in_progress | completed | archived (default: all)"
        }
      }
    }
  },
  {
    "name": "save_to_later",
    "description": "Propose saving a Slack message to Later (saved.add) — approval-gated (the human approves on the desktop). conversationId = the Slack channel id, ts = the message timestamp.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "conversationId": {
          "type": "string",
          "description": "Slack channel id (C…/D…/G…)"
        },
        "ts": {
          "type": "string",
          "description": "The message timestamp to save"
        }
      },
      "required": [
        "conversationId",
        "ts"
      ]
    }
  },
  {
    "name": "mark_later_done",
    "description": "Propose marking a Slack Later entry done (saved.update mark=completed) — approval-gated. conversationId = channel id, ts = the saved message timestamp.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "conversationId": {
          "type": "string",
          "description": "Slack channel id"
        },
        "ts": {
          "type": "string",
          "description": "The saved message timestamp"
        }
      },
      "required": [
        "conversationId",
        "ts"
      ]
    }
  },
  {
    "name": "get_messages",
    "description": "Get the messages in a conversation, oldest first. Velto keeps only a preview (the latest message) for most browser conversations until they're pulled — if this returns just one message, call pull_conversation first to fetch the full thread, then get_messages again.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "platform": {
          "type": "string"
        },
        "conversationId": {
          "type": "string"
        },
        "limit": {
          "type": "integer",
          "description": "Max messages (default 200)"
        }
      },
      "required": [
        "platform",
        "conversationId"
      ]
    }
  },
  {
    "name": "refetch",
    "description": "Force a fresh sync of a whole platform through the browser that owns it — pick up brand-new conversations/messages now instead of waiting for the periodic auto-sync. Async: wait a few seconds, then poll get_new_messages.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "platform": {
          "type": "string",
          "description": "slack | linkedin | instagram | tinder | zimo"
        }
      },
      "required": [
        "platform"
      ]
    }
  },
  {
    "name": "pull_conversation",
    "description": "Fetch a conversation's FULL message thread on demand, through the browser that owns it. Velto monitors the present (previews + new messages) rather than deep-syncing every thread, so use this to go deeper into a specific conversation when you (or the user) actually need its history. Async: it asks the extension to pull the thread into the store — wait a few seconds, then call get_messages to read the deepened thread.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "platform": {
          "type": "string",
          "description": "slack | linkedin | instagram | tinder | x | zimo"
        },
        "conversationId": {
          "type": "string"
        }
      },
      "required": [
        "platform",
        "conversationId"
      ]
    }
  },
  {
    "name": "pull_dm_with_person",
    "description": "Pull the Slack DM thread with a specific user (by Slack user id, e.g. U0ABC123) on demand — even a read or closed 1:1 that isn't in the normal sync (Velto only carries your open DMs). Async: wait a few seconds, then get_messages / list_conversations to read it. Great for 'what did I discuss with <person>' second-brain lookups.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "userId": {
          "type": "string",
          "description": "Slack user id, e.g. U0ABC123"
        },
        "workspaceHint": {
          "type": "string",
          "description": "Optional workspace subdomain if the user is in multiple"
        }
      },
      "required": [
        "userId"
      ]
    }
  },
  {
    "name": "search",
    "description": "Substring search across all message text, most recent first.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "query": {
          "type": "string"
        },
        "limit": {
          "type": "integer",
          "description": "Max hits (default 50)"
        }
      },
      "required": [
        "query"
      ]
    }
  },
  {
    "name": "list_recent_messages",
    "description": "The transient incoming window: recent messages across platforms, newest first. Excludes broadcast channels (the firehose) by default. This is what to read to reason about what just came in — Velto does NOT hold the full workspace; ask a bot endpoint (see list_endpoints) to gather deeper context. For idempotent 'only what's new since I last checked' consumption, use get_new_messages instead.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "platform": {
          "type": "string"
        },
        "includeFeeds": {
          "type": "boolean",
          "description": "Include broadcast channels (default false)"
        },
        "since": {
          "type": "string",
          "description": "Only messages sent at/after this ISO-8601 timestamp (by platform send time)"
        },
        "limit": {
          "type": "integer",
          "description": "Max messages (default 50)"
        }
      }
    }
  },
  {
    "name": "get_new_messages",
    "description": "Incremental message stream for agents: returns messages ingested since an opaque `cursor`, in ingestion order, plus a new `cursor` to pass back next time. This is how you consume Velto as a STREAM without reprocessing — persist the cursor, poll on your own cadence (e.g. hourly / daily), act only on what's new. First call (no cursor) returns the latest window and a cursor at 'now'; subsequent calls return only newer arrivals. When `hasMore` is true, call again with the returned cursor to drain the backlog.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "cursor": {
          "type": "integer",
          "description": "Opaque watermark from a previous call's `cursor`. Omit on the first call to start from now."
        },
        "platform": {
          "type": "string",
          "description": "Filter to one platform"
        },
        "includeFeeds": {
          "type": "boolean",
          "description": "Include broadcast channels (default false)"
        },
        "limit": {
          "type": "integer",
          "description": "Max messages per call (default 100, max 1000)"
        }
      }
    }
  },
  {
    "name": "list_people",
    "description": "The curated contact graph. Filter by designation to answer 'who are my important people'. Each person includes all known handles/profiles (ids, usernames, avatars, profile URLs, email/phone when known).",
    "inputSchema": {
      "type": "object",
      "properties": {
        "designation": {
          "type": "string",
          "description": "Filter: 'contact' | 'important'"
        },
        "limit": {
          "type": "integer",
          "description": "Max people (default 100)"
        }
      }
    }
  },
  {
    "name": "get_profile",
    "description": "Get the cached profile/person card for a known handle. This is a read-only lookup over Velto's existing People graph and conversation participants: no live browser fetch, no new persistence. Resolve by personId, or by platform + ref where ref can be a platform user id, username, profile URL, or handle id.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "personId": {
          "type": "string",
          "description": "Velto person id, e.g. person:abc123"
        },
        "platform": {
          "type": "string",
          "description": "instagram | linkedin | slack | whatsapp | imessage | x | zimo | email"
        },
        "ref": {
          "type": "string",
          "description": "Platform user id, username, profile URL, or handle id (e.g. instagram:58203671)"
        },
        "username": {
          "type": "string",
          "description": "Alias for ref when resolving by username"
        },
        "platformUserId": {
          "type": "string",
          "description": "Alias for ref when resolving by platform user id"
        }
      }
    }
  },
  {
    "name": "list_endpoints",
    "description": "Explicitly designated bots or agent gateways Velto can address through a conversation. The capabilities text describes what each does and how to invoke it. External research MCPs belong to the agent's own tool layer instead.",
    "inputSchema": {
      "type": "object",
      "properties": {}
    }
  },
  {
    "name": "list_sender_accounts",
    "description": "List Velto sender accounts: YOUR connected identities on each platform, their labels/handles, capabilities, and the Chrome/local sources that can execute them. Use this before proposing sends or follows when platform accounts may be ambiguous.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "platform": {
          "type": "string",
          "description": "Optional platform filter (instagram, linkedin, slack, whatsapp, imessage, x, zimo)"
        },
        "includeDisconnected": {
          "type": "boolean",
          "description": "Include disconnected/removed accounts (default false)"
        }
      }
    }
  },
  {
    "name": "list_suggestions",
    "description": "The attention ledger (read): AI/agent-proposed things the user should consider — merge two people, promote to contact, mute a noisy notification source, a reply nudge. Each has a rationale, confidence, and status (pending|accepted|rejected|done).",
    "inputSchema": {
      "type": "object",
      "properties": {
        "status": {
          "type": "string",
          "description": "Filter (default 'pending')"
        }
      }
    }
  },
  {
    "name": "add_suggestion",
    "description": "Propose a suggestion into the attention ledger for the user to dispose (accept/reject/done). Use for things the human should decide — e.g. mute_notification, promote_contact, merge_person, reply_draft. Do NOT use for outside-world sends (use propose_action).",
    "inputSchema": {
      "type": "object",
      "properties": {
        "type": {
          "type": "string",
          "description": "merge_person | promote_contact | mute_notification | reply_draft | enrich"
        },
        "subjectKind": {
          "type": "string",
          "description": "person | conversation | notification | handle"
        },
        "subjectRef": {
          "type": "string",
          "description": "person_id / conversation_id / bundle_id / canonical pair-key"
        },
        "proposedJson": {
          "type": "string",
          "description": "JSON of the proposed change (e.g. {fromId,intoId} or {platform,conversationId,text})"
        },
        "rationale": {
          "type": "string",
          "description": "Why — shown to the user"
        },
        "confidence": {
          "type": "number",
          "description": "0..1"
        }
      },
      "required": [
        "type"
      ]
    }
  },
  {
    "name": "resolve_suggestion",
    "description": "Dispose of a suggestion: outcome accept|reject|done. The MCP can apply only trivial accepts (promote_contact, mute_notification) + reject/done status flips; merge_person / reply_draft accepts must be done on the Velto desktop.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string"
        },
        "outcome": {
          "type": "string",
          "description": "accept | reject | done (default accept)"
        }
      },
      "required": [
        "id"
      ]
    }
  },
  {
    "name": "ingest_conversations",
    "description": "Push conversations from an external source into Velto's store. Upserts by (platform, conversationId). Use this to feed data from sources that don't go through the Chrome extension (e.g. WhatsApp via Baileys, iMessage, or agent-forwarded messages).",
    "inputSchema": {
      "type": "object",
      "properties": {
        "conversations": {
          "type": "array",
          "description": "Array of conversation objects to upsert",
          "items": {
            "type": "object",
            "properties": {
              "platform": {
                "type": "string",
                "description": "Platform id (whatsapp, imessage, slack, etc.)"
              },
              "conversationId": {
                "type": "string",
                "description": "Platform-specific conversation ID (e.g. WhatsApp JID)"
              },
              "name": {
                "type": "string",
                "description": "Conversation name or contact name"
              },
              "conversationType": {
                "type": "string",
                "description": "dm | group_dm | channel | thread"
              },
              "lastActivityAt": {
                "type": "string",
                "description": "ISO 8601 timestamp"
              },
              "unreadCount": {
                "type": "integer"
              },
              "lastMessageText": {
                "type": "string"
              },
              "accountId": {
                "type": "string",
                "description": "Account ID (e.g. whatsapp:+1555013579)"
              },
              "participants": {
                "type": "array",
                "description": "Participant objects (id, name, role, joinedAt, isSelf, …)"
              },
              "kind": {
                "type": "string",
                "description": "Conversation kind (e.g. feed for broadcast channels)"
              },
              "subject": {
                "type": "string",
                "description": "Group subject/topic"
              },
              "avatarUrl": {
                "type": "string",
                "description": "Group photo URL"
              },
              "ownerId": {
                "type": "string",
                "description": "Group owner/creator participant id"
              },
              "isActive": {
                "type": "boolean",
                "description": "False once you've left/been removed from the group"
              },
              "createdAt": {
                "type": "string",
                "description": "ISO 8601 group creation time"
              }
            },
            "required": [
              "platform",
              "conversationId"
            ]
          }
        }
      },
      "required": [
        "conversations"
      ]
    }
  },
  {
    "name": "ingest_messages",
    "description": "Push messages from an external source into Velto's store. Upserts by (platform, conversationId, messageId). Automatically touches the parent conversation's last_activity_at. Use this to feed WhatsApp messages, iMessage history, or any data not coming through the Chrome extension.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "messages": {
          "type": "array",
          "description": "Array of message objects to upsert",
          "items": {
            "type": "object",
            "properties": {
              "platform": {
                "type": "string"
              },
              "conversationId": {
                "type": "string"
              },
              "messageId": {
                "type": "string",
                "description": "Unique message ID within this conversation"
              },
              "senderId": {
                "type": "string"
              },
              "senderName": {
                "type": "string"
              },
              "text": {
                "type": "string"
              },
              "timestamp": {
                "type": "string",
                "description": "ISO 8601 timestamp"
              },
              "type": {
                "type": "string",
                "description": "text | image | video | audio | file | link | location | contact | sticker | reaction | system | other"
              },
              "threadId": {
                "type": "string",
                "description": "Slack thread root id"
              },
              "accountId": {
                "type": "string"
              },
              "attachments": {
                "type": "array",
                "description": "Attachment objects (type, url, mime, width, height, sizeBytes, thumbnail, pending)"
              },
              "isFromMe": {
                "type": "boolean",
                "description": "True if the connected account sent this"
              },
              "replyTo": {
                "type": "object",
                "description": "Quoted/replied message { messageId, senderId?, textPreview? }"
              },
              "reactions": {
                "type": "array",
                "description": "Full current reaction set { emoji, senderId, senderName?, timestamp? }"
              },
              "mentions": {
                "type": "array",
                "description": "@-mentions { participantId, offset?, length? }"
              },
              "editedAt": {
                "type": "string",
                "description": "ISO 8601 if edited"
              },
              "deletedAt": {
                "type": "string",
                "description": "ISO 8601 tombstone if revoked/deleted"
              },
              "deliveryStatus": {
                "type": "string",
                "description": "pending | sent | delivered | read | played | failed"
              },
              "platformMeta": {
                "type": "object",
                "description": "Per-message render extras"
              },
              "raw": {
                "description": "Full original platform payload (stored separately for re-normalization)"
              }
            },
            "required": [
              "platform",
              "conversationId",
              "messageId"
            ]
          }
        }
      },
      "required": [
        "messages"
      ]
    }
  },
  {
    "name": "follow_instagram",
    "description": "Draft an approval-gated Instagram follow action for a username. Never follows directly; Velto desktop/extension performs the follow after approval using the logged-in Instagram browser session.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "username": {
          "type": "string",
          "description": "Instagram username, with or without @, or an instagram.com profile URL"
        },
        "fromConnectionId": {
          "type": "string",
          "description": "Instagram sender account to follow from (connectionId from list_sender_accounts)."
        }
      },
      "required": [
        "username"
      ]
    }
  },
  {
    "name": "approve_action",
    "description": "Approve (or reject) a proposed action. Approving marks it 'approved'; the desktop executor performs the actual send only when agent auto-send is enabled (otherwise the user confirms in Velto). Pass approve:false to reject.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string",
          "description": "Action id (act_…)"
        },
        "approve": {
          "type": "boolean",
          "description": "true to approve (default), false to reject"
        }
      },
      "required": [
        "id"
      ]
    }
  }
])json";
}

}  // namespace velto_mcp
