// The help view's sections, in order, with their questions' tags, and the contact addresses.

export type Tag = 'tip' | 'warning' | null;

export interface Section {
  id: string;
  icon: string;
  titleKey: string;
  // One tag per question q1, q2, ...
  tags: Tag[];
}

export const SECTIONS: Section[] = [
  { id: 'overview', icon: '📖', titleKey: 'help.overviewTitle', tags: [null, 'tip', null, 'tip'] },
  { id: 'launcher', icon: '🚀', titleKey: 'quickLauncher.title', tags: [null, null, 'tip', null, 'tip'] },
  { id: 'ruleEngine', icon: '⚙️', titleKey: 'ruleEngine.title', tags: [null, null, 'tip', null, 'warning', 'tip'] },
  { id: 'virtualDir', icon: '📂', titleKey: 'virtualDir.title', tags: [null, 'tip', null, 'tip'] },
  { id: 'cleanEngine', icon: '🧹', titleKey: 'cleanEngine.title', tags: [null, 'tip', null, 'warning', null] },
  { id: 'diskGuard', icon: '💿', titleKey: 'diskGuard.title', tags: [null, null, null, 'warning', null, 'tip', 'warning'] },
  { id: 'organizer', icon: '🗂️', titleKey: 'fileOrganizer.title', tags: [null, 'tip', null, 'warning', 'tip', 'tip'] },
  { id: 'encryptor', icon: '🔐', titleKey: 'encryptor.title', tags: [null, 'warning', null, 'tip'] },
  { id: 'smartDelete', icon: '🔍', titleKey: 'smartDelete.title', tags: [null, null, 'tip', null] },
];

// The product's web site and help desk, opened with the system.
export const WEB_SITE = 'https://www.kestrav.app/';
export const HELP_DESK = 'mailto:help@kestrav.app';
