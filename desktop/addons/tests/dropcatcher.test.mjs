import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { loadAddon, handleOf } from './xfixture.mjs';

const dc = loadAddon('dropcatcher_testing');
const PROMISE_TYPES = ['com.apple.NSFilePromiseItemMetaData', 'com.apple.pasteboard.promised-file-url'];
// Drop folders go to the temporary directory and stay there; this one is the test's own.
const tmp = fs.mkdtempSync(path.join(process.env.TMPDIR ?? '/tmp', 'dropcatcher-test-'));
process.env.TMPDIR = tmp;
const folders = new Set();
after(() => { fs.rmSync(tmp, { recursive: true, force: true }); });

const window = (spec) => JSON.parse(dc.makeWindow(JSON.stringify(spec)));
const handle = (address) => handleOf(BigInt(address));
const asHandle = (v) => (typeof v === 'string' ? handle(v) : v);
const drag = (view, pasteboard, steps) => JSON.parse(dc.drag(asHandle(view), JSON.stringify(pasteboard), JSON.stringify(steps)));
const types = (view) => JSON.parse(dc.registeredTypes(asHandle(view)));

// Collects events; `settle` waits until every promised delivery has finished and its events arrived.
function recorder() {
  const events = [];
  let markerSeen = null;
  const cb = (event, paths) => {
    if (event === 'marker') { markerSeen?.(); return; }
    events.push([event, paths]);
    for (const p of paths) folders.add(path.dirname(p));
  };
  return {
    events, cb,
    async settle() {
      while (dc.runningDeliveries() > 0) await sleep(5);
      const seen = new Promise((resolve) => { markerSeen = resolve; });
      // The callback does not hold the event loop open (by design), so a timer does while we wait.
      const keepAlive = setInterval(() => {}, 1000);
      dc.marker();
      await seen;
      clearInterval(keepAlive);
    },
  };
}

const promise = (names, deliveries = names) => ({ names, deliveries });

test('install refuses unusable handles', () => {
  const [win, content] = window({ cls: 'PlainContent', types: ['public.file-url'] });
  const short = handle(content).subarray(0, 7);
  for (const args of [[], ['abc'], [short], [handle(0)], [handle(win)], [handle(12345)]])
    assert.equal(dc.install(...args), '', `${args.length} arguments`);
  assert.deepEqual(types(content), ['public.file-url'], 'nothing registered');
});

test('a window without drop targets hooks nothing', () => {
  const [, content, child] = window({ cls: 'BareContent', subviews: [{ cls: 'BareChild' }] });
  assert.equal(dc.install(handle(child)), '');
  assert.deepEqual(types(content), []);
});

test('event sequences over an own-method view', async () => {
  const [, , view] = window({ cls: 'SeqContent', subviews: [{ cls: 'SeqTarget', own: true, types: ['x'] }] });
  // A subclass of a hooked class, hooked later: forwarding reaches the original behaviour once.
  const [, , sub] = window({ cls: 'SeqContent2', subviews: [{ cls: 'SeqSub', super: 'SeqTarget', types: ['x'] }] });
  const v = handle(view), s = handle(sub);
  assert.equal(dc.install(v), 'SeqTarget');
  assert.equal(dc.install(s), 'SeqSub');
  dc.ownCalls();
  const rec = recorder();
  dc.setCallback(rec.cb);
  const promised = { promises: [promise(['a.wav', 'b.wav'])] };

  // Not enabled yet: the view's own methods answer.
  assert.deepEqual(drag(v, promised, ['enter', 'update', 'exit']), [7, 7, 0]);
  assert.deepEqual(JSON.parse(dc.ownCalls()), ['SeqTarget.draggingEntered', 'SeqTarget.draggingUpdated', 'SeqTarget.draggingExited']);
  assert.deepEqual(drag(s, promised, ['enter']), [7]);
  assert.deepEqual(JSON.parse(dc.ownCalls()), ['SeqTarget.draggingEntered']);

  dc.setEnabled(true);
  assert.deepEqual(drag(v, promised, ['enter', 'update', 'exit']), [1, 1, 0]);
  // File URLs alongside promises: never claimed.
  assert.deepEqual(drag(v, { fileURLs: ['/tmp/x.wav'], ...promised }, ['enter', 'perform']), [7, 1]);
  assert.deepEqual(JSON.parse(dc.ownCalls()), ['SeqTarget.draggingEntered', 'SeqTarget.performDragOperation']);
  assert.deepEqual(drag(v, promised, ['enter', 'update', 'prepare', 'perform']), [1, 1, 1, 1]);
  await rec.settle();
  assert.deepEqual(JSON.parse(dc.ownCalls()), []);
  const [drop] = rec.events.slice(-1);
  assert.deepEqual(rec.events.map(([e]) => e), ['enter', 'leave', 'enter', 'pending', 'drop']);
  assert.deepEqual(drop[1].map((p) => path.basename(p)), ['a.wav', 'b.wav']);
  assert.equal(path.dirname(path.dirname(drop[1][0])), tmp);
  assert.match(path.basename(path.dirname(drop[1][0])), /^tavro-drop-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$/);
  for (const p of drop[1]) assert.equal(fs.readFileSync(p, 'utf8'), 'promised\n');
  assert.equal(fs.statSync(path.dirname(drop[1][0])).mode & 0o777, 0o700, 'a drop folder is the user\'s alone');

  // setEnabled without a Boolean disables; so does false.
  for (const arg of [[], ['yes'], [false]]) {
    dc.setEnabled(true);
    dc.setEnabled(...arg);
    assert.deepEqual(drag(v, promised, ['enter']), [7]);
  }
  dc.ownCalls();
});

test('drop endings: counts per receiver, failures, extra and missing reports', async () => {
  const [, , view] = window({ cls: 'EndContent', subviews: [{ cls: 'EndTarget', types: ['x'] }] });
  const v = handle(view);
  dc.install(v);
  dc.setEnabled(true);
  const cases = [
    { name: 'three names, three reports', promises: [promise(['a', 'b', 'c'])], want: ['drop', ['a', 'b', 'c']] },
    { name: 'a receiver without names counts once', promises: [promise([], ['n']), promise(['m'])], want: ['drop', ['m', 'n']], anyOrder: true },
    { name: 'a failed file is left out', promises: [promise(['a', 'b'], ['', 'b'])], want: ['drop', ['b']] },
    { name: 'a path without a UTF-8 form is an empty string', promises: [promise(['a', 'b'], ['a', 'hex:ff2e776176'])], want: ['drop', ['a', '']] },
    { name: 'all failed', promises: [promise(['a'], [''])], want: ['error', []] },
    { name: 'extra reports send no second drop', promises: [promise(['a'], ['a', 'b', 'c'])], want: ['drop', ['a']] },
    { name: 'missing reports still end the drop', promises: [promise(['a', 'b'], ['a'])], want: ['drop', ['a']] },
    { name: 'no reports at all', promises: [promise(['a', 'b'], [])], want: ['error', []] },
  ];
  const dirs = new Set();
  for (const c of cases) {
    const rec = recorder();
    dc.setCallback(rec.cb);
    assert.deepEqual(drag(v, { promises: c.promises }, ['enter', 'perform']), [1, 1], c.name);
    await rec.settle();
    assert.deepEqual(rec.events.map(([e]) => e), ['enter', 'pending', c.want[0]], c.name);
    const paths = rec.events[2][1];
    const names = paths.map((p) => path.basename(p));
    // Two receivers report from threads of their own, so their files arrive in either order.
    assert.deepEqual(c.anyOrder ? names.sort() : names, c.want[1], c.name);
    if (paths.length) dirs.add(path.dirname(paths[0]));
  }
  assert.equal(dirs.size, 6, 'every drop has its own folder');
});

test('callbacks swapped while drops report from other threads', async () => {
  const [, , view] = window({ cls: 'SwapContent', subviews: [{ cls: 'SwapTarget', types: ['x'] }] });
  const v = handle(view);
  dc.install(v);
  dc.setEnabled(true);
  const recs = [];
  const drops = 40;
  for (let i = 0; i < drops; i++) {
    const rec = recorder();
    recs.push(rec);
    dc.setCallback(rec.cb);
    drag(v, { promises: [promise(['a', 'b', 'c'])] }, ['enter', 'perform']);
  }
  await recs.at(-1).settle();
  const finals = recs.flatMap((r) => r.events).filter(([e]) => e === 'drop');
  assert.equal(finals.length, drops, 'each drop ends once, on whichever callback was held');
  assert.ok(finals.every(([, p]) => p.length === 3));

  // A value that is not a function leaves no callback: later events go nowhere.
  const last = recorder();
  dc.setCallback(last.cb);
  dc.setCallback(null);
  drag(v, { promises: [promise(['a'])] }, ['enter', 'perform']);
  while (dc.runningDeliveries() > 0) await sleep(5);
  await sleep(20);
  assert.deepEqual(last.events, []);
});
