// The People view: the list (search, the Contacts seeding card, merge suggestions, person
// cards) and one person's detail (merge panel, pull, stacked or combined thread). The
// loads and actions live in lib/peopleView.js; these components only render them.
import { useEffect, useMemo } from 'react';
import MergePanel from '../components/people/MergePanel.jsx';
import MergeSuggestions from '../components/people/MergeSuggestions.jsx';
import { TextLink, panelBox } from '../components/people/parts.jsx';
import PersonCard from '../components/people/PersonCard.jsx';
import PersonHeader from '../components/people/PersonHeader.jsx';
import SeedCard from '../components/people/SeedCard.jsx';
import Thread from '../components/people/Thread.jsx';
import Pill from '../components/Pill.jsx';
import useStore from '../components/useStore.js';
import { detailPlatforms, hasLayoutSwitch, peopleHeading, searchPeople, threadIsEmpty, toggleText, visibleSuggestions } from '../lib/people.js';
import { createPeopleList, createPersonDetail, createSeedCard, invoker } from '../lib/peopleView.js';
import { C, fontUi, mono } from '../lib/theme.js';

const faintMono = { ...mono, fontSize: 12.5, color: C.textFaint };

function EmptyCard() {
  return (
    <div data-testid="people-empty" style={{ ...panelBox, marginTop: 16, padding: '22px 20px', textAlign: 'center' }}>
      <div style={{ fontSize: 15, color: C.text }}>No people yet</div>
      <div style={{ fontSize: 13, color: C.textDim, marginTop: 6, lineHeight: 1.5 }}>
        People are the humans behind your conversations, unified across platforms. Fetch some conversations, then use the Identity banner above to name them from your Contacts.
      </div>
    </div>
  );
}

export function PeopleList({ bridge, onSeedApplied, onOpenPerson }) {
  const invoke = useMemo(() => invoker(bridge), [bridge]);
  const [list, listStore] = useStore(() => createPeopleList({ invoke }), [invoke]);
  const [seed, seedStore] = useStore(
    () => createSeedCard({ invoke, onSeedApplied, onPeopleChanged: () => listStore.loadPeople() }),
    [invoke, listStore],
  );
  const shown = searchPeople(list.people, list.query);
  const searching = list.query.trim() !== '';
  const suggestions = searching ? [] : visibleSuggestions(list.suggestions);
  const toggle = toggleText({ total: list.total, loaded: list.people.length, showAll: list.showAll, query: list.query });
  const now = Date.now();

  return (
    <section data-view="people" style={{ padding: '22px 0 40px', fontFamily: fontUi }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <h2 style={{ margin: 0, fontSize: 17, fontWeight: 600, color: C.text }}>People</h2>
        <span data-testid="people-counts" style={{ ...faintMono, fontSize: 11.5 }}>
          {peopleHeading(shown.length, list.namedTotal, list.total)}
        </span>
        <input
          type="search"
          value={list.query}
          placeholder="Search…"
          onChange={(e) => listStore.setQuery(e.target.value)}
          style={{ marginLeft: 'auto', width: 220, padding: '6px 10px', borderRadius: 7, border: `1px solid ${C.border}`, background: C.panel, color: C.text, ...mono, fontSize: 12 }}
        />
      </div>
      <SeedCard state={seed} actions={seedStore} bridge={bridge} />
      <MergeSuggestions suggestions={suggestions} onResolve={listStore.resolve} />
      {list.loaded && list.people.length === 0 && !list.showAll ? (
        <EmptyCard />
      ) : (
        <>
          <div style={{ marginTop: 8 }}>
            {shown.map((p) => (
              <PersonCard key={p.id} person={p} now={now} onOpen={() => onOpenPerson(p)} />
            ))}
          </div>
          {toggle ? (
            <div style={{ marginTop: 14, textAlign: 'center' }}>
              <TextLink testId="show-all" onClick={listStore.toggleShowAll}>
                {toggle}
              </TextLink>
            </div>
          ) : null}
        </>
      )}
    </section>
  );
}

export function PersonDetail({ bridge, person, onBack, onOpenConversation, onMerged }) {
  const invoke = useMemo(() => invoker(bridge), [bridge]);
  const [d, detail] = useStore(() => createPersonDetail({ invoke, onMerged }), [invoke], null);
  // Another person starts afresh on the same store.
  useEffect(() => {
    if (person) detail.open(person);
  }, [detail, person?.id]); // eslint-disable-line react-hooks/exhaustive-deps
  const shownPerson = d.person ?? person;
  const thread = d.thread;
  const now = Date.now();

  let body;
  if (!thread) body = <div style={{ ...faintMono, padding: '18px 0' }}>Loading…</div>;
  else if (threadIsEmpty(thread)) body = <div style={{ ...faintMono, padding: '18px 0' }}>No fetched conversations for this person yet.</div>;
  else body = <Thread thread={thread} layout={d.layout} now={now} onOpenConversation={onOpenConversation} />;

  return (
    <section data-view="person" style={{ padding: '22px 0 40px', fontFamily: fontUi }}>
      <TextLink testId="back" onClick={onBack}>
        ← People
      </TextLink>
      <PersonHeader
        person={shownPerson}
        platforms={detailPlatforms(shownPerson, thread)}
        mergeOpen={d.mergeOpen}
        canPull={(thread?.conversations?.length ?? 0) > 0}
        pulling={d.pulling}
        onMerge={detail.toggleMerge}
        onPull={detail.pull}
      />
      {d.mergeOpen ? (
        <MergePanel
          person={shownPerson}
          others={d.others}
          query={d.mergeQuery}
          onQuery={detail.setMergeQuery}
          onChoose={detail.merge}
          onClose={detail.toggleMerge}
        />
      ) : null}
      {d.note ? (
        <div data-testid="person-note" style={{ ...faintMono, color: C.textDim, marginTop: 10 }}>
          {d.note}
        </div>
      ) : null}
      {hasLayoutSwitch(thread) ? (
        <div style={{ display: 'flex', gap: 6, marginTop: 12 }}>
          {['stacked', 'combined'].map((layout) => (
            <Pill key={layout} active={d.layout === layout} color={d.layout === layout ? C.text : C.textDim} onClick={() => detail.setLayout(layout)}>
              {layout === 'stacked' ? 'Stacked' : 'Combined'}
            </Pill>
          ))}
        </div>
      ) : null}
      {body}
    </section>
  );
}
