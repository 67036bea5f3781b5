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

// Toolkits write the input hint true again every time they show a window: the setting is the
// window's for good, made before its first show or after, through every hide and show.
test('the setting lasts through every hide and show, made before the first show or after', async () => {
  const wm = await startOpenbox();
  const app = await openWindows('KeptApp', ['300x300', '400x400', '350x350u']);
  try {
    const [first, second, later] = app.ids;
    assert.equal(await clickAndFocus(app, first), first);
    assert.equal(preventActivation(handleOf(second)), true);
    assert.equal(preventActivation(handleOf(later)), true, 'a window not yet shown');
    await app.show(later);
    for (let round = 0; round < 3; round++) {
      await app.hide(second);
      await sleep(150);
      await app.show(second);
      await sleep(300);
      for (const id of [second, later]) {
        assert.deepEqual(await app.hints(id), { input: 0, takeFocus: 0 }, `round ${round}`);
        assert.equal(await app.focus(), first, `showing ${id} left the focus where it was`);
        assert.equal(await clickAndFocus(app, id), first, `round ${round}: a click leaves the focus where it was`);
      }
    }
  } finally {
    await app.close();
    await wm.stop();
  }
});

test('without a window manager the setting lasts through hide and show too', async () => {
  const app = await openWindows('BareApp', ['300x300', '200x200u']);
  try {
    const [shown, hidden] = app.ids;
    assert.equal(preventActivation(handleOf(hidden)), true);
    assert.equal(preventActivation(handleOf(shown)), true);
    await app.show(hidden);
    await app.hide(shown);
    await app.show(shown);
    await sleep(200);
    for (const id of [shown, hidden]) assert.deepEqual(await app.hints(id), { input: 0, takeFocus: 0 });
  } finally {
    await app.close();
  }
});
