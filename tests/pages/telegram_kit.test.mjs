// The Telegram kit's adapter over a stand-in for the library: what the client is made with,
// giving up when Telegram cannot be reached at all, and the plain values handed to the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeKit, FIRST_TRIES } from '../../tools/telegram55/adapter.mjs';

class MemoryStorage {}
class WebCryptoProvider { constructor(o) { this.options = o; } }

function library({ connect = () => Promise.resolve() } = {}) {
  const made = [];
  class TelegramClient {
    constructor(options) {
      this.options = options;
      this.listeners = [];
      this.onConnectionState = { add: (f) => this.listeners.push(f) };
      this.calls = [];
      made.push(this);
    }
    connect() { return connect(this); }
    signInQr(o) { this.calls.push(['signInQr', o]); return Promise.resolve({ id: 7, displayName: 'Аня', isSelf: true }); }
    async *iterDialogs(o) {
      this.calls.push(['iterDialogs', o]);
      yield { peer: { type: 'user', id: 5, displayName: 'Борис', isBot: false, isSelf: false } };
      yield { peer: { type: 'user', id: 6, displayName: 'Бот', isBot: true, isSelf: false } };
      yield { peer: { type: 'chat', id: -1001, displayName: 'Канал', isBot: undefined } };
    }
    getHistory(id, o) {
      this.calls.push(['getHistory', id, o]);
      return Promise.resolve(Object.assign([{ id: 2, isOutgoing: true, text: 'да', media: null },
        { id: 1, isOutgoing: false, text: '', media: { type: 'photo' } }], { next: 'offset' }));
    }
    sendText(id, text) { this.calls.push(['sendText', id, text]); return Promise.resolve({}); }
  }
  const kit = makeKit({ TelegramClient, MemoryStorage, WebCryptoProvider, QRCode: { toCanvas: (...a) => made.push(['qr', ...a]) }, wasmUrl: 'tavi://localhost/client/kits68/mtcute.wasm' });
  return { kit, made };
}

const CONFIG = { apiId: 12345, apiHash: '0123456789abcdef0123456789abcdef' };

test('the client is made with the configuration unchanged, memory storage and the named identity', () => {
  const { kit, made } = library();
  kit.create(CONFIG);
  const o = made[0].options;
  assert.equal(o.apiId, CONFIG.apiId);
  assert.equal(o.apiHash, CONFIG.apiHash);
  assert.ok(o.storage instanceof MemoryStorage, 'the session never goes to IndexedDB');
  assert.ok(o.crypto instanceof WebCryptoProvider);
  assert.equal(o.crypto.options.wasmInput, 'tavi://localhost/client/kits68/mtcute.wasm');
  assert.deepEqual(o.initConnectionOptions, { deviceModel: 'Tavi Desktop', appVersion: '0.19' });
  assert.equal(o.enableErrorReporting, false);
  kit.drawQr('canvas', 'tg://login?token=A');
  assert.deepEqual(made[1], ['qr', 'canvas', 'tg://login?token=A', { width: 224, margin: 4 }]);
});

test('with Telegram unreachable from the start the calls fail; once reached, the library keeps reconnecting', async () => {
  const { kit, made } = library({ connect: () => new Promise(() => {}) });
  const client = kit.create(CONFIG);
  const connecting = client.connect();
  const retry = made[0].options.reconnectionStrategy;
  // The library's own count of failures stays at one, so the adapter keeps its own.
  const waits = [];
  for (let i = 1; i < FIRST_TRIES; i++) waits.push(retry({ previousWait: waits.at(-1) ?? null, consequentFails: 1, lastError: new Error('x') }));
  assert.deepEqual(waits, [0, 1000]);
  assert.equal(retry({ previousWait: 1000, consequentFails: 1, lastError: null }), false);
  await assert.rejects(connecting);

  const reached = library({ connect: () => new Promise(() => {}) });
  reached.kit.create(CONFIG);
  const c = reached.made[0];
  c.listeners.forEach((f) => f('connected'));
  assert.equal(c.options.reconnectionStrategy({ previousWait: 5000, consequentFails: 50, lastError: null }), 5000);
});

test('sign-in, dialogs, history and sending give the page plain values', async () => {
  const { kit, made } = library();
  const client = kit.create(CONFIG);
  await client.connect();
  const signal = new AbortController().signal;
  const urls = [];
  assert.deepEqual(await client.signInQr({ signal, onUrl: (u) => urls.push(u), password: () => Promise.resolve('p') }), { id: 7, name: 'Аня' });
  const o = made[0].calls[0][1];
  assert.equal(o.abortSignal, signal);
  o.onUrlUpdated('tg://login?token=B', new Date());
  assert.deepEqual(urls, ['tg://login?token=B']);
  assert.equal(await o.password(), 'p');

  const dialogs = [];
  for await (const d of client.dialogs(80)) dialogs.push(d);
  assert.deepEqual(made[0].calls[1], ['iterDialogs', { limit: 80 }]);
  assert.deepEqual(dialogs, [
    { id: 5, name: 'Борис', bot: false, self: false },
    { id: 6, name: 'Бот', bot: true, self: false },
    { id: -1001, name: 'Канал', bot: false, self: false },
  ]);
  assert.deepEqual(await client.history(5, 30), [{ id: 2, out: true, text: 'да', media: false }, { id: 1, out: false, text: '', media: true }]);
  assert.deepEqual(made[0].calls[2], ['getHistory', 5, { limit: 30 }]);
  await client.send(5, 'Привет');
  assert.deepEqual(made[0].calls[3], ['sendText', 5, 'Привет']);
});
