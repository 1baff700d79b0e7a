// tedious 18 against vornserver on its real engine: a table of every type
// created, filled and read back; error numbers; transactions through
// beginTransaction/commit/rollback (TM requests from TDS 7.2).
// usage: node sql_tedious.js PORT USER PASSWORD TLS(none|full) TDS(7_1|7_4) NEW_DATES(0|1) CAFILE
const { Connection, Request } = require('tedious');
const fs = require('fs');
const path = require('path');

const [port, user, password, tls, tdsVersion, newDates, ca] = process.argv.slice(2);
const failures = [];
const hex = (b) => Buffer.from(b).toString('hex');
const table = `td_${tls}_${process.pid}`;

// The same table as sql_common.py: read its column list.
const common = fs.readFileSync(path.join(__dirname, 'sql_common.py'), 'utf8');

function connect() {
  return new Promise((resolve, reject) => {
    const options = { port: Number(port), tdsVersion, encrypt: tls === 'full', trustServerCertificate: false,
      connectTimeout: 15000, requestTimeout: 30000, rowCollectionOnRequestCompletion: true, useUTC: true };
    if (ca) options.cryptoCredentialsDetails = { ca: fs.readFileSync(ca) };
    const c = new Connection({ server: '127.0.0.1',
      authentication: { type: 'default', options: { userName: user, password } }, options });
    c.on('connect', (err) => (err ? reject(err) : resolve(c)));
    c.connect();
  });
}
const batch = (c, sql) => new Promise((resolve) => c.execSqlBatch(new Request(sql, (err, n, rows) => resolve({ err, rows }))));
const tm = (c, op) => new Promise((resolve) => (op === 'begin' ? c.beginTransaction((e) => resolve(e))
  : op === 'commit' ? c.commitTransaction((e) => resolve(e)) : c.rollbackTransaction((e) => resolve(e))));
function expect(name, got, want) {
  if (got !== want) failures.push(`${name}: got ${JSON.stringify(got).slice(0, 120)}, want ${JSON.stringify(want).slice(0, 120)}`);
}

(async () => {
  const c = await connect();
  const cols = [];
  for (const m of common.matchAll(/\("(c_\w+)", "([^"]+)", /g)) cols.push([m[1], m[2]]);
  const values = {
    c_bit: '1', c_tinyint: '255', c_smallint: '-32768', c_int: '-2147483648', c_bigint: '9223372036854775807',
    c_real: '1.5', c_float: '-2.25', c_decimal: '-12345678901234.5678', c_numeric: '1234567890123456789012345678.0123456789',
    c_money: '922337203685477.5807', c_smallmoney: '-214748.3648', c_char: "'ab'", c_varchar: "'h\u00e9llo'",
    c_nchar: "N'\u0436'", c_nvarchar: "N'\u65e5\u672c\u8a9e'", c_text: "'long text'", c_ntext: "N'ntext \u00fc'",
    c_binary: '0x0102', c_varbinary: '0xDEADBEEF', c_image: '0x00FF', c_date: "'2024-02-29'",
    c_time: "'23:59:59.9999999'", c_datetime: "'2000-01-01T12:34:56.789'", c_datetime2: "'2000-01-01T00:00:00.123'",
    c_smalldatetime: "'2000-01-01T10:30:00'", c_dto: "'2000-01-01T05:30:00+05:30'",
    c_guid: "'00112233-4455-6677-8899-AABBCCDDEEFF'", c_xml: "'<a>1</a>'", c_vcmax: `'${'x'.repeat(10000)}'`,
    c_nvcmax: `N'${'y'.repeat(3000)}\u20ac'`, c_vbmax: '0x' + '5A'.repeat(9000),
  };
  let r = await batch(c, `CREATE TABLE ${table} (id int NOT NULL PRIMARY KEY, ${cols.map(([n, t]) => `${n} ${t} NULL`).join(', ')})`);
  if (r.err) throw r.err;
  r = await batch(c, `INSERT INTO ${table} (id, ${cols.map(([n]) => n).join(', ')}) VALUES (1, ${cols.map(([n]) => values[n]).join(', ')})`);
  if (r.err) throw r.err;
  await batch(c, `INSERT INTO ${table} (id) VALUES (2)`);
  r = await batch(c, `SELECT * FROM ${table} ORDER BY id`);
  if (r.err) throw r.err;
  expect('rows', r.rows.length, 2);
  const v = {};
  for (const col of r.rows[0]) v[col.metadata.colName] = col.value;
  expect('bit', v.c_bit, true);
  expect('tinyint', v.c_tinyint, 255);
  expect('int', v.c_int, -2147483648);
  expect('bigint', v.c_bigint, '9223372036854775807');
  expect('float', v.c_float, -2.25);
  expect('decimal', v.c_decimal, -12345678901234.5678);
  expect('smallmoney', v.c_smallmoney, -214748.3648);
  expect('char', v.c_char, 'ab   ');
  expect('varchar', v.c_varchar, 'h\u00e9llo');
  expect('nvarchar', v.c_nvarchar, '\u65e5\u672c\u8a9e');
  expect('ntext', v.c_ntext, 'ntext \u00fc');
  expect('binary', hex(v.c_binary), '01020000');
  expect('image', hex(v.c_image), '00ff');
  expect('datetime', v.c_datetime.toISOString(), '2000-01-01T12:34:56.790Z');
  expect('guid', String(v.c_guid).toUpperCase(), '00112233-4455-6677-8899-AABBCCDDEEFF');
  expect('xml', v.c_xml, '<a>1</a>');
  expect('vcmax', v.c_vcmax, 'x'.repeat(10000));
  expect('nvcmax', v.c_nvcmax, 'y'.repeat(3000) + '\u20ac');
  expect('vbmax', hex(v.c_vbmax), '5a'.repeat(9000));
  if (newDates === '1') {
    expect('date', v.c_date.toISOString(), '2024-02-29T00:00:00.000Z');
    expect('datetime2', v.c_datetime2.toISOString(), '2000-01-01T00:00:00.123Z');
    expect('dto', v.c_dto.toISOString(), '2000-01-01T00:00:00.000Z');
  } else {
    expect('date', v.c_date, '2024-02-29');
  }
  for (const col of r.rows[1]) if (col.metadata.colName !== 'id' && col.value !== null) failures.push(`${col.metadata.colName} not NULL`);

  for (const [sql, number] of [['SELECT * FROM no_such_table', 208], [`INSERT INTO ${table} (id) VALUES (1)`, 2627]]) {
    const e = await batch(c, sql);
    expect(`error of ${sql}`, e.err && e.err.number, number);
  }

  expect('begin', await tm(c, 'begin'), undefined);
  await batch(c, `INSERT INTO ${table} (id) VALUES (3)`);
  expect('rollback', await tm(c, 'rollback'), undefined);
  expect('begin again', await tm(c, 'begin'), undefined);
  await batch(c, `INSERT INTO ${table} (id) VALUES (4)`);
  expect('commit', await tm(c, 'commit'), undefined);
  r = await batch(c, `SELECT id FROM ${table} ORDER BY id`);
  expect('ids after transactions', r.rows.map((row) => row[0].value).join(','), '1,2,4');
  await batch(c, `DROP TABLE ${table}`);
  c.close();
  if (failures.length) {
    console.log(failures.join('\n'));
    process.exit(1);
  }
  console.log('ok');
})().catch((err) => {
  console.log('failed: ' + (err && err.stack ? err.stack : err));
  process.exit(1);
});
