// The sidebar's views in order: the first nine above, help and settings at the bottom. A view
// is the default export of src/views/<id>/index.tsx; an id without one shows its empty state.

import type { ComponentType } from 'react';
import { k } from '../i18n/keys';

export type ViewId =
  | 'launcher'
  | 'ruleengine'
  | 'virtualdir'
  | 'organizer'
  | 'cleanengine'
  | 'diskguard'
  | 'encryptor'
  | 'smartdelete'
  | 'activitylog'
  | 'help'
  | 'settings';

export interface ViewEntry {
  id: ViewId;
  icon: string;
  labelKey: string;
  bottom: boolean;
}

export const VIEWS: ViewEntry[] = [
  { id: 'launcher', icon: '🚀', labelKey: k('quickLauncher.title'), bottom: false },
  { id: 'ruleengine', icon: '⚙️', labelKey: k('ruleEngine.title'), bottom: false },
  { id: 'virtualdir', icon: '📂', labelKey: k('virtualDir.title'), bottom: false },
  { id: 'organizer', icon: '🗂️', labelKey: k('fileOrganizer.title'), bottom: false },
  { id: 'cleanengine', icon: '🧹', labelKey: k('cleanEngine.title'), bottom: false },
  { id: 'diskguard', icon: '💿', labelKey: k('diskGuard.title'), bottom: false },
  { id: 'encryptor', icon: '🔐', labelKey: k('encryptor.title'), bottom: false },
  { id: 'smartdelete', icon: '🔍', labelKey: k('smartDelete.title'), bottom: false },
  { id: 'activitylog', icon: '📜', labelKey: k('activityLog.title'), bottom: false },
  { id: 'help', icon: '❓', labelKey: k('help.title'), bottom: true },
  { id: 'settings', icon: '⚙️', labelKey: k('settings.title'), bottom: true },
];

export const DEFAULT_VIEW: ViewId = 'launcher';

export function isViewId(value: unknown): value is ViewId {
  return typeof value === 'string' && VIEWS.some((v) => v.id === value);
}

const modules = import.meta.glob<{ default: ComponentType }>('./*/index.tsx', { eager: true });

// The built views by id.
export const VIEW_COMPONENTS: Partial<Record<ViewId, ComponentType>> = Object.fromEntries(
  Object.entries(modules)
    .map(([path, module]) => [/^\.\/([^/]+)\/index\.tsx$/.exec(path)?.[1], module.default] as const)
    .filter(([id]) => isViewId(id)),
);
