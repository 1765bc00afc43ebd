// A real `corvane serve` for the browser tests: a temporary base directory, free loopback
// ports for POP3 and the console, the console's login link from its start-up line, and the
// system Chromium driven by playwright-core.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CORVANE = process.env.CORVANE_BIN || path.join(__dirname, '..', '..', 'build', 'bin', 'corvane');
const CHROMIUM = process.env.CHROMIUM_BIN || '/usr/bin/chromium';

// A port that is free now, chosen below the kernel's ephemeral range: a port that
// listen(0) hands out may be taken next by any test's client connection as its local port,
// and the server started in parallel then cannot listen on it.
const handedOut = new Set();

function ephemeralLow() {
  try {
    const [low] = fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
    return low > 21000 ? low : 21000;
  } catch {
    return 32768;
  }
}

function tryListen(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

// Ports handed out by any test process of this machine in the last ten minutes (the same
// directory as the end-to-end harness's): two parallel tests could otherwise both find a
// port free and take it before either binds it.
const CLAIMS = path.join(os.tmpdir(), 'corvane-test-ports');

function claim(port) {
  fs.mkdirSync(CLAIMS, { recursive: true });
  const file = path.join(CLAIMS, String(port));
  try {
    fs.closeSync(fs.openSync(file, 'wx'));
    return true;
  } catch {
    try {
      if (Date.now() - fs.statSync(file).mtimeMs < 600000) return false;
      const now = new Date();
      fs.utimesSync(file, now, now); // an old claim: the port is free again
      return true;
    } catch {
      return false;
    }
  }
}

async function freePort() {
  const low = ephemeralLow();
  for (let i = 0; i < 200; i++) {
    const port = 20000 + Math.floor(Math.random() * (low - 20000));
    if (!handedOut.has(port) && await tryListen(port) && claim(port)) {
      handedOut.add(port);
      return port;
    }
  }
  throw new Error('no free port below the ephemeral range');
}

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

class Server {
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-browser-'));
    this.base = path.join(this.dir, 'base');
    this.output = '';
  }

  // settings: extra [CorvaneP] lines; console: extra [Console] lines; files: name -> text,
  // written into the base directory before the server starts.
  async start({ settings = [], console: consoleLines = [], files = {} } = {}) {
    this.port = await freePort();
    this.consolePort = await freePort();
    execFileSync(CORVANE, ['init', this.base]);
    for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(this.base, name), text);
    const ini = ['[GENERAL]', 'MYNAME: pop.test', '[CorvaneP]', `Server_Port: ${this.port}`,
      'Interface : 127.0.0.1', ...settings, '[Console]', `Port: ${this.consolePort}`, ...consoleLines];
    fs.writeFileSync(this.ini(), ini.join('\n') + '\n');
    this.proc = spawn(CORVANE, ['serve', '--base', this.base], { stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc.stdout.on('data', (d) => { this.output += d; });
    this.proc.stderr.on('data', (d) => { this.output += d; });
    // The server's output is a pipe, which never carries the login link: it names the
    // console's address, and `corvane console` gives the link.
    await this.waitOutput(/web console on (\S+);/);
    this.origin = `http://127.0.0.1:${this.consolePort}`;
    for (let i = 0; ; i++) {
      try {
        return this.loginLink();
      } catch (e) {
        if (i >= 100) throw e;
        await sleep(50);
      }
    }
  }

  ini() { return path.join(this.base, 'CORVANE.INI'); }
  iniText() { return fs.readFileSync(this.ini(), 'utf8'); }

  async waitOutput(pattern, ms = 15000) {
    for (let waited = 0; waited < ms; waited += 50) {
      const m = this.output.match(pattern);
      if (m) return m;
      if (this.proc.exitCode !== null) throw new Error('corvane exited:\n' + this.output);
      await sleep(50);
    }
    throw new Error(`no ${pattern} in the output:\n${this.output}`);
  }

  // Polls `check` (bounded) until it answers true.
  async eventually(check, ms = 10000) {
    for (let waited = 0; waited < ms; waited += 100) {
      if (await check()) return;
      await sleep(100);
    }
    throw new Error('condition never held:\n' + this.output);
  }

  ctl(...args) {
    return execFileSync(CORVANE, ['ctl', ...args, '--base', this.base], { encoding: 'utf8' }).trim();
  }

  addUser(name, password) {
    execFileSync(CORVANE, ['user', 'add', name, '--base', this.base], { input: password + '\n' });
  }

  loginLink() {
    return execFileSync(CORVANE, ['console', '--base', this.base], { encoding: 'utf8' }).trim();
  }

  async stop() {
    if (this.proc && this.proc.exitCode === null) {
      const exited = new Promise((r) => this.proc.once('exit', r));
      this.proc.kill('SIGTERM');
      await Promise.race([exited, sleep(10000)]);
      if (this.proc.exitCode === null) this.proc.kill('SIGKILL');
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

async function launch() {
  return chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-gpu'] });
}

// Runs `action` (a click that submits a form) and waits for the page that answers it.
async function submitting(page, action) {
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), action()]);
}

// Where screenshots go: $CORVANE_SCREENSHOTS (docs/ when refreshing them), else a temp dir.
function screenshotPath(name) {
  const dir = process.env.CORVANE_SCREENSHOTS || path.join(os.tmpdir(), 'corvane-screenshots');
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}

module.exports = { Server, launch, submitting, screenshotPath, sleep, freePort };
