// The page's only road to the back-end and to the shell around it.
//
//   invoke(name, args)        one of the program's commands: resolves with its JSON answer or
//                             rejects with its error text
//   listen(name, callback)    a back-end event; resolves with the function that ends it
//   appWindow, setZoom, appVersion, openDialog, saveDialog, message, confirm, openWithSystem,
//   onFileDrop, restart,      the shell's own operations (POST /shell/<facility>/<operation>)
//   checkUpdate, downloadAndInstall
//
// Two hosts carry the page. The window host loads it from kestrav://app/ and puts
// window.__KESTRAV_WINDOW_HOST__ (the launch key and its event hub) into the page before any of
// its scripts run; events are pushed into that hub. The loopback host serves the page over
// http://127.0.0.1 with the launch key in the address ("#key=..."); events arrive on one
// Server-Sent Events stream per page.
//
// The browser opens at most six connections to the loopback host, and the event stream holds
// one of them. So that a few long commands never starve a short one (cancel_task), a call made
// while the stream is open is answered at once with 202 and its result comes on this page's
// stream as a "kestrav:ipc" event. If the stream drops, the calls still waiting reject: their
// results are gone with it.

export type Unlisten = () => void;

interface WindowHost {
  kind: 'window';
  key: string;
  listen(name: string, callback: (payload: unknown) => void): Unlisten;
}

declare global {
  interface Window {
    __KESTRAV_WINDOW_HOST__?: WindowHost;
  }
}

const windowHost: WindowHost | undefined = typeof window !== 'undefined' ? window.__KESTRAV_WINDOW_HOST__ : undefined;

function keyFromAddress(): string {
  if (typeof window === 'undefined') return '';
  const match = /(?:^#|[#&])key=([^&]*)/.exec(window.location.hash || '');
  return match ? decodeURIComponent(match[1]) : '';
}

const launchKey = windowHost ? windowHost.key : keyFromAddress();

export function hostKind(): 'window' | 'loopback' {
  return windowHost ? 'window' : 'loopback';
}

function randomId(): string {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function parseBody(text: string): unknown {
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// The error a rejected call carries: the back-end's text as it stands.
function failure(status: number, text: string): string {
  const value = parseBody(text);
  if (typeof value === 'string') return value;
  return text === '' ? `HTTP ${status}` : text;
}

// ---- the loopback event stream ---------------------------------------------------------------

const streamId = randomId();
let stream: EventSource | null = null;
let streamOpen: Promise<void> | null = null;

interface PendingCall {
  name: string;
  resolve: (value: unknown) => void;
  reject: (error: string) => void;
}
const pending = new Map<string, PendingCall>();

export const LOST_CONNECTION = 'The connection to Kestrav was lost before {} answered';

function rejectPending(): void {
  for (const [id, call] of pending) {
    pending.delete(id);
    call.reject(LOST_CONNECTION.replace('{}', call.name));
  }
}

function openStream(): Promise<void> {
  if (!stream) {
    const source = new EventSource(
      '/events?key=' + encodeURIComponent(launchKey) + '&stream=' + encodeURIComponent(streamId),
    );
    stream = source;
    streamOpen = new Promise((resolve) => {
      if (source.readyState === EventSource.OPEN) resolve();
      source.addEventListener('open', () => resolve(), { once: true });
      // A stream that cannot open (a wrong key) leaves the calls on the direct road.
      source.addEventListener('error', () => resolve(), { once: true });
    });
    source.addEventListener('kestrav:ipc', (message) => {
      const data = parseBody((message as MessageEvent<string>).data) as
        | { call?: string; status?: number; body?: string }
        | null;
      if (!data || typeof data.call !== 'string') return;
      const call = pending.get(data.call);
      if (!call) return;
      pending.delete(data.call);
      const status = data.status ?? 500;
      const body = data.body ?? '';
      if (status >= 200 && status < 300) call.resolve(parseBody(body));
      else call.reject(failure(status, body));
    });
    // EventSource reconnects by itself; whatever was sent meanwhile is lost.
    source.addEventListener('error', () => rejectPending());
  }
  return streamOpen as Promise<void>;
}

function streamReady(): boolean {
  return stream !== null && stream.readyState === EventSource.OPEN;
}

// ---- commands -----------------------------------------------------------------------------------

async function post(path: string, args: unknown, name: string): Promise<unknown> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json', 'X-Kestrav-Key': launchKey };
  let callId: string | null = null;
  let deferred: Promise<unknown> | null = null;
  if (!windowHost && streamReady()) {
    callId = randomId();
    headers['X-Kestrav-Stream'] = streamId;
    headers['X-Kestrav-Call'] = callId;
    const id = callId;
    deferred = new Promise((resolve, reject) => pending.set(id, { name, resolve, reject }));
  }
  let response: Response;
  try {
    response = await fetch(path, { method: 'POST', headers, body: JSON.stringify(args ?? {}) });
  } catch (error) {
    if (callId) pending.delete(callId);
    throw String(error);
  }
  if (response.status === 202 && deferred) return deferred;
  if (callId) pending.delete(callId);
  const text = await response.text();
  if (response.ok) return parseBody(text);
  throw failure(response.status, text);
}

export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return post('/ipc/' + encodeURIComponent(name), args, name) as Promise<T>;
}

// One of the shell's own operations, checked by its permission table.
export function shellCall<T = unknown>(
  facility: string,
  operation: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const name = `${facility}.${operation}`;
  return post(`/shell/${encodeURIComponent(facility)}/${encodeURIComponent(operation)}`, args, name) as Promise<T>;
}

// ---- events ----------------------------------------------------------------------------------------

export async function listen<T = unknown>(name: string, callback: (payload: T) => void): Promise<Unlisten> {
  if (windowHost) {
    return windowHost.listen(name, (payload) => callback(payload as T));
  }
  await openStream();
  const source = stream as EventSource;
  const handler = (message: Event) => callback(parseBody((message as MessageEvent<string>).data) as T);
  source.addEventListener(name, handler);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    source.removeEventListener(name, handler);
  };
}

// Opens the loopback stream early so that calls can take the deferred road. Harmless twice.
export function connect(): Promise<void> {
  return windowHost ? Promise.resolve() : openStream();
}

// ---- the window --------------------------------------------------------------------------------

export const WINDOW_RESIZED = 'window-resized';

export const appWindow = {
  isMaximized: () => shellCall<boolean>('window', 'is_maximized'),
  // Calls `callback` whenever the window's size or state changes.
  onResized: (callback: () => void) => listen(WINDOW_RESIZED, () => callback()),
  minimize: () => invoke('window_minimize'),
  // Toggles between maximised and restored.
  toggleMaximize: () => invoke('window_maximize'),
  close: () => invoke('window_close'),
  startDragging: () => shellCall('window', 'start_drag'),
  dragRegionToggleMaximize: () => shellCall('window', 'drag_region_toggle_maximize'),
};

// The attribute that makes an element a handle for moving the window.
export const DRAG_REGION_ATTRIBUTE = 'data-kestrav-drag-region';

// A press of the left button on an element that itself carries the drag-region attribute moves
// the window; the second press of a double click toggles maximize.
function installDragRegion(): void {
  document.addEventListener(
    'mousedown',
    (event) => {
      if (event.button !== 0) return;
      const target = event.target as Element | null;
      if (!target || typeof target.getAttribute !== 'function') return;
      const value = target.getAttribute(DRAG_REGION_ATTRIBUTE);
      if (value === null || value === 'false') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      const act = event.detail === 2 ? appWindow.dragRegionToggleMaximize() : appWindow.startDragging();
      act.catch((error) => console.error('window drag', error));
    },
    { capture: true },
  );
}

// A click on a link that opens in a new window hands its web or mail address to the system.
function installExternalLinks(): void {
  document.addEventListener('click', (event) => {
    const start = event.target as Element | null;
    const link = start && typeof start.closest === 'function' ? start.closest('a') : null;
    if (!link) return;
    const href = link.getAttribute('href') ?? '';
    if (href === '' || link.target !== '_blank') return;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    event.preventDefault();
    openWithSystem(href).catch((error) => console.error('open', error));
  });
}

// ---- zoom, app information, the system opener, restart -----------------------------------------------

// Sets the web view's zoom factor; rejects where the host has none (the loopback host).
export function setZoom(factor: number): Promise<void> {
  return shellCall('webview', 'set_zoom', { value: factor });
}

export function appVersion(): Promise<string> {
  return shellCall<string>('app', 'version');
}

// Opens a web address, a mail or telephone link with the system's default application.
export function openWithSystem(target: string): Promise<void> {
  return shellCall('open', 'open_target', { target });
}

// Starts the program again in place (after an update). In the loopback host the new image
// serves the same address with the same key: the page reloads once its event stream is back.
export async function restart(): Promise<void> {
  if (!windowHost) {
    await openStream();
    const source = stream as EventSource;
    source.addEventListener(
      'error',
      () => {
        source.close();
        reloadWhenServedAgain();
      },
      { once: true },
    );
  }
  try {
    await shellCall('process', 'restart');
  } catch {
    // The host may go away before its answer arrives.
  }
}

// Probes the event stream until a host serves it again (the ending one answers 503), then reloads.
function reloadWhenServedAgain(): void {
  const probe = new EventSource('/events?key=' + encodeURIComponent(launchKey));
  probe.addEventListener('open', () => {
    probe.close();
    window.location.reload();
  });
  probe.addEventListener('error', () => {
    probe.close();
    setTimeout(reloadWhenServedAgain, 500);
  });
}

// ---- the updater -----------------------------------------------------------------------------------

export interface UpdateInfo {
  version: string;
  current_version: string;
  notes: string;
  date: string;
}

export type UpdaterEvent =
  | { event: 'Started'; content_length?: number | null }
  | { event: 'Progress'; chunk_length: number }
  | { event: 'Finished' };

export const UPDATER_PROGRESS = 'updater-progress';

// Whether this build has a release server to ask (a build without one never checks).
export function updatesConfigured(): Promise<boolean> {
  return shellCall<boolean>('updater', 'configured');
}

// The newer version the update server offers, or null when this one is the newest.
export function checkUpdate(): Promise<UpdateInfo | null> {
  return shellCall<UpdateInfo | null>('updater', 'check');
}

// Downloads the offered version, verifies its signature and puts it in place of the program
// file; `onEvent` follows the download. The program runs the new version after restart().
export async function downloadAndInstall(version: string, onEvent: (event: UpdaterEvent) => void): Promise<void> {
  const unlisten = await listen<UpdaterEvent>(UPDATER_PROGRESS, onEvent);
  try {
    await shellCall('updater', 'download_and_install', { version });
  } finally {
    unlisten();
  }
}

// ---- dialogs ---------------------------------------------------------------------------------------

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

// The loopback host has no dialogs of its own: the page asks with window.prompt, whose message
// names the kind of choice ("Select a folder", "Save as (JSON: *.json)"), and takes one path or a
// JSON array of paths back; an empty answer or cancel chooses nothing.
export function promptMessage(kind: string, filters?: DialogFilter[]): string {
  if (!filters || filters.length === 0) return kind;
  const list = filters.map((f) => `${f.name}: ${f.extensions.map((e) => '*.' + e).join(' ')}`).join('; ');
  return `${kind} (${list})`;
}

export function openPromptKind(options: OpenDialogOptions): string {
  if (options.directory) return options.multiple ? 'Select folders' : 'Select a folder';
  return options.multiple ? 'Select files' : 'Select a file';
}

export function parsePromptAnswer(answer: string | null): string[] {
  if (answer === null) return [];
  const text = answer.trim();
  if (text === '') return [];
  if (text.startsWith('[')) {
    try {
      const list = JSON.parse(text) as unknown;
      if (Array.isArray(list)) return list.filter((p): p is string => typeof p === 'string' && p !== '');
    } catch {
      // not a list: one path that starts with a bracket
    }
  }
  return [text];
}

// One path, several paths (multiple), or null when nothing was chosen.
export async function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  let paths: string[];
  if (windowHost) {
    const answer = await shellCall<string[] | null>('dialogs', 'open', { ...options });
    paths = answer ?? [];
  } else {
    paths = parsePromptAnswer(window.prompt(promptMessage(openPromptKind(options), options.filters), ''));
  }
  if (paths.length === 0) return null;
  return options.multiple ? paths : paths[0];
}

export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  if (windowHost) {
    const answer = await shellCall<string | null>('dialogs', 'save', { ...options });
    return answer && answer !== '' ? answer : null;
  }
  const paths = parsePromptAnswer(window.prompt(promptMessage('Save as', options.filters), options.defaultPath ?? ''));
  return paths.length > 0 ? paths[0] : null;
}

export async function message(text: string): Promise<void> {
  if (windowHost) {
    await shellCall('dialogs', 'message', { text });
    return;
  }
  window.alert(text);
}

// The user's yes or no. Always awaited: the window host answers asynchronously.
export async function confirm(text: string): Promise<boolean> {
  if (windowHost) return (await shellCall<boolean>('dialogs', 'confirm', { text })) === true;
  return window.confirm(text);
}

// ---- dropped files ---------------------------------------------------------------------------------

export const DRAG_DROP = 'drag-drop';

// The paths of the file:// addresses in a text/uri-list (comments and other schemes skipped).
export function pathsFromUriList(list: string): string[] {
  const paths: string[] = [];
  for (const raw of list.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    const m = /^file:\/\/(localhost)?(\/[^?#]*)$/i.exec(line);
    if (!m) continue;
    try {
      paths.push(decodeURIComponent(m[2]));
    } catch {
      // a malformed escape: not a path we can name
    }
  }
  return paths;
}

const dropListeners = new Set<(paths: string[]) => void>();
let domDropInstalled = false;

function installDomDrop(): void {
  if (domDropInstalled) return;
  domDropInstalled = true;
  window.addEventListener('drop', (event) => {
    const list = event.dataTransfer?.getData('text/uri-list') ?? '';
    const paths = pathsFromUriList(list);
    if (paths.length === 0) return;
    for (const fn of Array.from(dropListeners)) fn(paths);
  });
}

// Files and folders dropped onto the window.
export async function onFileDrop(callback: (paths: string[]) => void): Promise<Unlisten> {
  if (windowHost) {
    return listen<{ paths?: string[] }>(DRAG_DROP, (payload) => callback(payload?.paths ?? []));
  }
  installDomDrop();
  const fn = (paths: string[]) => callback(paths);
  dropListeners.add(fn);
  return () => {
    dropListeners.delete(fn);
  };
}

// ---- start ------------------------------------------------------------------------------------------

let installed = false;

// The page-wide handlers of the shell: the drag region and external links. Called once at start.
export function installShellHandlers(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  installDragRegion();
  installExternalLinks();
}
