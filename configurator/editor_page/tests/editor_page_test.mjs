// Browser test of the mimic editor page: the configurator's editor server (editor_page_fixture)
// serves the page for a fixture project, headless Chromium (playwright-core, Debian's chromium)
// draws on it and posts the drawing; after the configurator's save, the real tarviksrv on that
// folder builds the scheme and its operators' page shows it live, with the libmodbus test server
// as the Modbus TCP device. Everything listens on 127.0.0.1.
//
//   node editor_page_test.mjs --editor PATH/editor_page_fixture --server PATH/tarviksrv
//                             --project PATH/web_client_fixture --modbus PATH/modbus_test_server
//                             [--artefacts DIR] [--chromium /usr/bin/chromium]
//
// Prints one line per step and "editor page: N passed, N failed"; exits 1 when a step failed.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
const clientTests = path.join(root, 'web/client/tests');
const { WAIT, sleep, waitFor, freePort, startServer, TModbusDevice } =
  await import(pathToFileURL(path.join(clientTests, 'harness.mjs')).href);
const { chromium } =
  await import(pathToFileURL(path.join(root, 'web/client/node_modules/playwright-core/index.mjs')).href);

function parseArgs(argv) {
  const args = { artefacts: path.join(os.tmpdir(), 'editor_page_artefacts'), chromium: '/usr/bin/chromium' };
  const known = { editor: 1, server: 1, project: 1, modbus: 1, artefacts: 1, chromium: 1 };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!(key in known) || argv[i + 1] === undefined) throw new Error(`unknown or incomplete argument ${argv[i]}`);
    args[key] = argv[i + 1];
  }
  for (const k of ['editor', 'server', 'project', 'modbus']) if (!args[k]) throw new Error(`--${k} is required`);
  return args;
}

// The configurator's editor server and save, driven through standard input.
class TEditor {
  constructor(program, home, scheme) {
    this.output = '';
    this.exited = false;
    this.process = spawn(program, [home, scheme], { stdio: ['pipe', 'pipe', 'pipe'] });
    const keep = (chunk) => { this.output = (this.output + chunk).slice(-20000); };
    this.process.stdout.on('data', keep);
    this.process.stderr.on('data', keep);
    this.done = new Promise((resolve) => this.process.on('exit', () => {
      this.exited = true;
      resolve();
    }));
  }
  async start() {
    const port = await waitFor(() => this.exited || /^PORT (\d+)$/m.exec(this.output));
    if (!port || this.exited) throw new Error(`editor_page_fixture did not start:\n${this.output}`);
    return Number(port[1]);
  }
  // Sends a command; waits for the line that answers it.
  async command(text, answer) {
    const from = this.output.length;
    this.process.stdin.write(`${text}\n`);
    const got = await waitFor(() => this.exited || answer.exec(this.output.slice(from)));
    if (!got || this.exited) throw new Error(`"${text}" got no answer:\n${this.output.slice(from)}`);
    return got[0];
  }
  async stop() {
    if (this.exited) return;
    this.process.stdin.end();
    const ended = await Promise.race([this.done, sleep(10000).then(() => null)]);
    if (ended === null) {
      this.process.kill('SIGKILL');
      await this.done;
    }
  }
}

const readLines = (file) => fs.readFileSync(file, 'utf8').split(/\r?\n/);

async function main() {
  const args = parseArgs(process.argv.slice(2));
  fs.mkdirSync(args.artefacts, { recursive: true });
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'editor_page_home_'));
  const device = new TModbusDevice(args.modbus);
  let editor = null;
  let server = null;
  let browser = null;
  const results = [];
  process.on('exit', () => {
    for (const p of [editor, server]) if (p && !p.exited) p.process.kill('SIGKILL');
    if (!device.exited) device.process.kill('SIGKILL');
    fs.rmSync(home, { recursive: true, force: true });
  });
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => process.exit(1));

  const step = async (name, body) => {
    try {
      const detail = await body();
      results.push(true);
      console.log(`ok    ${name}${detail ? ` (${detail})` : ''}`);
    } catch (e) {
      results.push(false);
      console.log(`FAIL  ${name}: ${e.message.split('\n')[0]}`);
    }
  };
  const expect = (cond, message) => {
    if (!cond) throw new Error(message);
  };

  try {
    const modbusPort = await device.start();
    await device.setRegister(0, 215);  // T1 = 21.5
    await device.setCoil(0, false);    // Pump1
    const webPort = await freePort();
    execFileSync(args.project, [home, String(webPort), String(modbusPort)], { stdio: 'inherit' });
    execFileSync(path.join(root, 'scripts/build-web-client.sh'), [home], { stdio: ['ignore', 'ignore', 'inherit'] });
    execFileSync(path.join(root, 'scripts/build-editor-page.sh'), [home], { stdio: ['ignore', 'ignore', 'inherit'] });
    editor = new TEditor(args.editor, home, 'main');
    const editorBase = `http://127.0.0.1:${await editor.start()}`;
    const svgFile = path.join(home, 'SVG', 'main.svg');

    browser = await chromium.launch({
      executablePath: args.chromium,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    });
    const errors = [];
    const page = await (await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: 'ru-RU' })).newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    const posts = [];
    page.on('request', (r) => { if (r.method() === 'POST') posts.push(r.url()); });
    const status = () => page.locator('#status').textContent();
    const openEditor = async () => {
      await page.goto(`${editorBase}/`);
      return waitFor(() => page.evaluate(() => Editor.loaded || Editor.failed !== ''));
    };
    const place = (left, top) => page.evaluate(([l, t]) => {
      const o = canvas.getActiveObject();
      o.set({ left: l, top: t });
      o.setCoords();
      canvas.requestRenderAll();
    }, [left, top]);
    let saved = [];

    await step('the entry page opens the scheme with the project\'s id lists', async () => {
      expect(await openEditor(), 'the drawing did not load');
      expect(await page.evaluate(() => Editor.loaded), `not loaded: ${await status()}`);
      const shown = await page.evaluate(() => canvas.getObjects().map((o) => o.id).filter(Boolean));
      expect(shown.includes('T1_text') && shown.includes('Pump1_on'), `ids read: ${shown.join(',')}`);
      const options = await page.locator('option').allTextContents();
      for (const o of ['Pump1_on', 'T1', 'second.html', 'POPUP_second.html', 'range_out_T1']) {
        expect(options.includes(o), `no option ${o}`);
      }
      expect((await page.locator('#palette button').count()) === 3, 'the palette does not offer the three shapes');
      return `${shown.length} ids read`;
    });

    await step('a palette shape, a value text, a link and a range group are posted as the scheme', async () => {
      await page.evaluate(() => canvas.getObjects().slice().forEach((o) => canvas.remove(o)));
      await page.locator('#palette button', { hasText: 'lamp.svg' }).click();
      expect(await waitFor(() => page.evaluate(() => canvas.getObjects().length === 1)), 'no shape placed');
      await place(40, 40);
      await page.locator('select[name="thelist"]').selectOption('Pump1_on');
      await page.locator('#idobj').fill('T1');
      await page.getByRole('button', { name: 'Значение переменной' }).click();
      await place(120, 40);
      await page.getByRole('button', { name: 'Прямоугольник' }).click();
      await place(40, 140);
      await page.locator('select[name="the_shemes"]').selectOption('second.html');
      await page.getByRole('button', { name: 'Прямоугольник' }).click();
      await place(200, 140);
      await page.locator('select[name="the_range_out"]').selectOption('range_out_T1');
      await page.getByRole('button', { name: 'Прямоугольник' }).click();
      await page.evaluate(() => canvas.getActiveObject().set({ width: 300, height: 120, scaleX: 1.5 }));
      await place(400, 40);
      await page.getByRole('button', { name: 'Список алармов' }).click();
      // A group template's value text is the template the group pages fill.
      expect((await page.evaluate(() => Add_value_text('gr.Temp_on').text)) === '{{gr.Temp}}', 'no group template');
      await page.evaluate(() => Delete_selected());
      // Typed text with markup characters: written escaped, shown as text.
      await page.evaluate(() => Add_text('Насос <b>1</b> & "к"'));
      await place(40, 240);
      const ids = await page.evaluate(() => canvas.getObjects().map((o) => o.id || ''));
      expect(JSON.stringify(ids) === JSON.stringify(['Pump1_on', '', 'second.html', 'range_out_T1', 'alarms_foreignobject', '']),
        `ids ${ids}`);
      expect(await page.evaluate(() => Post_sheme()), `not posted: ${await status()}`);
      saved = readLines(svgFile);
      const text = saved.join('\n');
      const header = saved.find((l) => l.includes('<svg xmlns="http:')) || '';
      expect(header.indexOf('width="') >= 0 && header.indexOf('width="') < header.indexOf('viewBox="'), `header ${header}`);
      const on = saved.find((l) => l.includes('id="Pump1_on"')) || '';
      expect(on.startsWith('<g ') && /opacity: 1;"/.test(on), `the shape's line: ${on}`);
      expect(saved.some((l) => l.includes('{{val.T1}}')), 'no value template');
      expect(saved.some((l) => l.includes('id="second.html"') && l.includes('/>')), 'no link element');
      const g = saved.findIndex((l) => l.startsWith('<g id="range_out_T1"'));
      expect(g >= 0 && /^<rect .*fill: [^;]+;/.test(saved[g + 1]), `range group: ${saved[g]} / ${saved[g + 1]}`);
      expect(text.includes('Насос &lt;b&gt;1&lt;/b&gt; &amp; "к"') && !text.includes('<b>'), 'the typed text is not escaped');
      const alarms = saved.find((l) => l.startsWith('<rect id="alarms_foreignobject"')) || '';
      expect(/ transform="translate\([-0-9.]+ [-0-9.]+\) scale\(1.5 1\)"/.test(alarms), `the alarm list's line: ${alarms}`);
      // The scheme's record holds the drawing: selecting the scheme writes its preview from it, with
      // the background rectangle as the seventh line, beneath every element.
      await editor.command('edit main', /^EDITING main$/m);
      const view = readLines(path.join(home, 'SVG', 'main_view.svg'));
      const element = /^<(g|rect|circle|ellipse|line|path|polygon|polyline|text|image)[ >]/;
      expect(view.slice(0, 6).every((l) => !element.test(l)) && view[6].startsWith('<rect x="0" y="0"') &&
        view.slice(7).join('\n') === saved.slice(6).join('\n'), `the preview: ${view.slice(0, 8).join(' / ')}`);
      return `${saved.length} lines`;
    });

    await step('an id with a quote or "<" is refused; a shape name that is not a file name too', async () => {
      await page.evaluate(() => canvas.setActiveObject(canvas.getObjects()[2]));
      for (const bad of ['a"b', 'a<b']) {
        expect((await page.evaluate((id) => Set_id(id), bad)) === false, `id ${bad} taken`);
        expect((await status()).includes('Недопустимый идентификатор'), `status: ${await status()}`);
      }
      expect((await page.evaluate(() => canvas.getObjects()[2].id)) === 'second.html', 'the id changed');
      const before = posts.length;
      for (const bad of ['../evil', 'a/b', '..', '']) {
        expect((await page.evaluate((n) => Save_new_shape(n), bad)) === false, `shape name "${bad}" taken`);
      }
      expect(posts.length === before, 'a refused shape name was posted');
      expect(await page.evaluate(() => Save_new_shape('link_box')), `not saved: ${await status()}`);
      expect(fs.readFileSync(path.join(home, 'html', 'assets', 'link_box.svg'), 'utf8').includes('<rect'), 'no new shape file');
    });

    await step('opening the saved drawing and saving it unchanged keeps every line (ten rounds)', async () => {
      for (let round = 1; round <= 10; ++round) {
        expect(await openEditor(), `round ${round}: not loaded`);
        expect(await page.evaluate(() => Post_sheme()), `round ${round}: not posted: ${await status()}`);
        const now = readLines(svgFile);
        const diff = now.findIndex((l, i) => l !== saved[i]);
        expect(diff < 0 && now.length === saved.length, `round ${round}: line ${diff + 1} became ${now[diff]} (was ${saved[diff]})`);
      }
      await page.screenshot({ path: path.join(args.artefacts, 'editor.png') });
    });

    await step('zoom, delete and undo', async () => {
      const before = await page.evaluate(() => canvas.getObjects().map((o) => o.id || ''));
      await page.evaluate(() => Set_New_Zoomval(2));
      const size = await page.evaluate(() => [canvas.getWidth(), Editor.width, canvas.getZoom()]);
      expect(size[0] === 2 * size[1] && size[2] === 2, `zoom 2 gives ${size}`);
      await page.evaluate(() => canvas.setActiveObject(canvas.getObjects()[0]));
      await page.getByRole('button', { name: 'Удалить' }).click();
      expect((await page.evaluate(() => canvas.getObjects().length)) === before.length - 1, 'nothing deleted');
      expect(await page.evaluate(() => Undo()), 'nothing to undo');
      const after = await page.evaluate(() => canvas.getObjects().map((o) => o.id || ''));
      expect(JSON.stringify(after) === JSON.stringify(before), `after undo: ${after}`);
      await page.evaluate(() => Set_New_Zoomval(1));
    });

    const second = path.join(home, 'SVG', 'second.svg');
    await step('a drawing with elements fabric does not draw keeps them; ids it cannot keep are named', async () => {
      // Selecting the scheme writes its file from the project; then the file is replaced.
      await editor.command('edit second', /^EDITING second$/m);
      fs.writeFileSync(second, [
        '<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300">',
        '<foreignObject x="10" y="10" width="100" height="50"><div xmlns="http://www.w3.org/1999/xhtml">Щит</div></foreignObject>',
        '<g id="layer1"><g id="Pump1_on"><circle id="c1" cx="50" cy="50" r="20"/><rect id="r1" x="80" y="40" width="20" height="20"/></g></g>',
        '<rect id="second_marker" x="200" y="20" width="40" height="20"/>',
        '</svg>'].join('\n'));
      expect(await openEditor(), 'the page did not finish loading');
      const said = await status();
      expect(said.includes('сохраняются как есть: 1') && said.includes('не прочитаны') && said.includes('Pump1_on'), `status: ${said}`);
      expect(await page.evaluate(() => Post_sheme()), `not posted: ${await status()}`);
      const lines = readLines(second);
      expect(lines.includes('<foreignObject x="10" y="10" width="100" height="50"><div xmlns="http://www.w3.org/1999/xhtml">Щит</div></foreignObject>'),
        'the foreignObject was not kept');
      for (const start of ['<g id="layer1"', '<circle id="c1"', '<rect id="r1"', '<rect id="second_marker"']) {
        expect(lines.some((l) => l.startsWith(start)), `no line ${start}`);
      }
    });

    await step('a stored drawing that does not parse is said, shows nothing and posts nothing', async () => {
      fs.writeFileSync(second, '<svg xmlns="http://www.w3.org/2000/svg"><rect id="x"></svg');
      expect(await openEditor(), 'the page did not finish loading');
      expect((await status()).includes('не открыта'), `status: ${await status()}`);
      expect((await page.evaluate(() => canvas.getObjects().length)) === 0, 'objects shown');
      const before = posts.length;
      expect((await page.evaluate(() => Post_sheme())) === false, 'Post_sheme reported a post');
      await sleep(300);
      expect(posts.length === before, 'the empty drawing was posted');
      expect(fs.readFileSync(second, 'utf8').includes('<rect id="x">'), 'the stored drawing changed');
      await editor.command('edit main', /^EDITING main$/m);
    });

    await step('no script errors on the editor page', async () => {
      expect(errors.length === 0, errors.join('; '));
    });

    await step('"Сохранить" and tarviksrv: the scheme page shows the value, follows a command, links and colours', async () => {
      await editor.command('save', /^(SAVED|FAILED)$/m).then((a) => expect(a === 'SAVED', 'the project was not saved'));
      await editor.stop();
      server = await startServer(args.server, home, webPort);
      expect(server, 'tarviksrv did not take its port');
      const oper = await (await browser.newContext({
        httpCredentials: { username: 'oper', password: 'pass1' }, viewport: { width: 1280, height: 800 }, locale: 'ru-RU',
      })).newPage();
      oper.on('pageerror', (e) => errors.push(`scheme page: ${e.message}`));
      const base = `http://127.0.0.1:${webPort}`;
      await oper.goto(`${base}/main.html`);
      const svgText = () => oper.locator('svg text').allTextContents().then((t) => t.join('|'));
      expect(await waitFor(async () => (await svgText()).includes('21.5')), `texts: ${await svgText()}`);
      expect((await oper.locator('svg b').count()) === 0 && (await svgText()).includes('Насос <b>1</b> & "к"'),
        'the typed text is not shown as text');
      const opacity = () => oper.locator('#Pump1_on').evaluate((e) => getComputedStyle(e).opacity);
      expect(await waitFor(async () => (await opacity()) === '0'), `Pump1_on opacity ${await opacity()} while off`);
      await oper.locator('#Pump1_on').click();
      await oper.getByRole('button', { name: 'Включить', exact: true }).click();
      expect(await waitFor(async () => (await device.coil(0)) === 1), 'the command did not reach the device');
      expect(await waitFor(async () => (await opacity()) === '1'), 'Pump1_on does not show the pump on');
      const fill = () => oper.locator('[id="range_out_T1"] rect').evaluate((e) => getComputedStyle(e).fill);
      const normal = await waitFor(async () => { const f = await fill(); return f && !f.includes('{{') ? f : ''; });
      expect(normal, 'the range rectangle has no colour');
      await device.setRegister(0, 900);  // 90.0: above the alarm limit
      expect(await waitFor(async () => (await fill()) !== normal), `the range colour stays ${normal}`);
      const alarm = await fill();
      expect((await oper.locator('foreignObject #grid_for_alarms').count()) === 1, 'no alarm list on the scheme');
      await oper.screenshot({ path: path.join(args.artefacts, 'scheme.png') });
      await oper.locator('[id="second.html"]').click();
      expect(await waitFor(() => oper.url().endsWith('/second.html')), `the link went to ${oper.url()}`);
      expect(await waitFor(() => oper.locator('#second_marker').count()), 'the second scheme is not shown');
      expect(errors.length === 0, errors.join('; '));
      return `range colour ${normal} -> ${alarm}`;
    });
  } catch (e) {
    results.push(false);
    console.log(`FAIL  set-up: ${e.message}`);
    if (editor) console.log(editor.output);
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (editor) await editor.stop();
    if (server) await server.stop();
    await device.stop();
    if (results.includes(false)) {
      for (const f of ['log_service.txt', 'SVG/main.svg']) {
        const p = path.join(home, f);
        if (fs.existsSync(p)) fs.copyFileSync(p, path.join(args.artefacts, path.basename(f)));
      }
      if (server) fs.writeFileSync(path.join(args.artefacts, 'tarviksrv_output.txt'), server.output);
    }
    fs.rmSync(home, { recursive: true, force: true });
  }
  const passed = results.filter(Boolean).length;
  console.log(`editor page: ${passed} passed, ${results.length - passed} failed`);
  process.exit(passed > 0 && passed === results.length ? 0 : 1);
}

main().catch((e) => {
  console.log(`FAIL  ${e.stack || e}`);
  process.exit(1);
});
