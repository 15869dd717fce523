// The page's one door to the Telegram library: plain values in and out, so the page never holds
// library objects and its tests can put a scripted fake in its place.

// Connection attempts before the first success after which signing in gives up: offline, the
// library would otherwise retry for ever and the user would wait for the sign-in to time out.
export const FIRST_TRIES = 3;

const wait = ({ previousWait }) => (previousWait === null ? 0 : Math.min(5000, previousWait + 1000));

export function makeKit({ TelegramClient, MemoryStorage, WebCryptoProvider, QRCode, wasmUrl }) {
  function create(config) {
    let reached = false;
    let fails = 0;
    let refuse = () => {};
    const unreachable = new Promise((resolve, reject) => { refuse = reject; });
    unreachable.catch(() => {});
    const client = new TelegramClient({
      apiId: config.apiId,
      apiHash: config.apiHash,
      // Given explicitly: the library's default keeps the session in IndexedDB, on disk.
      storage: new MemoryStorage(),
      crypto: new WebCryptoProvider({ wasmInput: wasmUrl }),
      initConnectionOptions: { deviceModel: 'Tavi Desktop', appVersion: '0.19' },
      enableErrorReporting: false,
      logLevel: 0,
      // Called once per failed attempt (the state's own count stays at one).
      reconnectionStrategy(state) {
        if (!reached && ++fails >= FIRST_TRIES) {
          refuse(new Error('Telegram is unreachable'));
          return false;
        }
        return wait(state);
      },
    });
    client.onConnectionState?.add?.((s) => { if (s === 'connected') reached = true; });
    // Every call also ends when the first connection cannot be made.
    const guard = (promise) => Promise.race([promise, unreachable]);

    return {
      connect: () => guard(client.connect()),
      async signInQr({ signal, onUrl, password }) {
        const user = await guard(client.signInQr({
          abortSignal: signal,
          onUrlUpdated: (url) => onUrl(String(url)),
          password: () => password(),
          invalidPasswordCallback: () => {},
        }));
        return { id: Number(user.id), name: String(user.displayName ?? '') };
      },
      async *dialogs(limit) {
        for await (const d of client.iterDialogs({ limit })) {
          const p = d.peer;
          const user = p?.type === 'user';
          yield { id: Number(p?.id), name: String(p?.displayName ?? ''), bot: user && !!p.isBot, self: user && !!p.isSelf };
        }
      },
      async history(peerId, limit) {
        const list = await guard(client.getHistory(peerId, { limit }));
        return [...list].map((m) => ({ id: Number(m.id), out: !!m.isOutgoing, text: String(m.text ?? ''), media: !!m.media }));
      },
      async send(peerId, text) {
        await guard(client.sendText(peerId, text));
      },
      async logOut() {
        await client.logOut();
      },
      async destroy() {
        await client.destroy();
      },
    };
  }

  // A login address drawn as a QR code.
  const drawQr = (canvas, url) => QRCode.toCanvas(canvas, url, { width: 224, margin: 4 });

  return { create, drawQr };
}
