// The benchmark's fake provider as several processes sharing one port (node's cluster hands
// each connection to one of them), so that a thousand streams are not one thread's work.
// Started with an IPC channel: the first message it sends is { url, env }; it runs until its
// parent ends it. GATEWAY_BENCH_EVENTS and GATEWAY_BENCH_INTERVAL_MS set the answer, and
// GATEWAY_BENCH_PROVIDERS how many processes serve it.
import cluster from 'node:cluster';
import os from 'node:os';

import { anthropicEvents, startFakeProvider } from '../tests/support/fake_provider.mjs';

const events = Number(process.env.GATEWAY_BENCH_EVENTS ?? 20);
const intervalMs = Number(process.env.GATEWAY_BENCH_INTERVAL_MS ?? 50);

if (cluster.isPrimary) {
  const count = Number(process.env.GATEWAY_BENCH_PROVIDERS ?? Math.max(1, Math.min(4, os.availableParallelism() / 2)));
  const workers = Array.from({ length: count }, () => cluster.fork());
  const ready = await Promise.all(workers.map((worker) => new Promise((resolve) => worker.once('message', resolve))));
  process.send(ready[0]);
  process.on('disconnect', () => {
    for (const worker of workers) worker.kill();
    process.exit(0);
  });
} else {
  const provider = await startFakeProvider();
  const texts = Array.from({ length: events }, (_, i) => ` c${i}`);
  provider.reply(() => ({ events: anthropicEvents(texts).map((e, i) => ({ ...e, delayMs: i > 3 ? intervalMs : 0 })) }));
  process.send({ url: provider.url, env: provider.env() });
}
