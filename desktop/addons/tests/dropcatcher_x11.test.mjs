// dropcatcher on a real X window under Xvfb: GTK windows in other processes drag a file and a text
// onto the host's window, moved by XTest; what the addon does not take goes to the window's own
// drop handling.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { loadAddon, startXvfb, openWindows, handleOf, xdotool } from './xfixture.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// Drop folders go to the temporary directory and stay there; this one is the test's own.
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'dropcatcher-x11-'));
process.env.TMPDIR = tmp;
const dc = loadAddon('dropcatcher');
const HOST_TYPES = ['text/uri-list', 'application/x-host-own'];
let xvfb, host;
const events = [];

// A GTK window of gtk_drag.py; `lines()` gives what it printed since, without waiting long.
async function gtkWindow(...args) {
  const child = spawn('/usr/bin/python3', [path.join(here, 'gtk_drag.py'), ...args.map(String)], {
    stdio: ['pipe', 'pipe', 'ignore'], env: { ...process.env, NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11' },
  });
  const seen = [];
  let wake = null;
  createInterface({ input: child.stdout }).on('line', (l) => { seen.push(l); wake?.(); });
  for (let i = 0; i < 400 && !seen.length; i++) await sleep(25);
  const [word, id] = (seen.shift() ?? '').split(' ');
  if (word !== 'ready') throw new Error(`gtk_drag.py ${args.join(' ')} did not start`);
  return {
    id: Number(id),
    async lines(ms = 300) { await sleep(ms); return seen.splice(0); },
    async close() { child.stdin.end(); if (child.exitCode === null) await new Promise((r) => child.once('exit', r)); },
  };
}

// Presses in the source window, moves in steps to `to` (by way of `via`), releases.
async function drag(to, via = []) {
  const from = { x: 120, y: 170 };
  xdotool('mousemove', from.x, from.y);
  await sleep(150);
  xdotool('mousedown', 1);
  await sleep(150);
  for (let i = 1; i <= 4; i++) { xdotool('mousemove', from.x + 5 * i, from.y); await sleep(40); }
  let at = { x: from.x + 20, y: from.y };
  for (const point of [...via, to]) {
    for (let i = 1; i <= 12; i++)
      { xdotool('mousemove', Math.round(at.x + (point.x - at.x) * i / 12), Math.round(at.y + (point.y - at.y) * i / 12)); await sleep(40); }
    at = point;
  }
  await sleep(300);
  xdotool('mouseup', 1);
}

async function dragFrom(kind, value, to, via) {
  const source = await gtkWindow('source', 50, 100, kind, value);
  try {
    events.length = 0;
    await drag(to, via);
    for (let i = 0; i < 100 && !(await source.lines(50)).includes('end'); i++);
    await sleep(300);
    return events.splice(0);
  } finally {
    await source.close();
  }
}

const onHost = { x: 700, y: 170 };

before(async () => {
  xvfb = await startXvfb();
  host = await gtkWindow('host', 600, 100, ...HOST_TYPES);
  dc.setCallback((event, paths) => events.push([event, paths]));
});
after(async () => {
  await host?.close();
  await xvfb.stop();
  fs.rmSync(tmp, { recursive: true, force: true });
});

test('install takes the X window of a drop target, and nothing else', async () => {
  assert.equal(dc.install(handleOf(host.id)), 'Gtk_drag.py');
  assert.equal(dc.install(handleOf(host.id)), 'Gtk_drag.py', 'again: the same view');
  const plain = await openWindows('PlainApp', ['300x300']);
  try {
    assert.equal(dc.install(handleOf(plain.ids[0])), '', 'a window that takes no drops');
  } finally {
    await plain.close();
  }
  assert.equal(dc.install(handleOf(0x3ffff0)), '', 'no such window');
  assert.equal(dc.install(handleOf(0)), '');
});

test('a file and a text dropped while enabled reach the drop folder, for this user only', async () => {
  process.umask(0o022);  // what the program writes in the shared folder is private whatever the umask
  dc.setEnabled(true);
  const file = path.join(tmp, 'take one.wav');
  fs.writeFileSync(file, 'RIFF pretend audio');
  const fileEvents = await dragFrom('uri', file, onHost);
  assert.deepEqual(fileEvents.map(([e]) => e), ['enter', 'pending', 'drop']);
  const [[dropped]] = fileEvents.at(-1).slice(1);
  assert.match(path.basename(path.dirname(dropped)), /^tavro-drop-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$/);
  assert.equal(path.dirname(path.dirname(dropped)), tmp);
  assert.equal(path.basename(dropped), 'take one.wav');
  assert.equal(fs.readFileSync(dropped, 'utf8'), 'RIFF pretend audio');

  const text = 'Bonjour à tous — 12:30';
  const textEvents = await dragFrom('text', text, onHost);
  assert.deepEqual(textEvents.map(([e]) => e), ['enter', 'pending', 'drop']);
  const [[written]] = textEvents.at(-1).slice(1);
  assert.notEqual(path.dirname(written), path.dirname(dropped), 'every drop has its own folder');
  assert.equal(fs.readFileSync(written, 'utf8'), text);
  for (const folder of [path.dirname(dropped), path.dirname(written)])
    assert.equal(fs.statSync(folder).mode & 0o777, 0o700, folder);
  assert.equal(fs.statSync(written).mode & 0o777, 0o600, 'the dropped text');
  assert.deepEqual(await host.lines(), [], 'the window itself got neither');
});

test('a file whose name is not UTF-8 arrives under its repaired name, at a path the host can open', async () => {
  dc.setEnabled(true);
  // "café.wav" in Latin-1: the byte E9 alone is no UTF-8.
  const raw = Buffer.concat([Buffer.from(path.join(tmp, 'caf')), Buffer.from([0xe9]), Buffer.from(' take.wav')]);
  fs.writeFileSync(raw, 'RIFF latin-1 name');
  const uri = `file://${encodeURI(tmp)}/caf%E9%20take.wav`;
  const got = await dragFrom('uri', uri, onHost);
  assert.deepEqual(got.map(([e]) => e), ['enter', 'pending', 'drop']);
  const [[dropped]] = got.at(-1).slice(1);
  assert.equal(path.basename(dropped), 'caf\uFFFD take.wav');
  assert.equal(fs.readFileSync(dropped, 'utf8'), 'RIFF latin-1 name');
  assert.ok(fs.existsSync(raw), 'the dropped file itself stays as it was');
});

test('a drag that leaves again sends enter and leave', async () => {
  dc.setEnabled(true);
  const back = { x: 150, y: 180 };
  const got = await dragFrom('text', 'never dropped', back, [onHost]);
  assert.deepEqual(got.map(([e]) => e), ['enter', 'leave']);
});

test('what the addon does not take goes to the window as the source sent it', async () => {
  const hex = (s) => Buffer.from(s).toString('hex');
  dc.setEnabled(true);
  assert.deepEqual(await dragFrom('application/x-host-own', 'own data', onHost), []);
  assert.deepEqual(await host.lines(), [`got application/x-host-own ${hex('own data')}`]);
  dc.setEnabled(false);
  const file = path.join(tmp, 'second.wav');
  fs.writeFileSync(file, 'x');
  assert.deepEqual(await dragFrom('uri', file, onHost), []);
  const [line] = await host.lines();
  assert.match(line ?? '', new RegExp(`^got text/uri-list ${hex('file://')}`));
  assert.ok(Buffer.from(line.split(' ')[2], 'hex').toString().includes('second.wav'));
});
