// The backend commands the page calls, by name. Every invoke names its command through this
// table, so the page's names live in one place, checked against the backend's command table
// and refused by the tests' fake bridge when they are not here.
export const Command = Object.freeze({
  getSetting: 'get_setting',
  loadConversations: 'load_conversations',
  listConnections: 'list_connections',
  syncImessage: 'sync_imessage',
  connectImessage: 'connect_imessage',
  connectEmail: 'connect_email',
  connectCalendar: 'connect_calendar',
  whatsappConnect: 'whatsapp_connect',
  whatsappRelink: 'whatsapp_relink',
  whatsappUnlink: 'whatsapp_unlink',
  resetStore: 'reset_store',
  personForConversation: 'db_person_for_conversation',
  setConversationStatus: 'set_conversation_status',
  setChannelPref: 'set_channel_pref',
  requestConversationFetch: 'request_conversation_fetch',
  saveToLater: 'save_to_later',
  purgeExcludedConversation: 'purge_excluded_conversation',
  listActions: 'list_actions',
  updateActionPayload: 'update_action_payload',
  approveAction: 'approve_action',
  cancelAction: 'cancel_action',
  searchContacts: 'search_contacts',
  suggestPersonMatches: 'suggest_person_matches',
  linkContact: 'link_contact',
  // The setup pages and their cards.
  setSetting: 'set_setting',
  restartApp: 'restart_app',
  fullDiskAccessStatus: 'full_disk_access_status',
  openFdaSettings: 'open_fda_settings',
  gogStatus: 'gog_status',
  gogAuthList: 'gog_auth_list',
  gogCalendarList: 'gog_calendar_list',
  gogAuthorize: 'gog_authorize',
  listExtensionInstances: 'list_extension_instances',
  openChromeExtensions: 'open_chrome_extensions',
  // The Connections view.
  listSourceLabels: 'list_source_labels',
  pushConnectionPlan: 'push_connection_plan',
  setSourceLabel: 'set_source_label',
  forgetExtensionInstance: 'forget_extension_instance',
  removeBrowserAndConnections: 'remove_browser_and_connections',
  pingExtension: 'ping_extension',
  reloadExtension: 'reload_extension',
  requestExtensionFetch: 'request_extension_fetch',
  addConnection: 'add_connection',
  targetPendingConnection: 'target_pending_connection',
  updateConnection: 'update_connection',
  setPrimarySource: 'set_primary_source',
  removeConnection: 'remove_connection',
  syncEmail: 'sync_email',
  syncCalendar: 'sync_calendar',
  disconnectEmail: 'disconnect_email',
  disconnectCalendar: 'disconnect_calendar',
  recentActivity: 'recent_activity',
  notificationStreamStatus: 'notification_stream_status',
  listNotifications: 'list_notifications',
  setNotificationsEnabled: 'set_notifications_enabled',
  contactsStatus: 'contacts_status',
});

export const COMMAND_NAMES = Object.freeze(Object.values(Command));

// Commands the page already calls whose backend side arrives with its subsystem
// (connections, the connectors, people); until then the backend answers "not found".
export const AWAITED_IN_BACKEND = Object.freeze([
]);
