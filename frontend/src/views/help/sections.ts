// The help view's sections, in order, with their questions (tag, question and answer keys), and
// the contact addresses.

import { k } from '../../i18n/keys';

export type Tag = 'tip' | 'warning' | null;

export interface Question {
  tag: Tag;
  q: string;
  a: string;
}

export interface Section {
  id: string;
  icon: string;
  titleKey: string;
  questions: Question[];
}

export const SECTIONS: Section[] = [
  {
    id: 'overview',
    icon: '📖',
    titleKey: k('help.overviewTitle'),
    questions: [
      { tag: null, q: k('help.overview.q1'), a: k('help.overview.a1') },
      { tag: 'tip', q: k('help.overview.q2'), a: k('help.overview.a2') },
      { tag: null, q: k('help.overview.q3'), a: k('help.overview.a3') },
      { tag: 'tip', q: k('help.overview.q4'), a: k('help.overview.a4') },
    ],
  },
  {
    id: 'launcher',
    icon: '🚀',
    titleKey: k('quickLauncher.title'),
    questions: [
      { tag: null, q: k('help.launcher.q1'), a: k('help.launcher.a1') },
      { tag: null, q: k('help.launcher.q2'), a: k('help.launcher.a2') },
      { tag: 'tip', q: k('help.launcher.q3'), a: k('help.launcher.a3') },
      { tag: null, q: k('help.launcher.q4'), a: k('help.launcher.a4') },
      { tag: 'tip', q: k('help.launcher.q5'), a: k('help.launcher.a5') },
    ],
  },
  {
    id: 'ruleEngine',
    icon: '⚙️',
    titleKey: k('ruleEngine.title'),
    questions: [
      { tag: null, q: k('help.ruleEngine.q1'), a: k('help.ruleEngine.a1') },
      { tag: null, q: k('help.ruleEngine.q2'), a: k('help.ruleEngine.a2') },
      { tag: 'tip', q: k('help.ruleEngine.q3'), a: k('help.ruleEngine.a3') },
      { tag: null, q: k('help.ruleEngine.q4'), a: k('help.ruleEngine.a4') },
      { tag: 'warning', q: k('help.ruleEngine.q5'), a: k('help.ruleEngine.a5') },
      { tag: 'tip', q: k('help.ruleEngine.q6'), a: k('help.ruleEngine.a6') },
    ],
  },
  {
    id: 'virtualDir',
    icon: '📂',
    titleKey: k('virtualDir.title'),
    questions: [
      { tag: null, q: k('help.virtualDir.q1'), a: k('help.virtualDir.a1') },
      { tag: 'tip', q: k('help.virtualDir.q2'), a: k('help.virtualDir.a2') },
      { tag: null, q: k('help.virtualDir.q3'), a: k('help.virtualDir.a3') },
      { tag: 'tip', q: k('help.virtualDir.q4'), a: k('help.virtualDir.a4') },
    ],
  },
  {
    id: 'cleanEngine',
    icon: '🧹',
    titleKey: k('cleanEngine.title'),
    questions: [
      { tag: null, q: k('help.cleanEngine.q1'), a: k('help.cleanEngine.a1') },
      { tag: 'tip', q: k('help.cleanEngine.q2'), a: k('help.cleanEngine.a2') },
      { tag: null, q: k('help.cleanEngine.q3'), a: k('help.cleanEngine.a3') },
      { tag: 'warning', q: k('help.cleanEngine.q4'), a: k('help.cleanEngine.a4') },
      { tag: null, q: k('help.cleanEngine.q5'), a: k('help.cleanEngine.a5') },
    ],
  },
  {
    id: 'diskGuard',
    icon: '💿',
    titleKey: k('diskGuard.title'),
    questions: [
      { tag: null, q: k('help.diskGuard.q1'), a: k('help.diskGuard.a1') },
      { tag: null, q: k('help.diskGuard.q2'), a: k('help.diskGuard.a2') },
      { tag: null, q: k('help.diskGuard.q3'), a: k('help.diskGuard.a3') },
      { tag: 'warning', q: k('help.diskGuard.q4'), a: k('help.diskGuard.a4') },
      { tag: null, q: k('help.diskGuard.q5'), a: k('help.diskGuard.a5') },
      { tag: 'tip', q: k('help.diskGuard.q6'), a: k('help.diskGuard.a6') },
      { tag: 'warning', q: k('help.diskGuard.q7'), a: k('help.diskGuard.a7') },
    ],
  },
  {
    id: 'organizer',
    icon: '🗂️',
    titleKey: k('fileOrganizer.title'),
    questions: [
      { tag: null, q: k('help.organizer.q1'), a: k('help.organizer.a1') },
      { tag: 'tip', q: k('help.organizer.q2'), a: k('help.organizer.a2') },
      { tag: null, q: k('help.organizer.q3'), a: k('help.organizer.a3') },
      { tag: 'warning', q: k('help.organizer.q4'), a: k('help.organizer.a4') },
      { tag: 'tip', q: k('help.organizer.q5'), a: k('help.organizer.a5') },
      { tag: 'tip', q: k('help.organizer.q6'), a: k('help.organizer.a6') },
    ],
  },
  {
    id: 'encryptor',
    icon: '🔐',
    titleKey: k('encryptor.title'),
    questions: [
      { tag: null, q: k('help.encryptor.q1'), a: k('help.encryptor.a1') },
      { tag: 'warning', q: k('help.encryptor.q2'), a: k('help.encryptor.a2') },
      { tag: null, q: k('help.encryptor.q3'), a: k('help.encryptor.a3') },
      { tag: 'tip', q: k('help.encryptor.q4'), a: k('help.encryptor.a4') },
    ],
  },
  {
    id: 'smartDelete',
    icon: '🔍',
    titleKey: k('smartDelete.title'),
    questions: [
      { tag: null, q: k('help.smartDelete.q1'), a: k('help.smartDelete.a1') },
      { tag: null, q: k('help.smartDelete.q2'), a: k('help.smartDelete.a2') },
      { tag: 'tip', q: k('help.smartDelete.q3'), a: k('help.smartDelete.a3') },
      { tag: null, q: k('help.smartDelete.q4'), a: k('help.smartDelete.a4') },
    ],
  },
];

// The product's web site and help desk, opened with the system.
export const WEB_SITE = 'https://www.kestrav.app/';
export const HELP_DESK = 'mailto:help@kestrav.app';
