// What the console refuses: foreign Host headers, POSTs without their form's anti-forgery
// token, requests without a session, a used login link; and markup in a setting shown as text.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { Server, launch, submitting } = require('./harness');

let server, link;

before(async () => {
  server = new Server();
  link = await server.start();
});

after(async () => {
  if (server) await server.stop();
});

// One request to the console; resolves with status, headers and body.
function request(pathname, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: server.consolePort, path: pathname, method, headers },
      (res) => {
        let text = '';
        res.on('data', (d) => { text += d; });
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
      });
    req.on('error', reject);
    req.setTimeout(15000, () => req.destroy(new Error('time-out')));
    if (body) req.write(body);
    req.end();
  });
}

async function login() {
  const url = new URL(server.loginLink());
  const res = await request(url.pathname + url.search);
  assert.equal(res.status, 303);
  const cookie = res.headers['set-cookie'][0];
  return { cookie, session: cookie.split(';')[0] };
}

function formToken(html, action) {
  const m = html.match(new RegExp(`action="${action}"[^>]*><input type="hidden" name="csrf" value="([0-9a-f]+)"`));
  assert.ok(m, `no form for ${action}`);
  return m[1];
}

const form = { 'Content-Type': 'application/x-www-form-urlencoded' };

test('the session cookie is HttpOnly and SameSite=Strict; a login link works once', async () => {
  const url = new URL(server.loginLink());
  const first = await request(url.pathname + url.search);
  assert.equal(first.status, 303);
  const cookie = first.headers['set-cookie'][0];
  assert.match(cookie, /HttpOnly/);
  assert.match(cookie, /SameSite=Strict/);
  const again = await request(url.pathname + url.search);
  assert.equal(again.status, 403);
  assert.equal(again.headers['set-cookie'], undefined);
  // The start-up link was replaced by the newer one.
  const startup = new URL(link);
  assert.equal((await request(startup.pathname + startup.search)).status, 403);
});

test('every page forbids outside assets and framing', async () => {
  const { session } = await login();
  const res = await request('/', { headers: { Cookie: session } });
  assert.equal(res.status, 200);
  assert.match(res.headers['content-security-policy'], /default-src 'none'/);
  assert.match(res.headers['content-security-policy'], /script-src 'self'/);
  assert.match(res.headers['content-security-policy'], /frame-ancestors 'none'/);
  assert.doesNotMatch(res.body, /https?:\/\/(?!127\.0\.0\.1)/, 'no outside URL in the page');
});

test('refusals', async () => {
  const { session } = await login();
  const home = await request('/', { headers: { Cookie: session } });
  const configure = formToken(home.body, '/configure');
  const state = formToken(home.body, '/state');
  const cases = [
    { name: 'foreign Host', path: '/', headers: { Host: `evil.example:${server.consolePort}`, Cookie: session },
      want: 421 },
    { name: 'foreign Host, no port', path: '/', headers: { Host: 'evil.example', Cookie: session }, want: 421 },
    { name: 'Host with another port', path: '/', headers: { Host: `127.0.0.1:1`, Cookie: session }, want: 421 },
    { name: 'no session', path: '/', headers: {}, want: 401 },
    { name: 'unknown session', path: '/', headers: { Cookie: 'corvane_console=' + 'ab'.repeat(32) }, want: 401 },
    { name: 'POST without a token', path: '/state', method: 'POST', headers: { ...form, Cookie: session },
      body: 'action=pause', want: 403 },
    { name: 'POST with another form\'s token', path: '/state', method: 'POST', headers: { ...form, Cookie: session },
      body: `action=pause&csrf=${configure}`, want: 403 },
    { name: 'POST from another origin', path: '/state', method: 'POST',
      headers: { ...form, Cookie: session, Origin: 'http://evil.example' }, body: `action=pause&csrf=${state}`,
      want: 403 },
    { name: 'POST from this host over the other scheme', path: '/state', method: 'POST',
      headers: { ...form, Cookie: session, Origin: `https://127.0.0.1:${server.consolePort}` },
      body: `action=pause&csrf=${state}`, want: 403 },
    { name: 'POST with Origin null', path: '/state', method: 'POST',
      headers: { ...form, Cookie: session, Origin: 'null' }, body: `action=pause&csrf=${state}`, want: 403 },
    { name: 'POST marked cross-site', path: '/state', method: 'POST',
      headers: { ...form, Cookie: session, 'Sec-Fetch-Site': 'cross-site' }, body: `action=pause&csrf=${state}`,
      want: 403 },
    { name: 'POST without a session', path: '/state', method: 'POST', headers: form,
      body: `action=pause&csrf=${state}`, want: 403 },
    { name: 'POST that is not a form', path: '/state', method: 'POST',
      headers: { 'Content-Type': 'application/json', Cookie: session }, body: '{}', want: 415 },
    { name: 'an over-long body', path: '/state', method: 'POST', headers: { ...form, Cookie: session },
      body: 'x=' + 'a'.repeat(70000), want: 413 },
    { name: 'another method', path: '/', method: 'PUT', headers: { Cookie: session }, want: 405 },
  ];
  for (const c of cases) {
    const res = await request(c.path, { method: c.method, headers: c.headers, body: c.body });
    assert.equal(res.status, c.want, c.name);
  }
  assert.doesNotMatch(server.ctl('state'), /paused/, 'no refused POST paused the server');
  // The same POST with its own token is done.
  const done = await request('/state', { method: 'POST', headers: { ...form, Cookie: session },
    body: `action=pause&csrf=${state}` });
  assert.equal(done.status, 303);
  assert.match(server.ctl('state'), /paused/);
  server.ctl('resume');
});

test('markup in a setting is shown as text', async () => {
  // A log file the server can write, in a directory whose name is the markup's first part.
  const markup = path.join(server.dir, '<img src=x onerror="window.hit=1">"\'&<script>window.hit=2</script>.log');
  fs.mkdirSync(path.dirname(markup), { recursive: true });
  server.ctl('set', 'logfile', markup);
  const browser = await launch();
  try {
    const page = await browser.newPage();
    let dialogs = 0;
    page.on('dialog', (d) => { dialogs += 1; d.dismiss(); });
    await page.goto(server.loginLink());
    await submitting(page, () => page.click('form[action="/configure"] button'));
    assert.equal(await page.inputValue('#c115'), markup);
    assert.equal(await page.evaluate(() => window.hit), undefined);
    assert.equal(await page.$$eval('main img, main script', (n) => n.length), 0);
    assert.equal(dialogs, 0);
    await submitting(page, () => page.click('.sheet-buttons button[value=ok]'));
    assert.equal(server.ctl('get', 'logfile'), markup, 'stored back unchanged');
  } finally {
    await browser.close();
  }
});
