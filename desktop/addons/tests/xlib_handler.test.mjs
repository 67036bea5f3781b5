// The addons run inside the host's process: the host's Xlib error handler stays its own, and the
// errors of the host's other threads keep reaching it while the addons work.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { loadAddon, startXvfb, openWindows, handleOf } from './xfixture.mjs';

const probe = loadAddon('xlib_probe');
const { boundsForOwner } = loadAddon('framefinder');
const { preventActivation } = loadAddon('stillfront');
let xvfb;

before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb.stop(); });

test('framefinder and stillfront leave the host its error handler, also under load', async () => {
  const app = await openWindows('HandlerApp', ['800x600']);
  try {
    probe.install();
    probe.startErrors();
    for (let i = 0; i < 150; i++) {
      assert.equal(boundsForOwner('HandlerApp')?.width, 800);
      assert.equal(boundsForOwner('NoSuchApp'), null);
      assert.equal(preventActivation(handleOf(app.ids[0])), true);
      assert.equal(preventActivation(handleOf(0x3ffff0)), false, 'no such window');
    }
    const [made, seen] = probe.stopErrors();
    assert.ok(made > 0, 'the host thread made requests');
    assert.equal(seen, made, 'every failed request of the host reached its own handler');
    assert.equal(probe.stillInstalled(), true);
  } finally {
    await app.close();
  }
});
