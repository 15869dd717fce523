// The chat page's boot in the real host: from the start of its navigation to the end of its
// scripts (DOMContentLoaded) and to its first render, in device mode and in cloud mode (the
// state and model calls going through the host's proxy to a local stand-in service).
// Prints min / median / max over the reloads. Usage: node bench/client_boot.mjs [RUNS]
import { startHost, startServer, waitFor } from '../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] || 15);
const service = await startServer({
  '/app.html': '<!doctype html><title>Тави AI</title><script>document.cookie = "session=b1; path=/"</script>',
  '/api/state': () => ({ status: 200, type: 'application/json', body: '{"code":"b1","identity":{"nickname":"Бенч"},"profile":{}}' }),
  '/api/models': () => ({ status: 200, type: 'application/json', body: '{"slots":{"0":"qwen3-14b","3":"deepseek-flash"}}' }),
});
const host = await startHost({ env: { service_origin: service.origin } });
const main = (script) => host.eval('main', script);

async function measure() {
  const scripts = [], render = [];
  for (let i = 0; i <= runs; i++) {
    // The old document keeps its marks until the new one replaces it.
    await main('window.benchOld = true; location.reload(); true');
    const t = await waitFor(() => main(`(() => {
        if (window.benchOld) return null;
        const nav = performance.getEntriesByType('navigation')[0];
        const mark = performance.getEntriesByName('tavi-first-render')[0];
        return nav && nav.domContentLoadedEventEnd > 0 && mark ? [nav.domContentLoadedEventEnd, mark.startTime] : null;
      })()`), { what: 'the first render', interval: 10 });
    if (i === 0) continue; // warm-up
    scripts.push(t[0]);
    render.push(t[1]);
  }
  return { scripts, render };
}

const stat = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `min ${s[0].toFixed(1)}  median ${s[Math.floor(s.length / 2)].toFixed(1)}  max ${s[s.length - 1].toFixed(1)} ms`;
};

await host.loaded('main');
const device = await measure();
await main(`location.href = ${JSON.stringify(service.origin + '/app.html')}; true`);
await waitFor(async () => (await host.window('main')).url.startsWith(service.origin), { what: 'the service page' });
await host.loaded('main');
await main('location.href = "tavi://localhost/client/app.html"; true');
await waitFor(async () => (await host.window('main')).url.startsWith('tavi:'), { what: 'the chat page' });
await host.loaded('main');
await main('localStorage.cloud18 = "on"; true');
const cloud = await measure();
if (!(await main('signed18 === true'))) throw new Error('the cloud mode did not come up');

console.log(`device mode, scripts done:   ${stat(device.scripts)}  (${runs} reloads)`);
console.log(`device mode, first render:   ${stat(device.render)}`);
console.log(`cloud mode, scripts done:    ${stat(cloud.scripts)}`);
console.log(`cloud mode, first render:    ${stat(cloud.render)}  (state call through the proxy)`);
await host.stop();
await service.close();
