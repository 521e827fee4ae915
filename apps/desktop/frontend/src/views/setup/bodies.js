// Which body a catalogue entry's page shows.
import ApiPage from './ApiPage.jsx';
import CalendarPage from './CalendarPage.jsx';
import ExtensionPage from './ExtensionPage.jsx';
import GmailPage from './GmailPage.jsx';
import ImessagePage from './ImessagePage.jsx';
import WhatsappPage from './WhatsappPage.jsx';

const BY_ID = { imessage: ImessagePage, email: GmailPage, calendar: CalendarPage, whatsapp: WhatsappPage };

export function setupBody(entry) {
  return BY_ID[entry?.id] ?? (entry?.method === 'api' ? ApiPage : ExtensionPage);
}
