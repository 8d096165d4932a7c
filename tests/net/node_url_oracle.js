// Reads a JSON array of [input, base-or-null] rows on standard input and
// prints, for each, what the platform URL parser makes of it.
const rows = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = rows.map(([input, base]) => {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    return { ok: true, scheme: url.protocol.slice(0, -1), host: url.hostname, port: url.port };
  } catch (e) {
    return { ok: false };
  }
});
process.stdout.write(JSON.stringify(out));
