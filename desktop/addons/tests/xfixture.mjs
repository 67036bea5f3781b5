// Test fixtures for the addons: a private Xvfb and a helper process that owns test windows.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import { setTimeout as sleep } from 'node:timers/promises';
import { createInterface } from 'node:readline';
import { once } from 'node:events';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

export function loadAddon(name) {
  return require(path.join(process.env.TAVRO_ADDON_DIR, `${name}.node`));
}

// Starts Xvfb on a free display (it writes the number to fd 3) and points DISPLAY at it.
export async function startXvfb() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1920x1200x24'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  for await (const chunk of server.stdio[3]) {
    text += chunk;
    if (text.includes('\n')) break;
  }
  const number = text.trim();
  if (!/^\d+$/.test(number)) throw new Error('Xvfb did not start');
  process.env.DISPLAY = `:${number}`;
  return {
    async stop() {
      server.kill('SIGTERM');
      if (server.exitCode === null && server.signalCode === null) await once(server, 'exit');
    },
  };
}

// Starts Debian's openbox, a reparenting window manager, on the current display, with settings
// and caches in a folder of its own; resolves once it manages the screen.
export async function startOpenbox() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'openbox-test-'));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: home, XDG_CACHE_HOME: home, XDG_DATA_HOME: home };
  // The check window of a window manager that ran before stays named on the root, though it is gone.
  const checkWindow = () =>
    /window id # (0x[0-9a-f]+)/.exec(
      spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }).stdout ?? '')?.[1];
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', env });
  const managing = () => {
    const id = checkWindow();
    return id !== undefined && spawnSync('xprop', ['-id', id, '_NET_WM_NAME'], { stdio: 'ignore' }).status === 0;
  };
  for (let i = 0; i < 200 && !managing(); i++) await sleep(25);
  if (!managing()) throw new Error('openbox did not start');
  return {
    async stop() {
      wm.kill('SIGTERM');
      if (wm.exitCode === null && wm.signalCode === null) await once(wm, 'exit');
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

// Runs xdotool with these words on the current display.
export function xdotool(...words) {
  const r = spawnSync('xdotool', words.map(String), { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`xdotool ${words.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// Opens windows of one owner (a size ending in "u" stays unmapped); resolves with their ids (last: a
// child of the first) and the queries and actions of the helper.
export async function openWindows(owner, sizes) {
  const child = spawn(path.join(process.env.TAVRO_BIN_DIR, 'addon_test_windows'), [owner, ...sizes], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const first = (await lines.next()).value ?? '';
  const words = first.split(' ');
  if (words[0] !== 'ready') throw new Error(`window helper failed: ${first}`);
  return {
    ids: words.slice(1).map(Number),
    async hints(id) {
      child.stdin.write(`hints ${id}\n`);
      const [, input, , focus] = (await lines.next()).value.split(' ');
      return { input: Number(input), takeFocus: Number(focus) };
    },
    async where(id) {
      child.stdin.write(`where ${id}\n`);
      const [, x, y] = (await lines.next()).value.split(' ');
      return { x: Number(x), y: Number(y) };
    },
    async focus() {
      child.stdin.write('focus\n');
      return Number((await lines.next()).value.split(' ')[1]);
    },
    // Withdraws a window; resolves once it is unmapped.
    async hide(id) {
      child.stdin.write(`hide ${id}\n`);
      await lines.next();
    },
    // Shows a window as toolkits do (its input hint written true first); resolves once it is mapped.
    async show(id) {
      child.stdin.write(`show ${id}\n`);
      await lines.next();
    },
    async close() {
      child.stdin.end();
      if (child.exitCode === null) await once(child, 'exit');
    },
  };
}

export function handleOf(id, length = 8) {
  const b = Buffer.alloc(length);
  b.writeBigUInt64LE(BigInt(id));
  return b;
}
