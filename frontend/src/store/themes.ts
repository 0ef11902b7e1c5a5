// Themes and accent colours, and applying them to the document.

import { k } from '../i18n/keys';

export interface Theme {
  id: string;
  labelKey: string;
  bg: string;
  sidebar: string;
  border: string;
}

export const THEMES: Theme[] = [
  { id: 'light', labelKey: k('settings.themeLight'), bg: '#ffffff', sidebar: '#e8f0fe', border: 'rgba(66,133,244,0.20)' },
  {
    id: 'dark-purple',
    labelKey: k('settings.themeDarkPurple'),
    bg: 'rgba(13,12,26,0.90)',
    sidebar: 'rgba(60,50,120,0.10)',
    border: 'rgba(100,90,200,0.12)',
  },
  {
    id: 'dark',
    labelKey: k('settings.themeDark'),
    bg: 'rgba(15,15,20,0.82)',
    sidebar: 'rgba(255,255,255,0.03)',
    border: 'rgba(255,255,255,0.07)',
  },
  {
    id: 'dark-blue',
    labelKey: k('settings.themeDarkBlue'),
    bg: 'rgba(10,15,30,0.88)',
    sidebar: 'rgba(30,60,120,0.12)',
    border: 'rgba(80,130,255,0.12)',
  },
  {
    id: 'dark-green',
    labelKey: k('settings.themeDarkGreen'),
    bg: 'rgba(8,18,14,0.88)',
    sidebar: 'rgba(20,80,50,0.12)',
    border: 'rgba(50,180,100,0.12)',
  },
  {
    id: 'dark-red',
    labelKey: k('settings.themeDarkRed'),
    bg: 'rgba(20,8,8,0.88)',
    sidebar: 'rgba(100,20,20,0.12)',
    border: 'rgba(220,60,60,0.12)',
  },
];

export interface Accent {
  id: string;
  labelKey: string;
  color: string;
}

export const ACCENTS: Accent[] = [
  { id: 'indigo', labelKey: k('settings.accentIndigo'), color: '#6366f1' },
  { id: 'blue', labelKey: k('settings.accentBlue'), color: '#3b82f6' },
  { id: 'purple', labelKey: k('settings.accentPurple'), color: '#a855f7' },
  { id: 'green', labelKey: k('settings.accentGreen'), color: '#10b981' },
  { id: 'orange', labelKey: k('settings.accentOrange'), color: '#f97316' },
];

export const DEFAULT_THEME = 'light';
export const DEFAULT_ACCENT = 'indigo';

export function themeById(id: string): Theme {
  return THEMES.find((t) => t.id === id) ?? (THEMES[0] as Theme);
}

export function accentById(id: string): Accent {
  return ACCENTS.find((a) => a.id === id) ?? (ACCENTS[0] as Accent);
}

// Writes the theme's colours and the accent into the document's variables, names both ids in
// `data-theme` and `data-accent` (unchanged, also when unknown) and paints the background.
export function applyTheme(themeId: string, accentId: string): void {
  if (typeof document === 'undefined') return;
  const theme = themeById(themeId);
  const accent = accentById(accentId);
  const root = document.documentElement;
  root.style.setProperty('--app-bg', theme.bg);
  root.style.setProperty('--app-sidebar', theme.sidebar);
  root.style.setProperty('--app-border', theme.border);
  root.style.setProperty('--app-accent', accent.color);
  root.setAttribute('data-theme', themeId);
  root.setAttribute('data-accent', accentId);
  root.style.background = theme.bg;
  document.body.style.background = theme.bg;
  const shell = document.querySelector<HTMLElement>('.app-shell');
  if (shell) shell.style.background = theme.bg;
}
