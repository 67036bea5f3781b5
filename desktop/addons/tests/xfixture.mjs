// Test fixtures for the addons: a private Xvfb and a helper process that owns test windows.
import { spawn } from 'node:child_process';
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

// Opens windows of one owner; resolves with their ids (last: a child of the first) and a hints query.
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
