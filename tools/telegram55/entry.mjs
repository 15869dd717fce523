// The bundle's start: the library's web parts joined to the adapter, as window.TaviTelegram55.
import { TelegramClient, MemoryStorage, WebCryptoProvider } from '@mtcute/web';
import QRCode from 'qrcode';
import { makeKit } from './adapter.mjs';

// The crypto code sits beside this script, so the library is never left to guess its address.
const wasmUrl = new URL('mtcute.wasm', document.currentScript?.src || location.href).href;
window.TaviTelegram55 = makeKit({ TelegramClient, MemoryStorage, WebCryptoProvider, QRCode, wasmUrl });
