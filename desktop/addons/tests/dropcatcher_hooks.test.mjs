// Hooks are process-wide and capped, so the cap is tested in a process of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadAddon, handleOf } from './xfixture.mjs';

const dc = loadAddon('dropcatcher_testing');
const PROMISE_TYPES = ['com.apple.NSFilePromiseItemMetaData', 'com.apple.pasteboard.promised-file-url'];

const window = (spec) => JSON.parse(dc.makeWindow(JSON.stringify(spec)));
const handle = (address) => handleOf(BigInt(address));
const asHandle = (v) => (typeof v === 'string' ? handle(v) : v);
const drag = (view, pasteboard, steps) => JSON.parse(dc.drag(asHandle(view), JSON.stringify(pasteboard), JSON.stringify(steps)));
const types = (view) => JSON.parse(dc.registeredTypes(asHandle(view)));

test('install lists drop-target classes once, hooks at most 8, and adds the promise types', () => {
  const subviews = [];
  for (let i = 0; i < 10; i++) subviews.push({ cls: `Target${i}`, types: ['public.file-url'] });
  subviews.push({ cls: 'Target0', types: ['public.png'] });
  const ids = window({ cls: 'ManyContent', subviews });
  const names = Array.from({ length: 10 }, (_, i) => `Target${i}`).join(',');
  // A 16-byte buffer is fine for install; the first 8 bytes count.
  const long = Buffer.concat([handle(ids[2]), Buffer.alloc(8)]);
  assert.equal(dc.install(long), names);
  assert.equal(dc.install(handle(ids[5])), names, 'a second install lists them again');
  assert.deepEqual(types(ids[2]), ['public.file-url', ...PROMISE_TYPES]);
  assert.deepEqual(types(ids[12]), ['public.png', ...PROMISE_TYPES]);
  assert.deepEqual(types(ids[9]), ['public.file-url', ...PROMISE_TYPES], 'the eighth class is hooked');
  assert.deepEqual(types(ids[10]), ['public.file-url'], 'the ninth is not');
});

