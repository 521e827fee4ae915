import ViewFrame from '../components/ViewFrame.jsx';
import { C, fontMono } from '../lib/theme.js';

// The people list: it chooses a person with onOpenPerson and reports a Contacts seeding
// with onSeedApplied; its content arrives with the People view's change.
export function PeopleList() {
  return <ViewFrame view="people" title="People" />;
}

// One person's cross-platform thread; onBack returns to the list.
export function PersonDetail({ person, onBack }) {
  return (
    <ViewFrame
      view="person"
      title={person?.displayName || 'Person'}
      right={
        <button
          type="button"
          onClick={onBack}
          style={{
            border: `1px solid ${C.border}`,
            background: C.panel,
            color: C.text,
            borderRadius: 7,
            padding: '5px 11px',
            cursor: 'pointer',
            fontFamily: fontMono,
            fontSize: 12,
          }}
        >
          ← People
        </button>
      }
    />
  );
}
