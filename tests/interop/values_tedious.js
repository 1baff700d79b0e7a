// tedious 18 against vornserver's real engine with 512-byte packets: large and legacy
// values written and read back exactly. varchar(max), nvarchar(max) and varbinary(max)
// travel as PLP values of many chunks, text/ntext/image with their text pointers, xml;
// one row is written as batch literals, one through typed parameters (sp_executesql),
// one is all NULL.
// usage: node values_tedious.js PORT USER PASSWORD
const { Connection, Request, TYPES } = require('tedious');

const [port, user, password] = process.argv.slice(2);
const failures = [];

const VC = Array.from({ length: 20000 }, (_, i) => String.fromCharCode(97 + (i % 26))).join('');
const NV = '\u0436\u20ac'.repeat(4500) + 'end';  // 18006 bytes as UTF-16
const VB = Buffer.from(Array.from({ length: 12001 }, (_, i) => i % 251));
const XML = '<r>' + 'z'.repeat(5000) + '</r>';
const TEXT = 'text value '.repeat(1000);
const NTEXT = '\u00fcber '.repeat(1000);
const IMAGE = Buffer.concat(Array.from({ length: 40 }, () => Buffer.from(Array.from({ length: 256 }, (_, i) => i))));
const EXPECTED = { vc: VC, nv: NV, vb: VB, x: XML, t: TEXT, nt: NTEXT, im: IMAGE };

function connect() {
  return new Promise((resolve, reject) => {
    const c = new Connection({
      server: '127.0.0.1',
      authentication: { type: 'default', options: { userName: user, password } },
      options: {
        port: Number(port), encrypt: false, trustServerCertificate: true, packetSize: 512,
        connectTimeout: 15000, requestTimeout: 30000, rowCollectionOnRequestCompletion: true,
        textsize: 2147483647,
      },
    });
    c.on('connect', (err) => (err ? reject(err) : resolve(c)));
    c.connect();
  });
}

function run(c, sql, params) {
  return new Promise((resolve) => {
    const r = new Request(sql, (err, count, rows) => resolve({ err, rows }));
    if (!params) return c.execSqlBatch(r);
    for (const [name, type, value, opts] of params) r.addParameter(name, type, value, opts);
    c.execSql(r);
  });
}

function same(got, want) {
  if (Buffer.isBuffer(want)) return Buffer.isBuffer(got) && got.equals(want);
  return got === want;
}

function checkRow(label, row, want) {
  const v = {};
  for (const col of row) v[col.metadata.colName] = col.value;
  for (const [name, value] of Object.entries(want)) {
    if (!same(v[name], value)) {
      const show = (x) => (x == null ? String(x) : `${x.constructor.name} of ${x.length}: ${String(x).slice(0, 40)}`);
      failures.push(`${label} ${name}: got ${show(v[name])}, want ${show(value)}`);
    }
  }
}

(async () => {
  const c = await connect();
  const table = `lv_td_${process.pid}`;
  const literal = (s) => s.replace(/'/g, "''");
  let r = await run(c, `CREATE TABLE ${table} (id int NOT NULL PRIMARY KEY, vc varchar(max) NULL, ` +
    'nv nvarchar(max) NULL, vb varbinary(max) NULL, x xml NULL, t text NULL, nt ntext NULL, im image NULL)');
  if (r.err) throw r.err;
  r = await run(c, `INSERT INTO ${table} VALUES (1, '${literal(VC)}', N'${literal(NV)}', 0x${VB.toString('hex')}, ` +
    `'${XML}', '${literal(TEXT)}', N'${literal(NTEXT)}', 0x${IMAGE.toString('hex')}); ` +
    `INSERT INTO ${table} (id) VALUES (2)`);
  if (r.err) failures.push(`literal insert: ${r.err.message}`);
  r = await run(c, `INSERT INTO ${table} VALUES (3, @vc, @nv, @vb, @x, @t, @nt, @im)`, [
    ['vc', TYPES.VarChar, VC, { length: Infinity }],
    ['nv', TYPES.NVarChar, NV, { length: Infinity }],
    ['vb', TYPES.VarBinary, VB, { length: Infinity }],
    ['x', TYPES.NVarChar, XML],
    ['t', TYPES.Text, TEXT],
    ['nt', TYPES.NText, NTEXT],
    ['im', TYPES.Image, IMAGE],
  ]);
  if (r.err) failures.push(`parameter insert: ${r.err.message}`);

  r = await run(c, `SELECT id, vc, nv, vb, x, t, nt, im FROM ${table} ORDER BY id`);
  if (r.err) throw r.err;
  if (r.rows.length !== 3) failures.push(`rows: got ${r.rows.length}, want 3`);
  else {
    checkRow('literals', r.rows[0], EXPECTED);
    checkRow('nulls', r.rows[1], { vc: null, nv: null, vb: null, x: null, t: null, nt: null, im: null });
    checkRow('parameters', r.rows[2], EXPECTED);
  }
  // The same values come back as output of a parameterised query, and lengths agree.
  r = await run(c, `SELECT DATALENGTH(vc), DATALENGTH(nv), DATALENGTH(vb), DATALENGTH(t), DATALENGTH(nt), ` +
    `DATALENGTH(im) FROM ${table} WHERE id = @id`, [['id', TYPES.Int, 3]]);
  if (r.err) failures.push(`lengths: ${r.err.message}`);
  else {
    const got = r.rows[0].map((col) => col.value).join(',');
    const want = [20000, 18006, 12001, TEXT.length, NTEXT.length * 2, IMAGE.length].join(',');
    if (got !== want) failures.push(`lengths: got ${got}, want ${want}`);
  }
  await run(c, `DROP TABLE ${table}`);
  c.close();
  if (failures.length) {
    console.log(failures.join('\n'));
    process.exit(1);
  }
  console.log('ok');
})().catch((e) => {
  console.log(`failed: ${e && e.stack ? e.stack : e}`);
  process.exit(1);
});
