// The console over HTTPS with a configured certificate, and the start-up refusal of an
// address other than loopback without one.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Server, launch, submitting } = require('./harness');

const servers = [];
after(async () => { for (const s of servers) await s.stop(); });

test('with a certificate the console speaks HTTPS and its cookie is Secure', async () => {
  const server = new Server();
  servers.push(server);
  fs.mkdirSync(server.dir, { recursive: true });
  const key = path.join(server.dir, 'key.pem');
  const cert = path.join(server.dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '2', '-subj', '/CN=127.0.0.1'], { stdio: 'ignore' });
  const both = path.join(server.dir, 'console.pem');
  fs.writeFileSync(both, fs.readFileSync(cert) + fs.readFileSync(key), { mode: 0o600 });
  const link = await server.start({ console: [`Certificate: ${both}`] });
  assert.match(link, /^https:\/\/127\.0\.0\.1:\d+\/login\?token=[0-9a-f]{64}$/);
  const browser = await launch();
  try {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const page = await context.newPage();
    await page.goto(link);
    const cookies = await context.cookies();
    assert.equal(cookies.length, 1);
    assert.equal(cookies[0].secure, true);
    assert.equal(cookies[0].httpOnly, true);
    assert.equal(cookies[0].sameSite, 'Strict');
    await page.waitForSelector('#status[data-live=yes]');
    await submitting(page, () => page.click('form[action="/configure"] button'));
    assert.equal(await page.textContent('h1.caption'), 'Corvane POP3 Server');
    await submitting(page, () => page.click('.sheet-buttons button[value=cancel]'));
  } finally {
    await browser.close();
  }
});

test('an address other than loopback without a certificate stops the start-up', async () => {
  const server = new Server();
  servers.push(server);
  execFileSync(process.env.CORVANE_BIN || path.join(__dirname, '..', '..', 'build', 'bin', 'corvane'),
    ['init', server.base]);
  fs.writeFileSync(server.ini(), '[GENERAL]\nMYNAME: pop.test\n[CorvaneP]\nServer_Port: 0\n' +
    '[Console]\nPort: 1\nInterface: 0.0.0.0\n');
  const run = spawnSync(process.env.CORVANE_BIN || path.join(__dirname, '..', '..', 'build', 'bin', 'corvane'),
    ['serve', '--base', server.base], { encoding: 'utf8', timeout: 20000 });
  assert.notEqual(run.status, 0);
  assert.match(run.stderr, /refusing to serve the console on 0\.0\.0\.0 without a certificate/);
});
