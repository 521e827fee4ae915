import { MCP_TOOLS } from '../../lib/settings.js';
import { C, mono } from '../../lib/theme.js';
import { AMBER, Card, CodeBlock, Dot, SecondaryButton } from '../setup/blocks.jsx';
import { Badge } from './Section.jsx';

export const MCP_DOCS_URL = 'https://velto.dev/docs/mcp';
export const TYPES_PACKAGE = '@velto/platform-types';
export const TYPES_REGISTRY_URL = `https://www.npmjs.com/package/${TYPES_PACKAGE}`;
export const TYPES_DOCS_URL = 'https://velto.dev/docs/platform-types';

function CardHead({ dot, title, badge, badgeColor, right }) {
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
      {dot ? <Dot color={dot} /> : null}
      <span style={{ fontSize: 14, fontWeight: 600, color: C.text }}>{title}</span>
      <Badge color={badgeColor}>{badge}</Badge>
      <span style={{ flex: 1 }} />
      {right}
    </div>
  );
}

const Text = ({ children }) => <div style={{ fontSize: 12.5, color: C.textDim, lineHeight: 1.5, marginTop: 8 }}>{children}</div>;

// The agent server card: its configuration to paste and, when known, where the program lies.
export function McpCard({ snippet, programPath, onOpen }) {
  return (
    <Card style={{ marginTop: 0, minWidth: 0 }}>
      <CardHead
        dot={C.accent}
        title="MCP Server"
        badge="available"
        badgeColor={C.accent}
        right={<SecondaryButton small onClick={() => onOpen(MCP_DOCS_URL)}>Docs →</SecondaryButton>}
      />
      <Text>Gives AI agents read access to your conversations. Works with OpenClaw, Claude Desktop, Cursor, and any MCP client.</Text>
      <div data-testid="mcp-snippet">
        <CodeBlock>{snippet}</CodeBlock>
      </div>
      <div style={{ ...mono, fontSize: 11.5, color: C.textMute, marginTop: 8 }}>Tools: {MCP_TOOLS.join(' · ')}</div>
      {programPath ? (
        <div data-testid="mcp-path" style={{ ...mono, fontSize: 11, color: C.textFaint, marginTop: 4 }}>
          installed at {programPath}
        </div>
      ) : null}
    </Card>
  );
}

export function CliCard() {
  return (
    <Card style={{ marginTop: 0, minWidth: 0 }}>
      <CardHead dot={AMBER} title="CLI" badge="coming soon" badgeColor={AMBER} />
      <Text>Query your message store from the terminal. Pipe to jq, search across platforms, build scripts.</Text>
      <CodeBlock>{['$ velto inbox', '$ velto inbox --platform linkedin', '$ velto search "apartment" --json | jq .'].join('\n')}</CodeBlock>
    </Card>
  );
}

export function DeveloperCard({ onOpen }) {
  return (
    <Card style={{ marginTop: 0, minWidth: 0 }}>
      <CardHead
        title={TYPES_PACKAGE}
        badge="v0.1.1"
        badgeColor={C.textMute}
        right={
          <div style={{ display: 'flex', gap: 6 }}>
            <SecondaryButton small onClick={() => onOpen(TYPES_REGISTRY_URL)}>npm →</SecondaryButton>
            <SecondaryButton small onClick={() => onOpen(TYPES_DOCS_URL)}>Docs →</SecondaryButton>
          </div>
        }
      />
      <Text>
        Type definitions for unofficial messaging-platform interfaces: endpoints, authentication patterns, rate limits and
        response types, published as a separate package.
      </Text>
      <CodeBlock>{`$ npm install ${TYPES_PACKAGE}`}</CodeBlock>
    </Card>
  );
}
