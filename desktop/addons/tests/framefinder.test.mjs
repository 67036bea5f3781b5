import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { loadAddon, startXvfb, openWindows } from './xfixture.mjs';

const { boundsForOwner } = loadAddon('framefinder');
let xvfb;

before(async () => { xvfb = await startXvfb(); });
after(async () => { await xvfb.stop(); });

test('unusable owner names give null', () => {
  for (const args of [[], [''], [42], [null]]) assert.equal(boundsForOwner(...args), null, JSON.stringify(args));
});

test('the larger of two windows of an owner wins, whatever the stacking', async () => {
  const app = await openWindows('FinderTestApp', ['1400x900', '1200x800']);
  try {
    // The 1200 x 800 window was mapped last, so it is in front of the larger one.
    assert.deepEqual(boundsForOwner('FinderTestApp'), { x: 20, y: 40, width: 1400, height: 900 });
    assert.deepEqual(Object.keys(boundsForOwner('FinderTestApp')), ['x', 'y', 'width', 'height']);
    assert.equal(boundsForOwner('findertestapp'), null, 'names compare exactly');
    assert.equal(boundsForOwner('NoSuchApp'), null);
  } finally {
    await app.close();
  }
});

test('equal areas give the frontmost; small windows never count', async () => {
  const app = await openWindows('TieApp', ['1000x800', '1000x800']);
  const thin = await openWindows('ThinApp', ['150x900', '900x199']);
  try {
    assert.deepEqual(boundsForOwner('TieApp'), { x: 30, y: 60, width: 1000, height: 800 });
    assert.equal(boundsForOwner('ThinApp'), null);
  } finally {
    await app.close();
    await thin.close();
  }
});

test('windows gone from the screen are not considered', async () => {
  const app = await openWindows('GoneApp', ['800x600']);
  assert.notEqual(boundsForOwner('GoneApp'), null);
  await app.close();
  assert.equal(boundsForOwner('GoneApp'), null);
});
