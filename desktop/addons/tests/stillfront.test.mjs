import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { loadAddon, startXvfb, startOpenbox, openWindows, handleOf, xdotool } from './xfixture.mjs';

const { preventActivation } = loadAddon('stillfront');
let xvfb;

before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb.stop(); });

test('unusable arguments give false', async () => {
  const app = await openWindows('StillApp', ['300x300']);
  try {
    const good = handleOf(app.ids[0]);
    const cases = [[], [good, good], ['abc'], [42], [handleOf(app.ids[0], 16)], [good.subarray(0, 7)],
      [handleOf(0)], [handleOf(0x1234567)]];
    for (const args of cases) assert.equal(preventActivation(...args), false, `${args.length} arguments`);
    assert.deepEqual(await app.hints(app.ids[0]), { input: 1, takeFocus: 1 }, 'nothing applied');
  } finally {
    await app.close();
  }
});

test('a worker thread is refused', async () => {
  const app = await openWindows('StillApp', ['300x300']);
  try {
    const addon = path.join(process.env.TAVRO_ADDON_DIR, 'stillfront.node');
    const worker = new Worker(
      `const { parentPort, workerData } = require('node:worker_threads');
       const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(workerData.id));
       parentPort.postMessage(require(workerData.addon).preventActivation(b));`,
      { eval: true, workerData: { addon, id: app.ids[0] } });
    const result = await new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); });
    assert.equal(result, false);
    assert.deepEqual(await app.hints(app.ids[0]), { input: 1, takeFocus: 1 });
  } finally {
    await app.close();
  }
});

test('a view inside a window makes its top-level window non-activating', async () => {
  const app = await openWindows('StillApp', ['300x300', '400x400']);
  try {
    const [first, second, child] = app.ids;
    assert.equal(preventActivation(handleOf(child)), true);
    assert.deepEqual(await app.hints(first), { input: 0, takeFocus: 0 });
    assert.deepEqual(await app.hints(second), { input: 1, takeFocus: 1 }, 'other windows untouched');
    assert.equal(preventActivation(handleOf(second)), true);
    assert.deepEqual(await app.hints(second), { input: 0, takeFocus: 0 });
  } finally {
    await app.close();
  }
});

// Clicks a window 20 pixels inside its top-left corner and reports the focus once it settles.
async function clickAndFocus(app, id) {
  const { x, y } = await app.where(id);
  xdotool('mousemove', x + 20, y + 20, 'click', 1);
  await sleep(300);
  return app.focus();
}

test('under a reparenting window manager the client window is changed, not its frame', async () => {
  const wm = await startOpenbox();
  const app = await openWindows('FramedApp', ['300x300', '400x400']);
  try {
    const [first, second, child] = app.ids;
    assert.equal(await clickAndFocus(app, first), first, 'a click focuses an ordinary window');
    assert.equal(preventActivation(handleOf(second)), true);
    assert.deepEqual(await app.hints(second), { input: 0, takeFocus: 0 });
    assert.equal(await clickAndFocus(app, second), first, 'a click leaves the focus where it was');
    // A view inside a framed window: the window it sits in is the one changed.
    assert.equal(preventActivation(handleOf(child)), true);
    assert.deepEqual(await app.hints(first), { input: 0, takeFocus: 0 });
  } finally {
    await app.close();
    await wm.stop();
  }
});
