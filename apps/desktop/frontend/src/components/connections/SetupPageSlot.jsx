// The place of a platform's setup page: the page itself arrives with the setup pages'
// change, and renders here with these same props. Until then only the way back is drawn.
import { LinkButton } from '../setup/blocks.jsx';

export default function SetupPageSlot({ onBack }) {
  return <LinkButton onClick={onBack}>← Connections</LinkButton>;
}
